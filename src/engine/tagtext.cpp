/*
 * Turns configuration values, paths and page names into text for the tag handlers. Both
 * configuration look-ups share one reader and differ in the buffer: ConfigText returns a pointer
 * into the run's buffer, which the next look-up reuses, while ConfigValue returns a copy.
 * GeneratorURL joins such values with the slash and base name helpers, and Emit hands finished
 * text to the page output.
 */
#include "engine/tagtext.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "config/paths.h"
#include "config/storecfg.h"
#include "engine/scanner.h"
#include "leafpress/form.h"
#include "util/escape.h"
#include "util/strfuncs.h"

namespace tagtext {

namespace {

// The value read into buf, grown to size when it is smaller.
const char* ReadConfigText(std::vector<char>& buf, const char* cfgPath, const char* key, int size,
                           int required) {
  // size must be at least 1, since byte 0 and byte size - 1 are both written.
  if (buf.size() < static_cast<size_t>(size)) buf.resize(static_cast<size_t>(size));
  // A reused buffer still holds the previous value, which would show again if the look-up wrote
  // nothing.
  buf[0] = '\0';
  GetConfigItem(cfgPath ? cfgPath : "", key, buf.data(), size, required);
  // Ends the text at size, not at the buffer's end, which an earlier look-up may have moved: size
  // 256 leaves at most 255 characters.
  buf[static_cast<size_t>(size) - 1] = '\0';
  return buf.data();
}

}  // namespace

const char* ConfigText(const PageContext* ctx, const char* key, int size, int required) {
  return ReadConfigText(RunOf(ctx).scan.configText, ctx->configPath, key, size, required);
}

std::string ConfigValue(const char* cfgPath, const char* key, int size, int required) {
  // Room for the look-up only, reused so that a value does not cost a large zero-filled
  // buffer: nothing of it outlives the call.
  static std::vector<char> scratch;
  return std::string(ReadConfigText(scratch, cfgPath, key, size, required));
}

std::string AltAttribute(const std::string& text) {
  return text.empty() ? std::string() : " ALT=\"" + lp::HtmlEscaped(text) + "\"";
}

bool EndsInSep(const std::string& s) {
  return !s.empty() && IsPathSep(s.back());
}

std::string WithoutLead(const std::string& s) {
  return !s.empty() && IsPathSep(s[0]) ? s.substr(1) : s;
}

std::string SlashEnded(const std::string& d) {
  return EndsInSep(d) ? d : d + "/";
}

std::string SlashEndedIfSet(const std::string& d) {
  return d.empty() || EndsInSep(d) ? d : d + "/";
}

bool StartsWithSep(const char* s) {
  return s && IsPathSep(s[0]);
}

std::string BaseName(const std::string& path) {
  // A path that ends in a separator gives an empty name.
  size_t pos = path.find_last_of("/\\");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string WithoutCfgSuffix(std::string s) {
  if (s.size() >= 4 && strcasecmp(s.c_str() + s.size() - 4, ".cfg") == 0) s.resize(s.size() - 4);
  return s;
}

void SafePageName(const char* name, const char* prefix, PageNameBuffer& buf) {
  // GetSafeFileName ends what it writes: nothing past the end is read.
  GetSafeFileName(name, buf, sizeof buf, prefix, ".html");
}

std::string SafePageName(const char* name, const char* prefix) {
  PageNameBuffer buf;
  SafePageName(name, prefix, buf);
  return std::string(buf);
}

// "/cgi-bin" and "bin/gen" give "USERPROG#/cgi-bin/gen".
std::string GeneratorURL(const char* cfgPath) {
  std::string url = "USERPROG#";
  url += SlashEnded(ConfigValue(cfgPath, "CGIBinDirectory", 256, 1));
  url += BaseName(ConfigValue(cfgPath, "PageGenProg", 256, 1));
  return url;
}

// An escape such as %20 takes three bytes, and one more ends the text: "a b" asks for 10. The
// result points into buf, so it holds only until buf is next changed.
const char* EscapeURL(const char* text, std::vector<char>* buf) {
  // A kept buffer only grows: the image fields of every page are escaped into it.
  const size_t room = 3 * std::strlen(text) + 1;
  if (buf->size() < room) buf->resize(room);
  (*buf)[0] = '\0';
  escape_url(text, buf->data());
  return buf->data();
}

std::string EscapeURL(const std::string& s) {
  std::vector<char> buf;
  return std::string(EscapeURL(s.c_str(), &buf));
}

int Emit(PageStream* out, const std::string& s) {
  return WriteOutput(out, s.data(), s.size());
}

std::string NumberedPageName(std::string_view path, int page) {
  size_t sep = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  // A dot before the last separator belongs to a directory: "v1.2/list" stays as it is, while
  // "v1.2/list.html" with page 2 becomes "v1.2/list2.html".
  if (page == 0 || dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) {
    return std::string(path);
  }
  return std::string(path.substr(0, dot)) + std::to_string(page) + std::string(path.substr(dot));
}

}  // namespace tagtext
