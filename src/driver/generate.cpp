// The generation run: which pages a run writes, and in which order.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/leafpress.h"
#include "driver/runsettings.h"
#include "index/idxapi.h"
#include "pages/filelist.h"
#include "pages/pagekinds.h"
#include "product/skulist.h"
#include "templateset/pgtpltset.h"

namespace {

// Records a failed page under the output file of a template set entry, when it resolves.
void RecordEntryFailure(const char* displayName, int kind, int rc) {
  char out[256] = "";
  if (PG_TpltGetOutputFile(pTpltSet, displayName, out, sizeof out, kind)) FileListAdd(&errlist, out, rc);
}

// The display names of one list of the template set, in template set order.
// They are collected before any page is written, as writing a page may walk
// the template set's lists itself.
std::vector<std::string> DisplayNames(int kind) {
  std::vector<std::string> names;
  char name[2048];
  for (int more = PG_TpltGetNextDisplayName(pTpltSet, name, sizeof name, kind); more;
       more = PG_TpltGetNextDisplayName(nullptr, name, sizeof name, kind)) {
    names.emplace_back(name);
  }
  return names;
}

// Both passes over the site pages of a -s 0 run; the second records its failures.
int GenerateAllSitePages() {
  int rc = 0;
  const std::vector<std::string> names = DisplayNames(PGK_SITEPAGE);
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& name : names) {
      int page = GenerateSitePage(name.c_str(), szHtmlPath, szDbName, szConfig, szAPIConfig, szCartDir,
                                  szOutPath, pTpltSet);
      if (page != 0) {
        rc = page;
        if (pass == 1) RecordEntryFailure(name.c_str(), PGK_SITEPAGE, page);
      }
    }
  }
  return rc;
}

}  // namespace

int GeneratePages() {
  int rc = 0;
  int productPages = 1;
  SkuListNode* fullList = nullptr;
  SkuListNode* walkList = nullptr;
  char displayName[2048];

  if (sitepages) {
    if (!PG_TpltGetDisplayName(pTpltSet, pszShopHome, displayName, sizeof displayName, PGK_SHOPHOMEPAGE) ||
        !PG_TpltGetOutputFile(pTpltSet, displayName, szShopHomeName, sizeof szShopHomeName,
                              PGK_SHOPHOMEPAGE)) {
      vprint("Error resolving template display name\n");
      return -13;
    }
    if (std::atoi(szSitePageIdx) != 0) {
      char selector[256];
      std::snprintf(selector, sizeof selector, "SitePage%s", szSitePageIdx);
      if (!PG_TpltGetDisplayName(pTpltSet, selector, displayName, sizeof displayName, PGK_SITEPAGE)) return 0;
      return GenerateSitePage(displayName, szHtmlPath, szDbName, szConfig, szAPIConfig, szCartDir, szOutPath,
                              pTpltSet);
    }
    int site = GenerateAllSitePages();
    if (site != 0) rc = site;
  }

  if (dynamic & DYN_LIST_REQUEST) {
    fullList =
        BuildAllSkuList(szDbName, szConfig, szAPIConfig, szCartDir, pTpltSet, szCategory, szFirstSkuIdx, 0);
    // With no product to show (an empty category, a first index past the
    // end) the page still gets a list, one without products, so that its
    // product list blocks read past their bodies instead of passing the raw
    // template text to the browser.
    if (fullList == nullptr) fullList = NewSkuListNode(nullptr);
    rc = GenerateProdListPage(szHtmlPath, szDbName, szConfig, szAPIConfig, szCartDir, szOutPath, pTpltSet,
                              ad_handle, fullList, szCategory);
  } else if ((dynamic & DYN_PAGE_REQUEST) && pSkuList != nullptr) {
    int found = FindSkuData(pSkuList, szDbName, szConfig, szAPIConfig, szCartDir, pTpltSet);
    if (found != 0) rc = found;
    walkList = pSkuList;
  } else if (!(dynamic & DYN_PRODUCT_PAGES)) {
    // Product pages written as files need every product, also when only the
    // list pages are served on demand.
    fullList = BuildAllSkuList(szDbName, szConfig, szAPIConfig, szCartDir, pTpltSet, nullptr, nullptr, 0);
    if (pSkuList != nullptr) {
      if (!CopySkuData(pSkuList, fullList)) vprint("Out of memory\n");
      walkList = pSkuList;
    } else {
      walkList = fullList;
    }
  }

  if (!(dynamic & DYN_PAGE_REQUEST)) {
    if (fullList == nullptr) {
      fullList = BuildAllSkuList(szDbName, szConfig, szAPIConfig, szCartDir, pTpltSet, nullptr, nullptr, 1);
    }
    int home = GenerateShopHomePage(pszShopHome, szHtmlPath, szDbName, szConfig, szAPIConfig, szCartDir,
                                    szOutPath, pTpltSet, ad_handle, fullList);
    if (home != 0) {
      rc = home;
      if (PG_TpltGetDisplayName(pTpltSet, pszShopHome, displayName, sizeof displayName, PGK_SHOPHOMEPAGE)) {
        RecordEntryFailure(displayName, PGK_SHOPHOMEPAGE, home);
      }
    }
    productPages = PG_TpltAreThereProdPages(pTpltSet, pszShopHome);
  }

  if (dynamic & DYN_PRODUCT_PAGES) productPages = 0;

  if ((dynamic & DYN_PAGE_REQUEST) || productPages) {
    for (SkuListNode* node = walkList; node != nullptr; node = node->next) {
      if (node->sku == nullptr) continue;
      int page = GenerateSkuPage(node, szHtmlPath, szDbName, szConfig, szAPIConfig, szCartDir, szOutPath,
                                 pTpltSet, ad_handle, fullList);
      if (page != 0) {
        rc = page;
        FileListAdd(&errlist, node->sku, page);
      }
    }
  }

  if (!(dynamic & DYN_PAGE_REQUEST)) {
    const std::vector<std::string> cartPages = DisplayNames(PGK_TILLVANEPAGE);
    for (const std::string& name : cartPages) {
      int page = GenerateTillvanePage(name.c_str(), szHtmlPath, szDbName, szConfig, szAPIConfig, szCartDir,
                                      szOutPath, pTpltSet, ad_handle, fullList);
      if (page != 0) {
        rc = page;
        RecordEntryFailure(name.c_str(), PGK_TILLVANEPAGE, page);
      }
    }

    if (szAllowIndex[0] == 'y') {
      int page = GenerateSearchPage(szHtmlPath, szDbName, szConfig, szAPIConfig, szCartDir, szOutPath,
                                    pTpltSet, ad_handle, fullList);
      if (page != 0) {
        rc = page;
        const char* indexPage = GetIndexHtmlOut();
        if (PG_TpltGetDisplayName(pTpltSet, "SearchPage", displayName, sizeof displayName, PGK_SEARCHPAGE) &&
            indexPage != nullptr) {
          FileListAdd(&errlist, indexPage, page);
        }
      }
    }
  }

  FreeSkuList(fullList);
  return rc;
}
