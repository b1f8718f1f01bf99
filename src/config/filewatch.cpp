#include "config/filewatch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include "config/paths.h"

namespace {

std::atomic<bool> touched{true};
bool looked = false;  ///< the file was asked about since the watch began
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler stores into it");

int watchFd = -1;
int directoryWatch = -1;  ///< the watch descriptor of the directory's watch
int fileWatch = -1;       ///< the watch descriptor of the file's own watch
std::string watchedPath;
std::string watchedName;  ///< the file's name in its directory
struct sigaction previousAction {};

void NoteChange(int) {
  touched.store(true, std::memory_order_relaxed);
}

// Whatever changes the directory's entries or a file in it, or the watched file through
// any of its names.
constexpr uint32_t kDirectoryEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kFileEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

// SIGIO is ours to handle: neither blocked nor caught by anyone else.
bool SigioFree() {
  sigset_t blocked;
  if (sigprocmask(SIG_BLOCK, nullptr, &blocked) != 0 || sigismember(&blocked, SIGIO) == 1) return false;
  struct sigaction current {};
  if (sigaction(SIGIO, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0) return false;
  return current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN || current.sa_handler == NoteChange;
}

// A watch on the directory of path and on the file it names now, raising SIGIO for this
// process; -1 when there is none.
int OpenWatch(const std::string& path) {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return -1;
  directoryWatch = inotify_add_watch(fd, DirectoryOf(path.c_str()).c_str(), kDirectoryEvents);
  fileWatch = directoryWatch < 0 ? -1 : inotify_add_watch(fd, path.c_str(), kFileEvents);
  if (directoryWatch < 0 || fileWatch < 0 || fcntl(fd, F_SETOWN, getpid()) != 0 ||
      fcntl(fd, F_SETFL, O_NONBLOCK | O_ASYNC) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void CloseWatch() {
  if (watchFd >= 0) close(watchFd);
  watchFd = -1;
  watchedPath.clear();
}

/// What the events queued say of the file.
struct Events {
  bool fileChanged = false;  ///< the file, or the directory entry of its name, changed
  bool watchLost = false;    ///< the directory was removed or moved, or events were lost
};

Events Drain() {
  alignas(inotify_event) char buf[4096];
  Events seen;
  for (;;) {
    ssize_t n = read(watchFd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0 || errno != EAGAIN) seen.watchLost = true;
      return seen;
    }
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        seen.watchLost = true;
      } else if (event->wd == directoryWatch) {
        // The file's own watch ends with the file; the directory's must not.
        if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0) seen.watchLost = true;
        if (event->len > 0 && watchedName == event->name) seen.fileChanged = true;
      } else if (event->wd == fileWatch && (event->mask & IN_IGNORED) == 0) {
        seen.fileChanged = true;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

}  // namespace

bool StartFileWatch(const char* path) {
  StopFileWatch();
  if (path == nullptr || path[0] != '/') return false;  // a relative path follows the working directory
  struct stat st;
  if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || !SigioFree()) return false;
  struct sigaction note {};
  note.sa_handler = NoteChange;
  note.sa_flags = SA_RESTART;
  sigemptyset(&note.sa_mask);
  struct sigaction before {};
  if (sigaction(SIGIO, &note, &before) != 0) return false;
  try {
    watchedPath = path;
    watchedName = watchedPath.substr(watchedPath.find_last_of('/') + 1);
  } catch (const std::bad_alloc&) {
    sigaction(SIGIO, &before, nullptr);
    return false;
  }
  watchFd = OpenWatch(watchedPath);
  if (watchFd < 0) {
    watchedPath.clear();
    sigaction(SIGIO, &before, nullptr);
    return false;
  }
  previousAction = before;
  touched.store(true);
  looked = false;
  return true;
}

void StopFileWatch() {
  if (watchFd < 0) return;
  CloseWatch();
  // A change noted before the close was delivered when close returned: nothing is pending.
  sigaction(SIGIO, &previousAction, nullptr);
}

void RestartFileWatchAfterFork() {
  if (watchFd < 0) return;
  std::string path = watchedPath;
  close(watchFd);
  watchFd = OpenWatch(path);
  if (watchFd < 0) watchedPath.clear();
  touched.store(true);
  looked = false;
}

bool WatchingFile(const char* path) {
  return watchFd >= 0 && path != nullptr && watchedPath == path;
}

bool WatchedFileMayHaveChanged(const char* path) {
  if (watchFd < 0 || path == nullptr || watchedPath != path) return true;
  if (!touched.exchange(false, std::memory_order_relaxed)) return false;
  const Events seen = Drain();
  const bool first = !looked;
  looked = true;
  if (seen.watchLost) {
    StopFileWatch();
    return true;
  }
  if (!seen.fileChanged && !first) return false;  // another file of the directory
  // The path may name a new file now: watch that one.
  fileWatch = inotify_add_watch(watchFd, watchedPath.c_str(), kFileEvents);
  if (fileWatch < 0) StopFileWatch();
  return true;
}
