// Small text helpers shared by the tag handlers: store configuration values
// as strings, separators at the ends of directory values, URL escaping, and
// writing a string to the page.
#pragma once

#include <string>

struct PageStream;

namespace tagtext {

/// A store configuration value read into a zero-filled buffer of the given size, so that
/// a missing key or an unreadable file reads as empty; required as GetConfigItem takes it.
std::string ConfigValue(const char* cfgPath, const char* key, int size = 65536, int required = 0);
/// True when s ends in a path separator.
bool EndsInSep(const std::string& s);
/// s without one leading path separator.
std::string WithoutLead(const std::string& s);
/// s with escape_url applied.
std::string EscapeURL(const std::string& s);
/// Writes s to the page; WriteOutput's result.
int Emit(PageStream* out, const std::string& s);

}  // namespace tagtext
