// The generation run: which pages a run writes, and in which order.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "config/filewatch.h"
#include "driver/leafpress.h"
#include "driver/productjobs.h"
#include "driver/runsettings.h"
#include "driver/runsummary.h"
#include "engine/tplcache.h"
#include "index/idxapi.h"
#include "leafpress/results.h"
#include "pages/filelist.h"
#include "pages/pagekinds.h"
#include "pages/pagerecord.h"
#include "product/dbaccess.h"
#include "product/skulist.h"
#include "templateset/pgtpltset.h"
#include "util/vprint.h"

namespace {

// Records a failed page under the output file of a template set entry, when it resolves.
// The lists and category pages that such a page writes may be lost with it: the run
// is incomplete. A page with a warning is written whole.
void RecordEntryFailure(RunSettings& run, const char* displayName, int kind, int rc) {
  if (!IsWarning(rc)) run.runIncomplete = true;
  char out[256] = "";
  if (PG_TpltGetOutputFile(run.pTpltSet, displayName, out, sizeof out, kind))
    FileListAdd(&run.errlist, out, rc);
}

// The template set has no shop home page of the store's choice: the run fails as a whole.
void UnresolvedShopHome(RunSettings& run) {
  Fatal(
      "%s: the shop home page \"%s\" (\"PageGenShopHomePage\") has no template or output file in the "
      "template set",
      run.szTmpltSet, run.pszShopHome != nullptr ? run.pszShopHome : "");
  run.runIncomplete = true;
  run.setUnusable = true;
}

// The display names of one list of the template set, in template set order.
// They are collected before any page is written, as writing a page may walk
// the template set's lists itself.
std::vector<std::string> DisplayNames(PG_TemplateSet* set, int kind) {
  std::vector<std::string> names;
  char name[2048];
  for (int more = PG_TpltGetNextDisplayName(set, name, sizeof name, kind); more;
       more = PG_TpltGetNextDisplayName(nullptr, name, sizeof name, kind)) {
    names.emplace_back(name);
  }
  return names;
}

// Both passes over the site pages of a -s 0 run; the second records its failures.
int GenerateAllSitePages(RunSettings& run) {
  int rc = 0;
  const std::vector<std::string> names = DisplayNames(run.pTpltSet, PGK_SITEPAGE);
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& name : names) {
      int page = GenerateSitePage(run, name.c_str());
      if (page != 0) {
        rc = page;
        if (pass == 1) RecordEntryFailure(run, name.c_str(), PGK_SITEPAGE, page);
      }
    }
  }
  return rc;
}

// The SKU list of the product database; every list of an on-demand page is limited.
SkuListNode* BuildList(RunSettings& run, const char* category, const char* firstIndex, int limit) {
  if (run.dynamic & DYN_PAGE_REQUEST) {
    return BuildSkuListAsNeeded(run.szDbName, run.szConfig, run.szAPIConfig, run.szCartDir, run.pTpltSet,
                                category, firstIndex, &run.errlist);
  }
  return BuildAllSkuList(run.szDbName, run.szConfig, run.szAPIConfig, run.szCartDir, run.pTpltSet, category,
                         firstIndex, limit, &run.errlist, &run.leftOut);
}

// Step 1 of a site-page run: the shop home page's output name, and a single
// site page when one is asked for. 1 when the run ends here with *rc.
bool SitePages(RunSettings& run, int* rc) {
  char displayName[2048];
  if (!PG_TpltGetDisplayName(run.pTpltSet, run.pszShopHome, displayName, sizeof displayName,
                             PGK_SHOPHOMEPAGE) ||
      !PG_TpltGetOutputFile(run.pTpltSet, displayName, run.szShopHomeName, sizeof run.szShopHomeName,
                            PGK_SHOPHOMEPAGE)) {
    vprint("Error resolving template display name\n");
    UnresolvedShopHome(run);
    *rc = LP_UNRESOLVED_NAME;
    return true;
  }
  if (std::atoi(run.szSitePageIdx) != 0) {
    char selector[256];
    std::snprintf(selector, sizeof selector, "SitePage%s", run.szSitePageIdx);
    *rc = 0;
    if (PG_TpltGetDisplayName(run.pTpltSet, selector, displayName, sizeof displayName, PGK_SITEPAGE)) {
      *rc = GenerateSitePage(run, displayName);
    }
    return true;
  }
  int site = GenerateAllSitePages(run);
  if (site != 0) *rc = site;
  return false;
}

