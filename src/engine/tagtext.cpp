#include "engine/tagtext.h"

#include <vector>

#include "config/paths.h"
#include "config/storecfg.h"
#include "engine/scanner.h"
#include "leafpress/form.h"
#include "util/strfuncs.h"

namespace tagtext {

std::string ConfigValue(const char* cfgPath, const char* key, int size, int required) {
  std::vector<char> buf(static_cast<size_t>(size), '\0');
  GetConfigItem(cfgPath ? cfgPath : "", key, buf.data(), size, required);
  buf[static_cast<size_t>(size) - 1] = '\0';
  return std::string(buf.data());
}

bool EndsInSep(const std::string& s) {
  return !s.empty() && IsPathSep(s.back());
}

std::string WithoutLead(const std::string& s) {
  return !s.empty() && IsPathSep(s[0]) ? s.substr(1) : s;
}

std::string EscapeURL(const std::string& s) {
  std::vector<char> buf(3 * s.size() + 1, '\0');
  escape_url(s.c_str(), buf.data());
  return std::string(buf.data());
}

int Emit(PageStream* out, const std::string& s) {
  return WriteOutput(out, s.data(), s.size());
}

}  // namespace tagtext
