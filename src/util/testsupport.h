// Helpers of the library's unit tests: temporary files and streams, and the
// capture of what a routine writes to standard output.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport {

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

/// Everything written to standard output while fn runs.
template <typename Fn>
std::string CaptureStdout(Fn fn) {
  std::fflush(stdout);
  FILE* sink = std::tmpfile();
  EXPECT_NE(sink, nullptr);
  if (sink == nullptr) return "";
  int saved = dup(1);
  dup2(fileno(sink), 1);
  fn();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::rewind(sink);
  std::string out = Drain(sink);
  std::fclose(sink);
  return out;
}

}  // namespace testsupport
