// Fixtures for the tag handler tests: a temporary directory, store
// configuration files written into it, and a page output captured in a file.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/scanner.h"

namespace tagtest {

/// A temporary directory that is removed with everything in it.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/lp-tags-XXXXXX";
    const char* made = mkdtemp(tmpl);
    path = made ? made : "";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& rel) const { return path + "/" + rel; }
};

inline void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

/// The whole file, or "<missing>" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

/// A store configuration: one "name TAB value" line per pair.
inline void WriteConfig(const std::string& path,
                        const std::vector<std::pair<std::string, std::string>>& items) {
  std::string text;
  for (const auto& [name, value] : items) text += name + "\t" + value + "\n";
  WriteFile(path, text);
}

/// A page output whose page file is a temporary file. A handler may swap out.fp (text
/// blocks); whatever is left in it besides the page is closed too.
struct CapturedPage {
  PageStream out{};
  FILE* page;
  explicit CapturedPage(const char* name = "index.html") {
    page = std::tmpfile();
    out.fp = page;
    out.name = strdup(name);
  }
  ~CapturedPage() {
    if (out.fp && out.fp != page) std::fclose(out.fp);
    if (page) std::fclose(page);
    std::free(out.name);
  }
  CapturedPage(const CapturedPage&) = delete;
  CapturedPage& operator=(const CapturedPage&) = delete;
  /// Everything written to the page file so far.
  std::string Text() const {
    std::fflush(page);
    std::rewind(page);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, page)) > 0) text.append(buf, n);
    std::fseek(page, 0, SEEK_END);
    return text;
  }
};

}  // namespace tagtest
