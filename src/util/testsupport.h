// Helpers of the library's unit tests: temporary files and streams, and the
// capture of what a routine writes to standard output.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "util/filelistnode.h"

namespace testsupport {

/// A fresh directory in the temporary directory, removed with everything in it
/// (read-only entries included) when the object goes.
struct TempDir {
  std::string path;
  TempDir() : TempDir(std::getenv("TMPDIR")) {}
  /// A directory below base (the default when base is null or empty).
  explicit TempDir(const char* base) {
    std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/leafpress_test_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    char* real = realpath(pattern.c_str(), nullptr);
    path = real != nullptr ? real : pattern;
    std::free(real);
  }
  ~TempDir() {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_symlink()) chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& rel) const { return path + "/" + rel; }
};

/// Writes text as the whole content of path, making its directories.
inline void WriteText(const std::string& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size()) << path;
  EXPECT_EQ(std::fclose(f), 0) << path;
}

/// The whole content of path, or "<missing>" when it cannot be read.
inline std::string ReadText(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "<missing>";
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}

/// A file in the temporary directory holding content, removed with the object.
struct TempFile {
  std::string path;
  explicit TempFile(const std::string& content) {
    char name[] = "/tmp/leafpress_test_XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    path = name;
    if (fd >= 0) {
      EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
      close(fd);
    }
  }
  ~TempFile() { unlink(path.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
};

/// Sets or (with null) clears an environment variable for one scope; it is cleared at the end.
struct EnvVar {
  std::string name;
  EnvVar(const char* n, const char* value) : name(n) {
    if (value != nullptr)
      setenv(n, value, 1);
    else
      unsetenv(n);
  }
  ~EnvVar() { unsetenv(name.c_str()); }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;
};

/// An anonymous stream holding text, positioned at its start; the caller closes it.
inline FILE* StreamOf(const std::string& text) {
  FILE* f = std::tmpfile();
  if (f != nullptr) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
  }
  return f;
}

/// The rest of stream f.
inline std::string Drain(FILE* f) {
  std::string out;
  for (int ch; (ch = std::fgetc(f)) != EOF;) out.push_back(static_cast<char>(ch));
  return out;
}

/// Everything written to stream, whose descriptor is fd, while fn runs.
template <typename Fn>
std::string CaptureStream(FILE* stream, int fd, Fn fn) {
  std::fflush(stream);
  FILE* sink = std::tmpfile();
  EXPECT_NE(sink, nullptr);
  if (sink == nullptr) return "";
  int saved = dup(fd);
  dup2(fileno(sink), fd);
  fn();
  std::fflush(stream);
  dup2(saved, fd);
  close(saved);
  std::rewind(sink);
  std::string out = Drain(sink);
  std::fclose(sink);
  return out;
}

/// Everything written to standard output while fn runs.
template <typename Fn>
std::string CaptureStdout(Fn fn) {
  return CaptureStream(stdout, 1, fn);
}

/// Everything written to standard error while fn runs.
template <typename Fn>
std::string CaptureStderr(Fn fn) {
  return CaptureStream(stderr, 2, fn);
}

/// The names of a file list, in order.
inline std::vector<std::string> ListNames(const FileListNode* list) {
  std::vector<std::string> names;
  for (; list != nullptr; list = list->next) names.push_back(list->name != nullptr ? list->name : "");
  return names;
}

}  // namespace testsupport
