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
#include "driver/runsettings.h"
#include "engine/tagtext.h"
#include "engine/scanner.h"
#include "index/idxapi.h"
#include "pages/pagewriter.h"
#include "product/dbaccess.h"
#include "product/skulist.h"
#include "templateset/pgtpltset.h"
#include "util/strfuncs.h"

namespace {

/// The category database of one page, opened when the store has one and closed after the page.
struct CategoryDb {
  char path[256];
  void* handle = nullptr;
  const char* cfg;
  const char* apicfg;
  const char* cartdir;
  CategoryDb(const char* db, const char* cfgPath, const char* apiConfig, const char* cartDir)
      : cfg(cfgPath), apicfg(apiConfig), cartdir(cartDir) {
    CategoryDbPath(db, path, sizeof path);
    if (pdbInit != nullptr) handle = pdbInit(LEAFPRESS_CALLER_KEY, path, cfg, apicfg, cartdir, nullptr, nullptr);
  }
  ~CategoryDb() {
    if (handle != nullptr) pdbCleanup(handle, LEAFPRESS_CALLER_KEY, path, cfg, apicfg, cartdir, nullptr, nullptr);
  }
  CategoryDb(const CategoryDb&) = delete;
  CategoryDb& operator=(const CategoryDb&) = delete;
};

// The output file of a template set page: the output directory and the
// entry's output name without a leading separator.
std::string OutputFile(const char* outDir, const char* name) {
  return outDir + tagtext::WithoutLead(name);
}

PageContext Context(const CategoryDb* db, const char* storePath, const char* cfg, const char* outDir,
                    AttrPool* pool, SkuListNode* list, PG_TemplateSet* set, int secure) {
  PageContext ctx{};
  if (db != nullptr) {
    ctx.catdb = db->handle;
    ctx.dbPath = db->path;
    ctx.apiConfig = db->apicfg;
    ctx.cartDir = db->cartdir;
  }
  ctx.configPath = cfg;
  ctx.outDir = outDir;
  ctx.storePath = storePath;
  ctx.attrPool = pool;
  ctx.skuList = list;
  ctx.tpltSet = set;
  ctx.secure = secure;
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
  return -13;
}

// Records one item in the store configuration through a one-item list.
void RecordInStoreConfig(const char* cfg, const char* key, const char* value) {
  CIL_List* list = CIL_CreateList();
  if (list == nullptr) return;
  if (CIL_AddItem(list, key, value)) SetConfigItems(cfg, list);
  CIL_FreeList(list);
}

}  // namespace

void CategoryDbPath(const char* db, char* dst, int size) {
  std::string path(db != nullptr ? db : "");
  size_t dot = path.rfind('.');
  const char* sep = strrchr_dirslash(path.c_str());
  size_t sepPos = sep != nullptr ? static_cast<size_t>(sep - path.c_str()) : std::string::npos;
  // Only a '.' in the file's own name starts its extension.
  if (dot != std::string::npos && (sepPos == std::string::npos || dot > sepPos)) path.resize(dot);
  path += ".cdb";
  std::snprintf(dst, static_cast<size_t>(size), "%s", path.c_str());
}

int GenerateSkuPage(SkuListNode* node, const char* storePath, const char* db, const char* cfg, const char* apicfg,
                    const char* cartdir, const char* outDir, PG_TemplateSet* set, AttrPool* pool, SkuListNode* list) {
  CategoryDb catdb(db, cfg, apicfg, cartdir);
  char name[256];
  GetSafeFileName(node->sku, name, sizeof name, "p-", ".html");
  std::string out = std::string(outDir) + name;
  PageContext ctx = Context(&catdb, storePath, cfg, outDir, pool, list, set, 0);
  ctx.product = node;
  return GenerateHtmlPage(node->templateFile, out.c_str(), &ctx);
}

int GenerateProdListPage(const char* storePath, const char* db, const char* cfg, const char* apicfg,
                         const char* cartdir, const char* outDir, PG_TemplateSet* set, AttrPool* pool,
                         SkuListNode* list, const char* category) {
  CategoryDb catdb(db, cfg, apicfg, cartdir);
  PageContext ctx = Context(&catdb, storePath, cfg, outDir, pool, list, set, 0);
  ctx.category = category;
  return GenerateHtmlPage(szTemplateFile, nullptr, &ctx);
}

int GenerateSitePage(const char* displayName, const char* storePath, const char*, const char* cfg, const char*,
                     const char*, const char* outDir, PG_TemplateSet* set) {
  char tmpl[256];
  char outName[256];
  if (!PG_TpltGetTemplateFile(set, displayName, tmpl, sizeof tmpl, PGK_SITEPAGE) ||
      !PG_TpltGetOutputFile(set, displayName, outName, sizeof outName, PGK_SITEPAGE)) {
    return Unresolved();
  }
  int secure = RegisterIfSecure(set, displayName, PGK_SITEPAGE, outName);
  std::string out = OutputFile(outDir, outName);
  PageContext ctx = Context(nullptr, storePath, cfg, outDir, nullptr, nullptr, set, secure);
  return GenerateHtmlPage(tmpl, out.c_str(), &ctx);
}

