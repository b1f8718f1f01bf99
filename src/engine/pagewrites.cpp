#include "engine/pagewrites.h"

#include <strings.h>

#include <cstdio>
#include <string_view>

#include "engine/tagnames.h"
#include "util/owned.h"

namespace {

// The tags whose handlers write beyond the page: a category list writes the
// category pages it links to (and may record the list template in the store
// configuration); a text block captures its text into a file of its own, and
// the welcome text inside one rewrites that file.
// (Looked up at each call: the handler table belongs to another file's static initialisation.)
const char kTextBegin[] = "PAGEGEN_TEXT_BEGIN";

bool HoldsIgnoringCase(const std::string& text, std::string_view name) {
  if (name.empty() || text.size() < name.size()) return false;
  for (size_t at = 0; at + name.size() <= text.size(); ++at) {
    if (strncasecmp(text.data() + at, name.data(), name.size()) == 0) return true;
  }
  return false;
}

}  // namespace

bool WritesOnlyItsOwnPage(const std::string& path) {
  util::FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) return true;
  std::string text;
  char chunk[1 << 14];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) text.append(chunk, n);
  if (std::ferror(f.get())) return false;
  for (std::string_view tag : {kHandlerNames[kCatListBegin], std::string_view(kTextBegin)}) {
    if (HoldsIgnoringCase(text, tag)) return false;
  }
  return true;
}
