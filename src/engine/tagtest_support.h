// Fixtures for the tag handler tests: a temporary directory, store
// configuration files written into it, and a page output captured in a file.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/scanner.h"
#include "util/testsupport.h"

namespace tagtest {

using testsupport::TempDir;

inline void WriteFile(const std::string& path, const std::string& text) { testsupport::WriteText(path, text); }
inline std::string ReadFile(const std::string& path) { return testsupport::ReadText(path); }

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
    std::string text = testsupport::Drain(page);
    std::fseek(page, 0, SEEK_END);
    return text;
  }
};

}  // namespace tagtest
