// Helpers for the index tests: a scratch directory that the test works in.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "util/testsupport.h"

namespace index_testing {

/// A fresh directory whose bin/ becomes the working directory; the previous one is
/// entered again before the directory is removed.
struct ScratchDir {
  testsupport::TempDir dir;
  std::string path = dir.path;
  std::string previous;
  ScratchDir() {
    char cwd[4096];
    previous = getcwd(cwd, sizeof cwd) ? cwd : "/";
    // Tests work in path/bin so that the session's sibling directories ("../swish/")
    // stay inside the scratch directory.
    std::filesystem::create_directories(path + "/bin");
    EXPECT_EQ(chdir((path + "/bin").c_str()), 0);
  }
  ~ScratchDir() {
    if (chdir(previous.c_str()) != 0) ADD_FAILURE() << "cannot return to " << previous;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string operator/(const std::string& rel) const { return path + "/" + rel; }
};

inline void Write(const std::string& file, const std::string& text) {
  testsupport::WriteText(file, text);
}

inline std::string Read(const std::string& file) {
  return testsupport::ReadText(file);
}

inline bool Exists(const std::string& file) {
  return std::filesystem::exists(file);
}

/// A shell script made executable.
inline void WriteScript(const std::string& file, const std::string& body) {
  Write(file, "#!/bin/sh\n" + body);
  std::filesystem::permissions(file, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
}

/// Writes a fake indexer dir/swish/name that records its arguments (args.txt), its
/// working directory (cwd.txt) and its input (stdin.txt), prints more than a pipe
/// holds and then notes that it finished (finished.txt), all beside itself.
inline void FakeIndexer(const ScratchDir& dir, const std::string& name) {
  WriteScript(dir / ("swish/" + name),
              "here=$(cd \"$(dirname \"$0\")\" && pwd)\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$here/args.txt\"\n"
              "pwd > \"$here/cwd.txt\"\n"
              "cat > \"$here/stdin.txt\"\n"
              "head -c 300000 /dev/zero\n"
              "echo done > \"$here/finished.txt\"\n");
}

}  // namespace index_testing
