/* Process watcher, preloaded with LD_PRELOAD. With LP_FORK_LOG set, every
 * fork appends a line "fork" to that file, so that a test sees whether a run
 * started worker processes. With LP_KILL_AT set, a process that opens a file
 * whose path contains that text (a forked worker as much as the run itself)
 * kills itself with SIGKILL before the open (by path or relative to a
 * directory); so does one that links or renames a file to such a path. With
 * LP_FORKS_ALLOWED=N, a process's forks after its first N fail with EAGAIN
 * (and are not logged). With LP_SAY_PAGES set, every open, link or rename to a
 * product page's file (a name "p-*.html") writes "page NAME" to standard error,
 * so that a test sees that the run's messages keep the pages' order. With
 * LP_PAGE_DELAY_US=N, each such open, link or rename first waits N microseconds,
 * so that a run of a small store lasts as long as a test needs. With
 * LP_KILL_AT_UNLINK set, a process that removes a file whose path contains that
 * text kills itself with SIGKILL right after the removal. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static void maybe_die(const char* path) {
  const char* at = getenv("LP_KILL_AT");
  if (at && *at && path && strstr(path, at)) raise(SIGKILL);
  const char* say = getenv("LP_SAY_PAGES");
  const char* delay = getenv("LP_PAGE_DELAY_US");
  if (!path || !((say && *say) || (delay && *delay))) return;
  const char* slash = strrchr(path, '/');
  const char* base = slash ? slash + 1 : path;
  size_t n = strlen(base);
  char line[512];
  if (strncmp(base, "p-", 2) != 0 || n < 7 || strcmp(base + n - 5, ".html") != 0 || n + 7 > sizeof line) return;
  if (delay && *delay) usleep((useconds_t)atol(delay));
  if (!say || !*say) return;
  memcpy(line, "page ", 5);
  memcpy(line + 5, base, n);
  line[5 + n] = '\n';
  if (write(2, line, n + 6) != (ssize_t)(n + 6)) {
  }
}

pid_t fork(void) {
  static pid_t (*real_fork)(void);
  static long forks;
  if (!real_fork) real_fork = (pid_t(*)(void))dlsym(RTLD_NEXT, "fork");
  const char* allowed = getenv("LP_FORKS_ALLOWED");
  if (allowed && *allowed && forks >= atol(allowed)) {
    errno = EAGAIN;
    return -1;
  }
  ++forks;
  const char* log = getenv("LP_FORK_LOG");
  if (log && *log) {
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (write(fd, "fork\n", 5) != 5) {
      }
      close(fd);
    }
  }
  return real_fork();
}

/* The mode argument of an open that creates a file. */
#define TAKE_MODE(mode, flags)           \
  do {                                   \
    if ((flags) & (O_CREAT | O_TMPFILE)) { \
      va_list ap;                        \
      va_start(ap, flags);               \
      mode = va_arg(ap, mode_t);         \
      va_end(ap);                        \
    }                                    \
  } while (0)

#define PASS_OPEN(name)                                                     \
  int name(const char* path, int flags, ...) {                              \
    static int (*real)(const char*, int, ...);                              \
    if (!real) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, #name); \
    mode_t mode = 0;                                                        \
    TAKE_MODE(mode, flags);                                                 \
    maybe_die(path);                                                        \
    return real(path, flags, mode);                                         \
  }
PASS_OPEN(open)
PASS_OPEN(open64)

/* A page of a directory built out of sight is made under its name, relative to its
 * directory. */
#define PASS_OPENAT(name)                                                             \
  int name(int dirfd, const char* path, int flags, ...) {                             \
    static int (*real)(int, const char*, int, ...);                                   \
    if (!real) real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, #name);   \
    mode_t mode = 0;                                                                  \
    TAKE_MODE(mode, flags);                                                           \
    maybe_die(path);                                                                  \
    return real(dirfd, path, flags, mode);                                            \
  }
PASS_OPENAT(openat)
PASS_OPENAT(openat64)

#define PASS_FOPEN(name)                                                          \
  FILE* name(const char* path, const char* mode) {                                \
    static FILE* (*real)(const char*, const char*);                               \
    if (!real) real = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, #name); \
    maybe_die(path);                                                              \
    return real(path, mode);                                                      \
  }
PASS_FOPEN(fopen)
PASS_FOPEN(fopen64)

/* A page file is made unnamed and then linked and renamed into place. */
int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
  static int (*real)(int, const char*, int, const char*, int);
  if (!real) real = (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
  maybe_die(newpath);
  return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

int rename(const char* oldpath, const char* newpath) {
  static int (*real)(const char*, const char*);
  if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  maybe_die(newpath);
  return real(oldpath, newpath);
}

static int died_removing(const char* path, int result) {
  const char* at = getenv("LP_KILL_AT_UNLINK");
  if (result == 0 && at && *at && path && strstr(path, at)) raise(SIGKILL);
  return result;
}

int unlink(const char* path) {
  static int (*real)(const char*);
  if (!real) real = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
  return died_removing(path, real(path));
}

int unlinkat(int dirfd, const char* path, int flags) {
  static int (*real)(int, const char*, int);
  if (!real) real = (int (*)(int, const char*, int))dlsym(RTLD_NEXT, "unlinkat");
  return died_removing(path, real(dirfd, path, flags));
}
