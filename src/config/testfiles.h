// Temporary directories, file helpers and child runs for the config tests.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "util/testsupport.h"

namespace cfgtest {

using testsupport::TempDir;

/// The config tests' names for the shared whole-file helpers.
inline constexpr auto& WriteFile = testsupport::WriteText;
inline constexpr auto& ReadFile = testsupport::ReadText;

inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

inline bool MakeDir(const std::string& path) {
  return mkdir(path.c_str(), 0755) == 0;
}

/// The names in a directory, "." and ".." left out.
inline std::set<std::string> ListDir(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
  }
  return names;
}

/// Runs body in a forked child and gives its result (a value in -128..127); -1000 when it died.
inline int RunInChild(const std::function<int()>& body) {
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) _exit(body() & 0xff);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1000;
  return static_cast<signed char>(WEXITSTATUS(status));
}

/// Keeps the working directory of the test process and restores it at the end of a scope.
struct CwdGuard {
  std::string saved;
  CwdGuard() {
    char* c = getcwd(nullptr, 0);
    saved = c != nullptr ? c : "/";
    free(c);
  }
  ~CwdGuard() {
    if (chdir(saved.c_str()) != 0) ADD_FAILURE() << "cannot return to " << saved;
  }
};

/// A temporary directory that is the working directory for one scope.
struct TempCwd {
  TempDir dir;
  CwdGuard cwd;
  TempCwd() {
    if (chdir(dir.path.c_str()) != 0) ADD_FAILURE() << "cannot enter " << dir.path;
  }
};

}  // namespace cfgtest
