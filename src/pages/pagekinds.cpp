// The kinds of pages: each finds its template and output file, opens the
// category database for the page and hands it to the page writer.
#include "pages/pagekinds.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "config/paths.h"
#include "config/storecfg.h"
#include "engine/scanner.h"
#include "engine/tagtext.h"
#include "index/idxapi.h"
#include "leafpress/results.h"
#include "pages/pagerecord.h"
#include "pages/pagewriter.h"
#include "product/dbaccess.h"
#include "product/dbpaths.h"
#include "product/getdata.h"
#include "product/listindex.h"
#include "product/skuindex.h"
#include "product/skulist.h"
#include "templateset/pgtpltset.h"
#include "util/strfuncs.h"
#include "util/vprint.h"

namespace {

/// The category database path of a store's product database.
struct CategoryDbName {
  char path[256];
  explicit CategoryDbName(const char* db) { CategoryDbPath(db, path, sizeof path); }
};

/// The category database of one page, opened when the store has one and closed after the page.
struct CategoryDb {
  CategoryDbName name;
  ProductDb db;
  explicit CategoryDb(const PageRun& run)
      : name(run.szDbName), db(name.path, run.szConfig, run.szAPIConfig, run.szCartDir) {}
};

// The output file of a template set page: the output directory and the
// entry's output name without a leading separator.
std::string OutputFile(const char* outDir, const char* name) {
  return outDir + tagtext::WithoutLead(name);
}

// The page context of one page: the one place where the scanner's context is
// made from the run. Site pages have no category database, attribute pool or
// SKU list.
PageContext Context(PageRun& run, const CategoryDb* db, SkuListNode* list, int secure) {
  PageContext ctx{run};
  if (db != nullptr) {
    ctx.catdb = db->db.handle;
    ctx.dbPath = db->name.path;
    ctx.apiConfig = run.szAPIConfig;
    ctx.cartDir = run.szCartDir;
    ctx.attrPool = run.ad_handle;
  }
  ctx.configPath = run.szConfig;
  ctx.outDir = run.szOutPath;
  ctx.storePath = run.szHtmlPath;
  ctx.skuList = list;
  ctx.tpltSet = run.pTpltSet;
  ctx.secure = secure;
  ctx.writePage = GenerateHtmlPage;
  return ctx;
}

// Secure pages are also copied to the secure server after the run.
int RegisterIfSecure(PG_TemplateSet* set, const char* displayName, int kind, const char* outputName) {
  if (!PG_TpltIsSecureFile(set, displayName, kind)) return 0;
  PG_TpltAddSecureFile(set, outputName);
  return 1;
}

int Unresolved() {
  vprint("Error resolving template display name\n");
  return LP_UNRESOLVED_NAME;
}

// A page produced on demand changes no file: it records nothing in the store
// configuration and makes no directory.
bool WritesFiles(const PageRun& run) {
  return (run.dynamic & DYN_PAGE_REQUEST) == 0;
}

// Records one item in the store configuration through a one-item list.
void RecordInStoreConfig(const PageRun& run, const char* key, const char* value) {
  if (!WritesFiles(run)) return;
  CIL_List* list = CIL_CreateList();
  if (list == nullptr) return;
  if (CIL_AddItem(list, key, value)) SetConfigItems(run.szConfig, list);
  CIL_FreeList(list);
}

}  // namespace

void CategoryDbPath(const char* db, char* dst, int size) {
  // Every page of a run asks for the same database's.
  static std::string lastDb;
  static std::string lastPath = ".cdb";
  if (db == nullptr) db = "";
  if (lastDb != db) {
    lastPath = DatabaseBeside(db, BesideDb::kCategories);
    lastDb = db;
  }
  lp::CopyBounded(dst, size, lastPath);
}

void RefreshLookUpIndexes(const PageRun& run) {
  if (hProdApiLib != nullptr || pdbRetrieve != builtin_reader::PAPI_RetrieveInfo) return;
  char catdb[256];
  CategoryDbPath(run.szDbName, catdb, sizeof catdb);
  builtin_reader::RefreshSkuIndex(run.szDbName);
  builtin_reader::RefreshListIndex(run.szDbName);
  builtin_reader::RefreshSkuIndex(catdb);
}