// The cart program's pages and the search page of a writing run.
int CartAndSearchPages(RunSettings& run, SkuListNode* fullList, int rc) {
  const std::vector<std::string> cartPages = DisplayNames(run.pTpltSet, PGK_TILLVANEPAGE);
  for (const std::string& name : cartPages) {
    int page = GenerateTillvanePage(run, name.c_str(), fullList);
    if (page != 0) {
      rc = page;
      RecordEntryFailure(run, name.c_str(), PGK_TILLVANEPAGE, page);
    }
  }
  if (run.szAllowIndex[0] == 'y') {
    int page = GenerateSearchPage(run, fullList);
    if (page != 0) {
      rc = page;
      if (!IsWarning(page)) run.runIncomplete = true;
      if (page == LP_NO_INDEX_SESSION) {
        Fatal(
            "%s: the search page is not written: the search index session did not start (its gateway "
            "template, \"IndexSwishDir\" and \"IndexWaisDir\"; -v names the step)",
            run.szConfig);
      }
      char displayName[2048];
      const char* indexPage = GetIndexHtmlOut();
      // The search page's file is named by the gateway template's "PageTitle" line.
      if (page == LP_PAGE_NOT_WRITTEN && indexPage != nullptr && indexPage[0] == '\0')
        run.searchPageUnnamed = true;
      if (PG_TpltGetDisplayName(run.pTpltSet, "SearchPage", displayName, sizeof displayName,
                                PGK_SEARCHPAGE) &&
          indexPage != nullptr) {
        FileListAdd(&run.errlist, indexPage, page);
      }
    }
  }
  return rc;
}

// A product that the list left out for want of a template (-15) is still in the
// catalogue: its page keeps its previous version.
void KeepPagesOfSkippedProducts(RunSettings& run) {
  if ((run.dynamic & DYN_PAGE_REQUEST) || run.pSkuList != nullptr) return;
  for (const FileListNode* n = run.errlist; n != nullptr; n = n->next) {
    if (n->code == LP_NO_TEMPLATE && n->name != nullptr && n->name[0] != '\0') {
      RecordWrittenFile(run, ProductPageFile(run, n->name).c_str());
    }
  }
}

// A product API that failed ends the run where it stands: what is written after it would be
// written without the database.
bool StopsHere(SkuListNode* fullList) {
  if (!ProductApiFailed()) return false;
  FreeSkuList(fullList);
  return true;
}

