/*
 * Hands out one fixed table of key names, built on the first call and shared by later callers
 * through a const reference.
 */
#include "config/storekeys.h"

// Entries are grouped by use, not sorted, so a caller cannot binary-search the result; a name
// entered twice would also appear twice.
const std::vector<std::string>& StoreConfigKeys() {
  // Built once, even when threads race to the first call. Keep the comma after each entry: without
  // it, "StoreDir" and "ProductDatabase" would compile into the single key
  // "StoreDirProductDatabase".
  static const std::vector<std::string> keys = {
      // the run and its inputs
      "AllowPagegen",
      "PageGenTmpltSet",
      "StoreDir",
      "ProductDatabase",
      "ProductAPILibrary",
      "ProductAPILibConfig",
      "ShoppingCartDirectory",
      "PageGenTemplateDir",
      "PageGenShopHomePage",
      "PageGenShopHomeListTplt",
      "PageGenDynamicProductPages",
      "PageGenDynamicListPages",
      "PageGenJobs",
      "PageGenMaxDelete",
      "SecureContentPath",
      // links to the cart program and the servers
      "CGIBinDirectory",
      "PageGenProg",
      "TillvaneName",
      "TillvaneExtension",
      "NonSecureDomain",
      "SecureDomain",
      "SecureCGIBinDirectory",
      "SecureStoreDir",
      "SecureConfig",
      // store-wide tags
      "ShopName",
      "StorePhone",
      "StoreFax",
      "StoreAddress1",
      "StoreAddress2",
      "StoreEmail",
      "Currency",
      "StoreWelcome",
      "StoreLogo",
      "StoreLogoAlt",
      "PageGenNextImageAlt",
      "PageGenPrevImageAlt",
      "CreditCardTypes",
      "PageGenBgColor",
      "PageGenLinkColor",
      "PageGenVLinkColor",
      "PageGenALinkColor",
      "PageGenTextColor",
      "PageGenBgImage",
      // search
      "AllowIndex",
      "IndexSwishCfg",
      "IndexSwishDir",
      "IndexWaisDir",
      "IndexIconDir",
      // written for the cart program
      "OnlineOrderPage",
      "PromptForGeographyPage",
      "PostModCartPage",
      "ErrorPage",
  };
  // The reference stays valid until static objects are destroyed at exit, so callers need no copy.
  return keys;
}
