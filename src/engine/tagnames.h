// The names that the template engine acts on: the comment tags ("PAGEGEN_")
// and the link prefixes ("PG_", ending in '#'). The scanner's dispatch looks
// for the handler names, the store-wide tags for theirs (in any case); the
// store checker reports every other name of this form as a mistake. One table
// each, so that the engine and the checker cannot disagree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

/// c in upper case when it is an ASCII lower-case letter.
inline char FoldAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

/// Whether text starts with name (an upper-case ASCII name), in any case.
inline bool StartsWithName(const char* text, std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    if (text[i] == '\0' || FoldAscii(text[i]) != name[i]) return false;
  }
  return true;
}

/// The handler names a tag may hold, in the order in which the scanner's dispatch tests them.
enum HandlerName {
  kCatListBegin,
  kCatListEnd,
  kCategoryFile,
  kProdListBegin,
  kProdListEnd,
  kProductFile,
  kSslSwitch,
  kNonSslSwitch,
  kStoreExitUrl,
  kStoreEnterUrl,
  kSearchPage,
  kWais,
  kTillvane,
  kAttributes,
  kHandlerNameCount
};
extern const std::string_view kHandlerNames[kHandlerNameCount];

/// The store-wide tags in test order; the index plus one is the tag's number.
extern const char* const kStoreWideTagNames[];
extern const int kStoreWideTagCount;

/// The comment tag names of both tables, and the link prefixes of the handler table.
const std::vector<std::string>& CommentTagNames();
const std::vector<std::string>& LinkPrefixNames();
/// The cart program's link actions ("ADDTOCART#", ...), from the link action table.
std::vector<std::string> LinkActionNames();

/// The attributes of the list begin tags, as the list handlers look them up (in any case):
/// a category list's page template, a product list's page length and its paging images.
inline constexpr char kCategoryTemplateAttr[] = "CategoryTemplate";
inline constexpr char kMaxPerPageAttr[] = "MaxPerPage";
inline constexpr char kNextAttr[] = "Next";
inline constexpr char kPreviousAttr[] = "Previous";
/// The attributes that a category list (category true) or a product list acts on.
const std::vector<std::string>& ListAttributeNames(bool category);