int GenerateAll(RunSettings& run) {
  int rc = 0;
  int productPages = 1;
  SkuListNode* fullList = nullptr;
  SkuListNode* walkList = nullptr;
  char displayName[2048];

  if (!(run.dynamic & DYN_PAGE_REQUEST)) RefreshLookUpIndexes(run);
  if (run.sitepages && SitePages(run, &rc)) return rc;

  if (run.dynamic & DYN_LIST_REQUEST) {
    fullList = BuildList(run, run.szCategory, run.szFirstSkuIdx, 0);
    // With no product to show (an empty category, a first index past the
    // end) the page still gets a list, one without products, so that its
    // product list blocks read past their bodies instead of passing the raw
    // template text to the browser.
    if (fullList == nullptr) fullList = NewSkuListNode(nullptr);
    rc = GenerateProdListPage(run, fullList, run.szCategory);
  } else if ((run.dynamic & DYN_PAGE_REQUEST) && run.pSkuList != nullptr) {
    int found = FindSkuData(run.pSkuList, run.szDbName, run.szConfig, run.szAPIConfig, run.szCartDir,
                            run.pTpltSet, &run.errlist);
    if (found != 0) rc = found;
    walkList = run.pSkuList;
  } else if (!(run.dynamic & DYN_PRODUCT_PAGES)) {
    // Product pages written as files need every product, also when only the
    // list pages are served on demand.
    fullList = BuildList(run, nullptr, nullptr, 0);
    if (run.pSkuList != nullptr) {
      if (!CopySkuData(run.pSkuList, fullList)) vprint("Out of memory\n");
      walkList = run.pSkuList;
    } else {
      walkList = fullList;
    }
  }
  if (StopsHere(fullList)) return LP_PRODUCT_API_FAILED;

  // With product pages in workers, the shop home page is written here meanwhile when it
  // cannot change what they write; its records still come first.
  ProductJobs productJobs;
  bool productsStarted = false;
  if (!(run.dynamic & (DYN_PAGE_REQUEST | DYN_PRODUCT_PAGES)) && walkList != nullptr &&
      PG_TpltAreThereProdPages(run.pTpltSet, run.pszShopHome)) {
    int jobs = ProductPageJobs(run, walkList);
    if (jobs > 1 && ShopHomeBesideProductJobs(run)) {
      productsStarted = StartProductJobs(productJobs, run, walkList, fullList, jobs);
    }
  }

  if (!(run.dynamic & DYN_PAGE_REQUEST)) {
    if (fullList == nullptr) fullList = BuildList(run, nullptr, nullptr, 1);
    if (!productsStarted && StopsHere(fullList)) return LP_PRODUCT_API_FAILED;
    int home = GenerateShopHomePage(run, run.pszShopHome, fullList);
    if (home != 0) {
      rc = home;
      if (PG_TpltGetDisplayName(run.pTpltSet, run.pszShopHome, displayName, sizeof displayName,
                                PGK_SHOPHOMEPAGE)) {
        RecordEntryFailure(run, displayName, PGK_SHOPHOMEPAGE, home);
      } else {
        UnresolvedShopHome(run);
      }
    }
    productPages = PG_TpltAreThereProdPages(run.pTpltSet, run.pszShopHome);
  }

  if (run.dynamic & DYN_PRODUCT_PAGES) productPages = 0;

  if (productsStarted) {
    rc = FinishProductJobs(productJobs, run, rc);
  } else if ((run.dynamic & DYN_PAGE_REQUEST) || productPages) {
    rc = GenerateProductPages(run, walkList, fullList, ProductPageJobs(run, walkList), rc);
  }

  // Workers whose database failed said so in their pages' results.
  if (rc == LP_PRODUCT_API_FAILED) MarkProductApiFailed();
  if (StopsHere(fullList)) return LP_PRODUCT_API_FAILED;
  if (!(run.dynamic & DYN_PAGE_REQUEST)) rc = CartAndSearchPages(run, fullList, rc);
  KeepPagesOfSkippedProducts(run);

  FreeSkuList(fullList);
  return rc;
}

}  // namespace

int GeneratePages(RunSettings& run) {
  // The store configuration is looked at again for a page only when it may have changed.
  FileWatchScope watchConfig((run.dynamic & DYN_PAGE_REQUEST) ? nullptr : run.szConfig);
  TemplateCacheScope keepTemplates(run);
  KeepDatabasesOpen keepDatabases;
  // A writing run reads one state of a plug-in's database; a page on demand reads as it goes.
  std::optional<OneStateRun> oneState;
  if (!(run.dynamic & DYN_PAGE_REQUEST))
    oneState.emplace(run.szDbName, run.szConfig, run.szAPIConfig, run.szCartDir);
  // What a plug-in's database says changed since the record was made is asked of the state
  // the run reads.
  if (run.record != nullptr && run.szAPILib[0] != '\0' && !ProductApiFailed()) {
    ProductDb db(run.szDbName, run.szConfig, run.szAPIConfig, run.szCartDir);
    ConsultChangeFeed(*run.record, db);
  }
  int rc = ProductApiFailed() ? LP_PRODUCT_API_FAILED : GenerateAll(run);
  return ProductApiFailed() ? LP_PRODUCT_API_FAILED : rc;
}
