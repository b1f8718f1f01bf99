// Fixtures for the product tests: database files written to a temporary
// path, and records rendered as one line of text for comparison.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "leafpress/prodapi.h"

/// A temporary file holding the given bytes, removed with the fixture.
struct TempDb {
  std::string path;
  explicit TempDb(std::string_view content) {
    const char* dir = std::getenv("TMPDIR");
    path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/lp_productXXXXXX";
    int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0) << path;
    if (fd < 0) return;
    size_t done = 0;
    while (done < content.size()) {
      ssize_t n = write(fd, content.data() + done, content.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    EXPECT_EQ(done, content.size());
    close(fd);
  }
  ~TempDb() { unlink(path.c_str()); }
  TempDb(const TempDb&) = delete;
  TempDb& operator=(const TempDb&) = delete;
};

/// "NAME=value|NAME=value", or "null" for a null record.
inline std::string RecordText(const ProdAttr* record) {
  if (record == nullptr) return "null";
  std::string out;
  for (const ProdAttr* a = record; a->name != nullptr; ++a) {
    if (!out.empty()) out += '|';
    out += a->name;
    out += '=';
    out += a->value != nullptr ? a->value : "(null)";
  }
  return out;
}

/// Number of attributes before the terminating entry.
inline int AttrCount(const ProdAttr* record) {
  int n = 0;
  while (record != nullptr && record[n].name != nullptr) ++n;
  return n;
}
