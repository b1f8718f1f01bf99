// A writing run's new output directory, built under a hidden name and named at the end.
#include "config/staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "config/paths.h"

namespace {

/// Marks a hidden directory as this program's: only a marked one is removed when a killed
/// run left it. It goes just after the directory takes its name (a run killed in between
/// leaves it in the named directory, where the next run removes it).
constexpr const char* kMarker = "/.leafpress-staging";

struct Staging {
  bool active = false;
  pid_t owner = 0;     ///< the run's process: forked workers write into it, only it names it
  std::string final;   ///< the directory's name, without a final separator
  std::string hidden;  ///< where it is built
};
Staging staging;

// True when path starts with dir and goes on with a separator or ends there.
bool Under(const char* path, const std::string& dir) {
  return std::strncmp(path, dir.data(), dir.size()) == 0 &&
         (path[dir.size()] == '/' || path[dir.size()] == '\0');
}

// An absolute path that names its directory in one way only: a page path formed from it
// starts with it as it stands.
bool PlainAbsolute(const std::string& p) {
  if (p.size() < 2 || p[0] != '/' || p.find('\\') != std::string::npos || p.find("//") != std::string::npos) {
    return false;
  }
  size_t start = 1;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    std::string_view part(p.data() + start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Removes the tree at path without following symbolic links; false when something stays.
bool RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0;
  bool ok = true;
  if (std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(path.c_str()), closedir); d) {
    while (dirent* e = readdir(d.get())) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      ok = RemoveTree(path + "/" + e->d_name) && ok;
    }
  }
  return rmdir(path.c_str()) == 0 && ok;
}

// Moves what the directory from holds into the directory to: an entry to lacks goes as
// it is, a directory both have is merged, a file replaces the one of its name. False
// when an entry could not be moved (it stays in from, and from with it).
bool MoveInto(const std::string& from, const std::string& to) {
  bool ok = true;
  {
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(from.c_str()), closedir);
    if (!d) return false;
    while (dirent* e = readdir(d.get())) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      std::string src = from + "/" + e->d_name;
      std::string dst = to + "/" + e->d_name;
      struct stat s;
      struct stat t;
      if (lstat(src.c_str(), &s) == 0 && S_ISDIR(s.st_mode) && lstat(dst.c_str(), &t) == 0 &&
          S_ISDIR(t.st_mode)) {
        ok = MoveInto(src, dst) && ok;
      } else if (rename(src.c_str(), dst.c_str()) != 0) {
        std::fprintf(stderr, "leafpress: %s cannot take the place of %s: %s\n", src.c_str(), dst.c_str(),
                     std::strerror(errno));
        ok = false;
      }
    }
  }
  return rmdir(from.c_str()) == 0 && ok;
}

}  // namespace

bool StagingTurnedOff() {
  static const bool off = [] {
    const char* v = std::getenv("LEAFPRESS_NO_STAGING");
    return v && *v;
  }();
  return off;
}

std::string StagedNameFor(const std::string& dir) {
  size_t sep = dir.rfind('/');
  return dir.substr(0, sep + 1) + "." + dir.substr(sep + 1) + ".leafpress-new";
}

bool BeginStagedDirectory(const char* dir) {
  if (staging.active || dir == nullptr) return false;
  std::string p(dir);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (!PlainAbsolute(p)) return false;
  const std::string hidden = StagedNameFor(p);
  struct stat st;
  // A marked hidden directory is what a killed run left: its pages never took their names.
  if (lstat(hidden.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode) || lstat((hidden + kMarker).c_str(), &st) != 0 || !RemoveTree(hidden))
      return false;
  }
  if (lstat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) unlink((p + kMarker).c_str());
    return false;
  }
  if (errno != ENOENT) return false;
  if (tv_mkdir(DirectoryOf(p.c_str()).c_str(), 0755) != 0 || mkdir(hidden.c_str(), 0755) != 0) return false;
  int marker = open((hidden + kMarker).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (marker < 0) {
    rmdir(hidden.c_str());
    return false;
  }
  close(marker);
  staging = {true, getpid(), p, hidden};
  return true;
}

bool StagedPathInto(const char* path, std::string& out) {
  if (!staging.active || path == nullptr || !Under(path, staging.final)) return false;
  out.assign(staging.hidden).append(path + staging.final.size());
  return true;
}

const char* StagedPath(const char* path, std::string& scratch) {
  return StagedPathInto(path, scratch) ? scratch.c_str() : path;
}

bool InStagedDirectory(const char* path) {
  return staging.active && path != nullptr && Under(path, staging.hidden) &&
         path[staging.hidden.size()] == '/';
}

int EndStagedDirectory() {
  if (!staging.active || staging.owner != getpid()) return 0;
  Staging done = staging;
  staging = {};
  // Directories held open by their hidden paths would name what is no longer there.
  ForgetHeldDirectories();
  if (rename(done.hidden.c_str(), done.final.c_str()) == 0) {
    unlink((done.final + kMarker).c_str());
    return 0;
  }
  unlink((done.hidden + kMarker).c_str());
  // Someone made the directory meanwhile: the run's files join it.
  if ((errno == ENOTEMPTY || errno == EEXIST) && MoveInto(done.hidden, done.final)) return 0;
  std::fprintf(stderr, "leafpress: the files of this run stay in %s: %s cannot take them\n",
               done.hidden.c_str(), done.final.c_str());
  return -1;
}
