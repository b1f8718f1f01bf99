/* Write-failure injector, preloaded with LD_PRELOAD. For files directly in
 * the directory LP_FAIL_DIR (an absolute path without symbolic links), the
 * process may write LP_FAIL_AFTER bytes in all; every write beyond that fails
 * with ENOSPC, and so does the close of a descriptor that saw such a failure.
 * Streams opened for writing with fopen or fdopen go through the same budget:
 * the C library's own writes cannot be interposed, so such streams are
 * rebuilt over the injector's write. Positioned writes (pwrite, pwrite64),
 * with which databases write their pages, go through the same budget; their
 * descriptors close without an error, as on a local disk. With
 * LP_FAIL_FLAG set, the budget counts only while the file it names exists:
 * the disk fills up when a test creates that file, and has room again when
 * the test removes it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static long long budget = -1; /* bytes still allowed; -1 before the first look at the environment */
static char failed_fds[4096];

static ssize_t (*real_write)(int, const void*, size_t);
static int (*real_close)(int);

static void init(void) {
  if (!real_write) real_write = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  if (!real_close) real_close = (int (*)(int))dlsym(RTLD_NEXT, "close");
  if (budget == -1) {
    const char* after = getenv("LP_FAIL_AFTER");
    budget = after ? atoll(after) : 0;
  }
}

/* True when the file open on fd lies directly in LP_FAIL_DIR. */
static int watched(int fd) {
  const char* dir = getenv("LP_FAIL_DIR");
  if (!dir || !*dir) return 0;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  size_t len = strlen(dir);
  return strncmp(path, dir, len) == 0 && path[len] == '/' && strchr(path + len + 1, '/') == NULL;
}

/* True when a write of n bytes to fd fails for want of room; with
 * failing_close, the descriptor's close fails too. */
static int no_room(int fd, size_t n, int failing_close) {
  const char* flag = getenv("LP_FAIL_FLAG");
  if (n == 0 || (flag && *flag && access(flag, F_OK) != 0) || !watched(fd)) return 0;
  if ((long long)n > budget) {
    if (failing_close && fd >= 0 && fd < (int)sizeof failed_fds) failed_fds[fd] = 1;
    errno = ENOSPC;
    return 1;
  }
  budget -= (long long)n;
  return 0;
}

ssize_t write(int fd, const void* buf, size_t n) {
  init();
  if (no_room(fd, n, 1)) return -1;
  return real_write(fd, buf, n);
}

typedef ssize_t (*pwrite_fn)(int, const void*, size_t, off64_t);
_Static_assert(sizeof(off_t) == sizeof(off64_t), "pwrite and pwrite64 take the same offset");

/* A positioned write through the real function name (off_t is off64_t here). */
static ssize_t positioned(pwrite_fn* real, const char* name, int fd, const void* buf, size_t n, off64_t at) {
  if (!*real) *real = (pwrite_fn)dlsym(RTLD_NEXT, name);
  init();
  if (no_room(fd, n, 0)) return -1;
  return (*real)(fd, buf, n, at);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  static pwrite_fn real;
  return positioned(&real, "pwrite", fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
  static pwrite_fn real;
  return positioned(&real, "pwrite64", fd, buf, n, at);
}

int close(int fd) {
  init();
  int injected = fd >= 0 && fd < (int)sizeof failed_fds && failed_fds[fd];
  if (injected) failed_fds[fd] = 0;
  int rc = real_close(fd);
  if (rc == 0 && injected) {
    errno = ENOSPC;
    return -1;
  }
  return rc;
}

static ssize_t cookie_read(void* c, char* buf, size_t n) {
  return read((int)(intptr_t)c, buf, n);
}
static ssize_t cookie_write(void* c, const char* buf, size_t n) {
  ssize_t w = write((int)(intptr_t)c, buf, n);
  return w < 0 ? 0 : w; /* a stream sees a short write as an error */
}
static int cookie_seek(void* c, off64_t* pos, int whence) {
  off64_t r = lseek64((int)(intptr_t)c, *pos, whence);
  if (r < 0) return -1;
  *pos = r;
  return 0;
}
static int cookie_close(void* c) {
  return close((int)(intptr_t)c);
}

static FILE* wrap(int fd, const char* mode) {
  cookie_io_functions_t io = {cookie_read, cookie_write, cookie_seek, cookie_close};
  FILE* f = fopencookie((void*)(intptr_t)fd, mode, io);
  if (!f) real_close(fd);
  return f;
}

static int writes(const char* mode) {
  return strchr(mode, 'w') || strchr(mode, 'a') || strchr(mode, '+');
}

FILE* fdopen(int fd, const char* mode) {
  static FILE* (*real_fdopen)(int, const char*);
  if (!real_fdopen) real_fdopen = (FILE * (*)(int, const char*)) dlsym(RTLD_NEXT, "fdopen");
  if (writes(mode) && watched(fd)) return wrap(fd, mode);
  return real_fdopen(fd, mode);
}

static FILE* open_stream(const char* path, const char* mode, FILE* (*real)(const char*, const char*)) {
  FILE* f = real(path, mode);
  if (!f || !writes(mode) || !watched(fileno(f))) return f;
  int fd = dup(fileno(f));
  fclose(f);
  if (fd < 0) return NULL;
  if (strchr(mode, 'a')) lseek(fd, 0, SEEK_END);
  return wrap(fd, mode);
}

FILE* fopen(const char* path, const char* mode) {
  static FILE* (*real_fopen)(const char*, const char*);
  if (!real_fopen) real_fopen = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen");
  return open_stream(path, mode, real_fopen);
}

FILE* fopen64(const char* path, const char* mode) {
  static FILE* (*real_fopen64)(const char*, const char*);
  if (!real_fopen64) real_fopen64 = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen64");
  return open_stream(path, mode, real_fopen64);
}
