// Small text helpers shared by the tag handlers: store configuration values
// as strings, separators at the ends of directory values, base names, URL
// escaping, cut copies into fixed buffers, and writing a string to the page.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/owned.h"

struct PageStream;
struct PageContext;

namespace tagtext {

/// A store configuration value read into a zero-filled buffer of the given size, so that
/// a missing key or an unreadable file reads as empty; required as GetConfigItem takes it.
std::string ConfigValue(const char* cfgPath, const char* key, int size = 65536, int required = 0);
/// The same value of the store configuration of ctx in a buffer of its run, valid until the
/// run's next look-up.
const char* ConfigText(const PageContext* ctx, const char* key, int size = 65536, int required = 0);
/// True when s ends in a path separator.
bool EndsInSep(const std::string& s);
/// s without one leading path separator.
std::string WithoutLead(const std::string& s);
/// d slash-ended: "/" is added when d is empty or does not end in a separator.
std::string SlashEnded(const std::string& d);
/// d slash-ended if set: an empty d stays empty.
std::string SlashEndedIfSet(const std::string& d);
/// True when s is set and starts with a path separator.
bool StartsWithSep(const char* s);
/// The text after the last separator, or the whole text.
std::string BaseName(const std::string& path);
/// s without a final ".cfg" (any case).
std::string WithoutCfgSuffix(std::string s);
/// The safe page file name of name with the given prefix and ".html", as GetSafeFileName
/// writes it into a 256-byte buffer.
std::string SafePageName(const char* name, const char* prefix);
using PageNameBuffer = char[256];
/// The same name written into buf.
void SafePageName(const char* name, const char* prefix, PageNameBuffer& buf);
/// The start of a call of the generator for a page served on demand: "USERPROG#", the
/// slash-ended CGIBinDirectory and the base name of PageGenProg.
std::string GeneratorURL(const char* cfgPath);
/// s with escape_url applied.
std::string EscapeURL(const std::string& s);
/// text with escape_url applied, written into buf (resized to fit); buf's data.
const char* EscapeURL(const char* text, std::vector<char>* buf);
/// The ALT attribute of an image tag that leafpress writes, with a space in front, for the
/// configured text (escaped as markup); nothing for an empty text, so that a store without
/// the key keeps the tag as it was.
std::string AltAttribute(const std::string& text);
/// Writes s to the page; WriteOutput's result.
int Emit(PageStream* out, const std::string& s);

/// The name of page file number page of a paged page: the number goes in front of the last
/// '.' of the file's own name ('list.html', 'list2.html'). Page 0, and a name without '.',
/// give the name itself. The page writer and the paging links both name pages with it.
std::string NumberedPageName(std::string_view path, int page);

/// A string allocated with malloc, such as GetTagAttrValue's result.
using util::OwnedText;

}  // namespace tagtext