std::string ProductPageFile(const PageRun& run, const SkuListNode* node) {
  return ProductPageFile(run, node->sku);
}

std::string ProductPageFile(const PageRun& run, const char* sku) {
  char name[256];
  GetSafeFileName(sku, name, sizeof name, "p-", ".html");
  return std::string(run.szOutPath) + name;
}

int GenerateSkuPage(PageRun& run, SkuListNode* node, SkuListNode* list) {
  return GenerateSkuPage(run, node, list, ProductPageFile(run, node));
}

int GenerateSkuPage(PageRun& run, SkuListNode* node, SkuListNode* list, const std::string& file) {
  CategoryDb catdb(run);
  PageContext ctx = Context(run, &catdb, list, 0);
  ctx.product = node;
  return WriteRecordedPage('p', node->sku, node->templateFile, file.c_str(), &ctx);
}

int GenerateProdListPage(PageRun& run, SkuListNode* list, const char* category) {
  CategoryDb catdb(run);
  PageContext ctx = Context(run, &catdb, list, 0);
  ctx.category = category;
  return GenerateHtmlPage(run.szTemplateFile, nullptr, &ctx);
}

int GenerateSitePage(PageRun& run, const char* displayName) {
  PG_TemplateSet* set = run.pTpltSet;
  char tmpl[256];
  char outName[256];
  if (!PG_TpltGetTemplateFile(set, displayName, tmpl, sizeof tmpl, PGK_SITEPAGE) ||
      !PG_TpltGetOutputFile(set, displayName, outName, sizeof outName, PGK_SITEPAGE)) {
    return Unresolved();
  }
  int secure = RegisterIfSecure(set, displayName, PGK_SITEPAGE, outName);
  std::string out = OutputFile(run.szOutPath, outName);
  PageContext ctx = Context(run, nullptr, nullptr, secure);
  return WriteRecordedPage('s', displayName, tmpl, out.c_str(), &ctx);
}

int GenerateShopHomePage(PageRun& run, const char* shopHome, SkuListNode* list) {
  PG_TemplateSet* set = run.pTpltSet;
  char displayName[2048];
  char outName[256];
  char tmpl[256];
  if (!PG_TpltGetDisplayName(set, shopHome, displayName, sizeof displayName, PGK_SHOPHOMEPAGE) ||
      !PG_TpltGetOutputFile(set, displayName, outName, sizeof outName, PGK_SHOPHOMEPAGE)) {
    return Unresolved();
  }
  int secure = RegisterIfSecure(set, displayName, PGK_SHOPHOMEPAGE, outName);
  lp::CopyBounded(run.szShopHomeName, sizeof run.szShopHomeName, outName);
  std::string out = OutputFile(run.szOutPath, outName);
  if (!PG_TpltGetTemplateFile(set, displayName, tmpl, sizeof tmpl, PGK_SHOPHOMEPAGE)) return Unresolved();
  lp::CopyBounded(run.szTemplateFile, sizeof run.szTemplateFile, tmpl);
  // On-demand list pages are made from the shop home template.
  if (run.dynamic & (DYN_PRODUCT_PAGES | DYN_LIST_PAGES)) {
    RecordInStoreConfig(run, "PageGenShopHomeListTplt", tmpl);
  }
  CategoryDb catdb(run);
  PageContext ctx = Context(run, &catdb, list, secure);
  return WriteRecordedPage('h', displayName, tmpl, out.c_str(), &ctx);
}

