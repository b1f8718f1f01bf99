// The kinds of pages: product, product list, site, shop home, search and cart program pages.
#pragma once

struct SkuListNode;
struct AttrPool;
struct PG_TemplateSet;

/// The product page of node: "p-<safe SKU>.html" in outDir from the node's template. 0, or the page
/// writer's result (a node without template is recorded with -15 and gives 0).
int GenerateSkuPage(SkuListNode* node, const char* storePath, const char* db, const char* cfg,
                    const char* apicfg, const char* cartdir, const char* outDir, PG_TemplateSet* set,
                    AttrPool* pool, SkuListNode* list);
/// The product list page of category from szTemplateFile, without output file (standard output on
/// demand). The page writer's result.
int GenerateProdListPage(const char* storePath, const char* db, const char* cfg, const char* apicfg,
                         const char* cartdir, const char* outDir, PG_TemplateSet* set, AttrPool* pool,
                         SkuListNode* list, const char* category);
/// The site page displayName, without category database, product, attribute pool or SKU list.
/// -13 when it does not resolve, otherwise the page writer's result.
int GenerateSitePage(const char* displayName, const char* storePath, const char* db, const char* cfg,
                     const char* apicfg, const char* cartdir, const char* outDir, PG_TemplateSet* set);
/// The shop home page selected by shopHome; sets szShopHomeName and szTemplateFile and, when
/// product or list pages are served on demand, records "PageGenShopHomeListTplt". -13, or the page
/// writer's result.
int GenerateShopHomePage(const char* shopHome, const char* storePath, const char* db, const char* cfg,
                         const char* apicfg, const char* cartdir, const char* outDir, PG_TemplateSet* set,
                         AttrPool* pool, SkuListNode* list);
/// The search page under the index page path. -9 without an index session, 0 when the set has no
/// usable search page, -13, or the page writer's result.
int GenerateSearchPage(const char* storePath, const char* db, const char* cfg, const char* apicfg,
                       const char* cartdir, const char* outDir, PG_TemplateSet* set, AttrPool* pool,
                       SkuListNode* list);
/// The cart program page displayName; records its location under the key of its display name
/// before it is written. -13, -1 memory, or the page writer's result.
int GenerateTillvanePage(const char* displayName, const char* storePath, const char* db, const char* cfg,
                         const char* apicfg, const char* cartdir, const char* outDir, PG_TemplateSet* set,
                         AttrPool* pool, SkuListNode* list);
/// The category database path: db with the text from its last '.' replaced by ".cdb".
void CategoryDbPath(const char* db, char* dst, int size);