int GenerateShopHomePage(const char* shopHome, const char* storePath, const char* db, const char* cfg,
                         const char* apicfg, const char* cartdir, const char* outDir, PG_TemplateSet* set,
                         AttrPool* pool, SkuListNode* list) {
  char displayName[2048];
  char outName[256];
  char tmpl[256];
  if (!PG_TpltGetDisplayName(set, shopHome, displayName, sizeof displayName, PGK_SHOPHOMEPAGE) ||
      !PG_TpltGetOutputFile(set, displayName, outName, sizeof outName, PGK_SHOPHOMEPAGE)) {
    return Unresolved();
  }
  int secure = RegisterIfSecure(set, displayName, PGK_SHOPHOMEPAGE, outName);
  std::snprintf(szShopHomeName, sizeof szShopHomeName, "%s", outName);
  std::string out = OutputFile(outDir, outName);
  if (!PG_TpltGetTemplateFile(set, displayName, tmpl, sizeof tmpl, PGK_SHOPHOMEPAGE)) return Unresolved();
  std::snprintf(szTemplateFile, sizeof szTemplateFile, "%s", tmpl);
  // On-demand list pages are made from the shop home template.
  if (dynamic & (DYN_PRODUCT_PAGES | DYN_LIST_PAGES)) RecordInStoreConfig(cfg, "PageGenShopHomeListTplt", tmpl);
  CategoryDb catdb(db, cfg, apicfg, cartdir);
  PageContext ctx = Context(&catdb, storePath, cfg, outDir, pool, list, set, secure);
  return GenerateHtmlPage(tmpl, out.c_str(), &ctx);
}

int GenerateSearchPage(const char* storePath, const char* db, const char* cfg, const char* apicfg,
                       const char* cartdir, const char* outDir, PG_TemplateSet* set, AttrPool* pool,
                       SkuListNode* list) {
  const char* indexPage = GetIndexHtmlOut();
  if (indexPage == nullptr) {
    vprint("Index library not initialized, store not indexed\n");
    return -9;
  }
  char displayName[2048];
  if (!PG_TpltGetDisplayName(set, "SearchPage", displayName, sizeof displayName, PGK_SEARCHPAGE)) {
    vprint("No search template specified, store not indexed\n");
    return 0;
  }
  int secure = RegisterIfSecure(set, displayName, PGK_SEARCHPAGE, indexPage);

  // The index page path is below the HTML root; the output directory already
  // holds the store's part of it.
  std::string out(outDir);
  size_t aliasLen = std::strlen(szHtmlAlias);
  const char* relStore = szHtmlPath;
  if (std::strncmp(szHtmlPath, szHtmlAlias, aliasLen) == 0) relStore = szHtmlPath + aliasLen;
  size_t relLen = std::strlen(relStore);
  if (IsPathSep(indexPage[0]) && out.size() >= relLen &&
      out.compare(out.size() - relLen, relLen, relStore) == 0) {
    out.resize(out.size() - relLen);
  }
  out += indexPage;
  if (const char* sep = strrchr_dirslash(out.c_str())) {
    tv_mkdir(out.substr(0, static_cast<size_t>(sep - out.c_str())).c_str(), 0755);
  }

  char tmpl[256];
  if (!PG_TpltGetTemplateFile(set, displayName, tmpl, sizeof tmpl, PGK_SEARCHPAGE)) return Unresolved();
  if (tmpl[0] == '\0') {
    vprint("No search template specified, store not indexed\n");
    return 0;
  }
  CategoryDb catdb(db, cfg, apicfg, cartdir);
  PageContext ctx = Context(&catdb, storePath, cfg, outDir, pool, list, set, secure);
  return GenerateHtmlPage(tmpl, out.c_str(), &ctx);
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

int GenerateTillvanePage(const char* displayName, const char* storePath, const char* db, const char* cfg,
                         const char* apicfg, const char* cartdir, const char* outDir, PG_TemplateSet* set,
                         AttrPool* pool, SkuListNode* list) {
  char outName[256];
  if (!PG_TpltGetOutputFile(set, displayName, outName, sizeof outName, PGK_TILLVANEPAGE)) return Unresolved();
  int secure = RegisterIfSecure(set, displayName, PGK_TILLVANEPAGE, outName);

  // Where the cart program finds the page: the order form on the secure server.
  std::string location = szHtmlPath;
  if (strcasecmp(displayName, "Take Order") == 0) {
    std::string secureStore = tagtext::ConfigValue(cfg, "SecureStoreDir", 256, 1);
    if (!secureStore.empty()) location = tagtext::SlashEnded(secureStore);
  }
  location += tagtext::WithoutLead(outName);

  CIL_List* items = CIL_CreateList();
  if (items == nullptr) {
    vprint("Out of memory\n");
    return -1;
  }
  for (const CartPageKey& k : kCartPageKeys) {
    if (strcasecmp(displayName, k.displayName) == 0) CIL_AddItem(items, k.key, location.c_str());
  }
  if (!CIL_IsListEmpty(items)) SetConfigItems(cfg, items);
  CIL_FreeList(items);

  std::string out = OutputFile(outDir, outName);
  char tmpl[256];
  if (!PG_TpltGetTemplateFile(set, displayName, tmpl, sizeof tmpl, PGK_TILLVANEPAGE)) return Unresolved();
  CategoryDb catdb(db, cfg, apicfg, cartdir);
  PageContext ctx = Context(&catdb, storePath, cfg, outDir, pool, list, set, secure);
  return GenerateHtmlPage(tmpl, out.c_str(), &ctx);
}
