#include "import/besidefile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace lpimport {

namespace {

/// How long an import waits for another one on the same file to end.
constexpr int kLockWaitTenths = 300;

bool Complain(const std::string& what, const std::string& file) {
  std::fprintf(stderr, "leafpress-import: %s %s: %s\n", what.c_str(), file.c_str(), std::strerror(errno));
  return false;
}

// True when fd is still the file at path: an import that held the lock
// before may have renamed it over its target or removed it.
bool StillThere(int fd, const std::string& path) {
  struct stat open, named;
  return fstat(fd, &open) == 0 && stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool BesideFile::Begin(const std::string& target) {
  path = target;
  temp = target + ".lp-import";
  for (int tenths = 0;; ++tenths) {
    // 0644 less the umask: what SQLite gives a file it creates.
    fd = open(temp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return Complain("cannot create", temp);
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (StillThere(fd, temp)) break;
    } else if (errno != EWOULDBLOCK) {
      return Complain("cannot lock", temp);
    } else if (tenths >= kLockWaitTenths) {
      std::fprintf(stderr, "leafpress-import: another import into %s is still running\n", path.c_str());
      return false;
    } else {
      usleep(100 * 1000);
    }
    close(fd);
    fd = -1;
  }
  if (ftruncate(fd, 0) != 0) return Complain("cannot empty", temp);
  return true;
}

bool BesideFile::Commit(const struct stat* old) {
  if (old != nullptr) {
    // The owner first: changing it clears the set-id bits that the mode restores.
    if (fchown(fd, old->st_uid, old->st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), old->st_gid) != 0) {
      std::fprintf(stderr, "leafpress-import: warning: %s gets another owner or group than before\n",
                   path.c_str());
    }
    if (fchmod(fd, old->st_mode & 07777) != 0) return Complain("cannot set the mode of", temp);
  } else {
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0644 & ~mask) != 0) return Complain("cannot set the mode of", temp);
  }
  if (fsync(fd) != 0) return Complain("cannot write", temp);
  if (std::rename(temp.c_str(), path.c_str()) != 0) return Complain("cannot replace", path);
  committed = true;
  int dir = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool synced = dir >= 0 && fsync(dir) == 0;
  if (dir >= 0) close(dir);
  // The rename is done: readers have the new file, which may yet be lost with a
  // crash of the machine.
  if (!synced) return Complain("cannot write the directory of", path);
  return true;
}

BesideFile::~BesideFile() {
  if (fd < 0) return;
  if (!committed) unlink(temp.c_str());
  close(fd);
}

}  // namespace lpimport
