// Lines of any length read from a stream into one buffer that grows as needed.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace util {

/// Reads whole lines (any length) from a stream; each line keeps its LF when it has one.
struct LineReader {
  FILE* f;
  char* buf = nullptr;
  size_t cap = 0;
  explicit LineReader(FILE* file) : f(file) {}
  ~LineReader() { free(buf); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  /// False at the end of the file or on a read error; the raw bytes of the line in 'raw'.
  bool Next(std::string_view* raw) {
    ssize_t n = getline(&buf, &cap, f);
    if (n < 0) return false;
    *raw = std::string_view(buf, static_cast<size_t>(n));
    return true;
  }
};

}  // namespace util
