// The run lock on "pgstatus.pid", the status query and the background launch.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <vector>

#include "driver/leafpress.h"
#include "leafpress/runstatus.h"

// Tries the lock on the file's first byte without blocking; a holder elsewhere
// makes it sleep a second and try again until the wait has passed. A wait of 0
// still makes one attempt, sleeps one second and makes a last attempt, so that
// a status query that held the lock for an instant does not make a writing run
// fail when no run is active.
int openlock(const char* path, int waitSeconds, int mode) {
  int fd = open(path, O_RDWR | O_CREAT, static_cast<mode_t>(mode));
  if (fd < 0) return -1;
  time_t start = time(nullptr);
  bool lastAttempt = false;
  for (;;) {
    if (lseek(fd, 0, SEEK_SET) == 0 && lockf(fd, F_TLOCK, 1) == 0) return fd;
    if (errno != EAGAIN && errno != EACCES) break;
    if (lastAttempt) {
      errno = EACCES;
      break;
    }
    sleep(1);
    if (time(nullptr) >= start + waitSeconds) lastAttempt = true;
  }
  int saved = errno;
  close(fd);
  errno = saved;
  return -1;
}

void closelock(int fd) {
  if (fd < 0) return;
  lseek(fd, 0, SEEK_SET);
  lockf(fd, F_ULOCK, 1);
  close(fd);
}

int openrunlock(const char* path, int waitMs) {
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 1;
  lock.l_len = 1;
  // The workers of a killed run die with it: the wait is for their last moments.
  for (int waited = 0;; waited += 10) {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return fd;
    if ((errno != EAGAIN && errno != EACCES) || waited >= waitMs) break;
    struct timespec pause = {0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
  int saved = errno;
  close(fd);
  errno = saved;
  return -1;
}

extern "C" int PG_ExecutionStatus(void) try {
  int fd = openlock(kStatusFile, 0, 0644);
  if (fd == -1) return 1;
  closelock(fd);
  return 2;
} catch (const std::bad_alloc&) {
  // memory ran out: nothing escapes to the calling C program
  return -1;
}

extern "C" void PG_LaunchAndForget(char* commandLine) try {
  std::vector<char*> words;
  char* p = commandLine;
  while (p != nullptr && *p != '\0' && words.size() < 100) {
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    words.push_back(p);
    while (*p != '\0' && *p != ' ') ++p;
    if (*p == ' ') *p++ = '\0';
  }
  words.push_back(nullptr);

  fflush(stdout);
  fclose(stdout);
  fclose(stdin);
  fclose(stderr);
  // The web server waits for the end of the caller's output; the background
  // run must not hold the descriptors open either.
  int devnull = open("/dev/null", O_RDWR);
  if (devnull >= 0) {
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    if (devnull > 2) close(devnull);
  }
  if (words[0] != nullptr && fork() == 0) {
    setsid();
    execv(words[0], words.data());
    _exit(0);
  }
  _exit(0);
} catch (const std::bad_alloc&) {
  // memory ran out: nothing escapes to the calling C program
  return;
}