int GenerateSearchPage(PageRun& run, SkuListNode* list) {
  PG_TemplateSet* set = run.pTpltSet;
  const char* indexPage = GetIndexHtmlOut();
  if (indexPage == nullptr) {
    vprint("Index library not initialized, store not indexed\n");
    return LP_NO_INDEX_SESSION;
  }
  char displayName[2048];
  if (!PG_TpltGetDisplayName(set, "SearchPage", displayName, sizeof displayName, PGK_SEARCHPAGE)) {
    vprint("No search template specified, store not indexed\n");
    return 0;
  }
  int secure = RegisterIfSecure(set, displayName, PGK_SEARCHPAGE, indexPage);

  // The index page path is below the HTML root; the output directory already
  // holds the store's part of it.
  std::string out(run.szOutPath);
  size_t aliasLen = std::strlen(run.szHtmlAlias);
  const char* relStore = run.szHtmlPath;
  if (std::strncmp(run.szHtmlPath, run.szHtmlAlias, aliasLen) == 0) relStore = run.szHtmlPath + aliasLen;
  size_t relLen = std::strlen(relStore);
  if (IsPathSep(indexPage[0]) && out.size() >= relLen &&
      out.compare(out.size() - relLen, relLen, relStore) == 0) {
    out.resize(out.size() - relLen);
  }
  out += indexPage;
  const char* sep = strrchr_dirslash(out.c_str());
  if (sep != nullptr && WritesFiles(run)) {
    tv_mkdir(out.substr(0, static_cast<size_t>(sep - out.c_str())).c_str(), 0755);
  }

  char tmpl[256];
  if (!PG_TpltGetTemplateFile(set, displayName, tmpl, sizeof tmpl, PGK_SEARCHPAGE)) return Unresolved();
  if (tmpl[0] == '\0') {
    vprint("No search template specified, store not indexed\n");
    return 0;
  }
  CategoryDb catdb(run);
  PageContext ctx = Context(run, &catdb, list, secure);
  // The search page shows what the search index session gives: it is written every time, and
  // its file stays as it is when it comes out the same.
  return WriteRecordedPage('q', displayName, tmpl, out.c_str(), &ctx);
}

namespace {

struct CartPageKey {
  const char* displayName;
  const char* key;
};

const CartPageKey kCartPageKeys[] = {
    {"Take Order", "OnlineOrderPage"},
    {"Geography Prompt", "PromptForGeographyPage"},
    {"Show Cart", "PostModCartPage"},
    {"Error", "ErrorPage"},
};

}  // namespace

int GenerateTillvanePage(PageRun& run, const char* displayName, SkuListNode* list) {
  PG_TemplateSet* set = run.pTpltSet;
  const char* cfg = run.szConfig;
  char outName[256];
  if (!PG_TpltGetOutputFile(set, displayName, outName, sizeof outName, PGK_TILLVANEPAGE)) return Unresolved();
  int secure = RegisterIfSecure(set, displayName, PGK_TILLVANEPAGE, outName);

  // Where the cart program finds the page: the order form on the secure server.
  std::string location = run.szHtmlPath;
  if (strcasecmp(displayName, "Take Order") == 0) {
    std::string secureStore = tagtext::ConfigValue(cfg, "SecureStoreDir", 256, 1);
    if (!secureStore.empty()) location = tagtext::SlashEnded(secureStore);
  }
  location += tagtext::WithoutLead(outName);

  CIL_List* items = CIL_CreateList();
  if (items == nullptr) {
    vprint("Out of memory\n");
    return LP_OUT_OF_MEMORY;
  }
  for (const CartPageKey& k : kCartPageKeys) {
    if (strcasecmp(displayName, k.displayName) == 0) CIL_AddItem(items, k.key, location.c_str());
  }
  if (!CIL_IsListEmpty(items) && WritesFiles(run)) SetConfigItems(cfg, items);
  CIL_FreeList(items);

  std::string out = OutputFile(run.szOutPath, outName);
  char tmpl[256];
  if (!PG_TpltGetTemplateFile(set, displayName, tmpl, sizeof tmpl, PGK_TILLVANEPAGE)) return Unresolved();
  CategoryDb catdb(run);
  PageContext ctx = Context(run, &catdb, list, secure);
  return WriteRecordedPage('t', displayName, tmpl, out.c_str(), &ctx);
}
