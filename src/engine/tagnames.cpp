/*
 * Holds the tables of tag and link names and derives lists from them, so that a name added to a
 * table reaches its list without a second edit. The handler names are split by prefix: those in
 * PAGEGEN_ join the store-wide tags, those in PG_ form the link prefixes. These lists are built at
 * the first call and then shared by reference, while the link actions are copied anew on each
 * call.
 */
#include "engine/tagnames.h"

#include "engine/links.h"

// Indexed by HandlerName, so the order must match the enumerators: kCategoryFile is 2, the third
// string.
const std::string_view kHandlerNames[kHandlerNameCount] = {
    "PAGEGEN_CATEGORYLIST_BEGIN",
    "PAGEGEN_CATEGORYLIST_END",
    "PG_CATEGORYFILE#",
    "PAGEGEN_PRODUCTLIST_BEGIN",
    "PAGEGEN_PRODUCTLIST_END",
    "PG_PRODUCTFILE#",
    "PG_SSLSWITCH#",
    "PG_NONSSLSWITCH#",
    "PG_STOREEXITURL#",
    "PG_STOREENTERURL#",
    "PG_SEARCHPAGE#",
    "PG_WWWWAIS#",
    "PG_TILLVANE#",
    "PAGEGEN_ATTRIBUTES",
};

const char* const kStoreWideTagNames[] = {
    "PAGEGEN_STORENAME",      "PAGEGEN_BODYTAG",      "PAGEGEN_STORELOGO",  "PAGEGEN_STOREPHONE",
    "PAGEGEN_STOREFAX",       "PAGEGEN_STOREADDR1",   "PAGEGEN_STOREADDR2", "PAGEGEN_STOREEMAIL",
    "PAGEGEN_CURRENCYSYMBOL", "PAGEGEN_STOREWELCOME", "PAGEGEN_TEXT_BEGIN", "PAGEGEN_TEXT_END",
    "PAGEGEN_CARDTYPE",
};
// Counted here because the header declares the array without a bound, where sizeof cannot be
// applied.
const int kStoreWideTagCount = sizeof kStoreWideTagNames / sizeof kStoreWideTagNames[0];

namespace {

std::vector<std::string> HandlerNamesBeginning(std::string_view prefix) {
  std::vector<std::string> names;
  for (std::string_view n : kHandlerNames) {
    // substr stops at the end of n, so a name shorter than prefix just compares unequal.
    if (n.substr(0, prefix.size()) == prefix) names.emplace_back(n);
  }
  return names;
}

}  // namespace

const std::vector<std::string>& CommentTagNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all = HandlerNamesBeginning("PAGEGEN_");
    all.insert(all.end(), kStoreWideTagNames, kStoreWideTagNames + kStoreWideTagCount);
    return all;
  }();
  return names;
}

const std::vector<std::string>& LinkPrefixNames() {
  static const std::vector<std::string> names = HandlerNamesBeginning("PG_");
  return names;
}

std::vector<std::string> LinkActionNames() {
  std::vector<std::string> names;
  for (int i = 0; i < nLinkActionTableEntries; ++i) names.emplace_back(LinkActionTable[i].action);
  return names;
}

const std::vector<std::string>& ListAttributeNames(bool category) {
  static const std::vector<std::string> categoryList{kCategoryTemplateAttr};
  static const std::vector<std::string> productList{kMaxPerPageAttr, kNextAttr, kPreviousAttr};
  return category ? categoryList : productList;
}
