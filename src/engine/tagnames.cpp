#include "engine/tagnames.h"

#include "engine/links.h"

const std::vector<std::string>& CommentTagNames() {
  static const std::vector<std::string> names = {
      "PAGEGEN_CATEGORYLIST_BEGIN",
      "PAGEGEN_CATEGORYLIST_END",
      "PAGEGEN_PRODUCTLIST_BEGIN",
      "PAGEGEN_PRODUCTLIST_END",
      "PAGEGEN_ATTRIBUTES",
      "PAGEGEN_STORENAME",
      "PAGEGEN_BODYTAG",
      "PAGEGEN_STORELOGO",
      "PAGEGEN_STOREPHONE",
      "PAGEGEN_STOREFAX",
      "PAGEGEN_STOREADDR1",
      "PAGEGEN_STOREADDR2",
      "PAGEGEN_STOREEMAIL",
      "PAGEGEN_CURRENCYSYMBOL",
      "PAGEGEN_STOREWELCOME",
      "PAGEGEN_TEXT_BEGIN",
      "PAGEGEN_TEXT_END",
      "PAGEGEN_CARDTYPE",
  };
  return names;
}

const std::vector<std::string>& LinkPrefixNames() {
  static const std::vector<std::string> names = {
      "PG_CATEGORYFILE#",  "PG_PRODUCTFILE#", "PG_SSLSWITCH#", "PG_NONSSLSWITCH#", "PG_STOREEXITURL#",
      "PG_STOREENTERURL#", "PG_SEARCHPAGE#",  "PG_WWWWAIS#",   "PG_TILLVANE#",
  };
  return names;
}

std::vector<std::string> LinkActionNames() {
  std::vector<std::string> names;
  for (int i = 0; i < nLinkActionTableEntries; ++i) names.emplace_back(LinkActionTable[i].action);
  return names;
}
