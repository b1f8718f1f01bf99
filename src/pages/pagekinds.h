// The kinds of pages: product, product list, site, shop home, search and cart program pages.
#pragma once

struct SkuListNode;
struct AttrPool;
struct PG_TemplateSet;

int GenerateSkuPage(SkuListNode* node, const char* storePath, const char* db, const char* cfg,
                    const char* apicfg, const char* cartdir, const char* outDir, PG_TemplateSet* set,
                    AttrPool* pool, SkuListNode* list);
int GenerateProdListPage(const char* storePath, const char* db, const char* cfg, const char* apicfg,
                         const char* cartdir, const char* outDir, PG_TemplateSet* set, AttrPool* pool,
                         SkuListNode* list, const char* category);
int GenerateSitePage(const char* displayName, const char* storePath, const char* db, const char* cfg,
                     const char* apicfg, const char* cartdir, const char* outDir, PG_TemplateSet* set);
int GenerateShopHomePage(const char* shopHome, const char* storePath, const char* db, const char* cfg,
                         const char* apicfg, const char* cartdir, const char* outDir, PG_TemplateSet* set,
                         AttrPool* pool, SkuListNode* list);
int GenerateSearchPage(const char* storePath, const char* db, const char* cfg, const char* apicfg,
                       const char* cartdir, const char* outDir, PG_TemplateSet* set, AttrPool* pool,
                       SkuListNode* list);
int GenerateTillvanePage(const char* displayName, const char* storePath, const char* db, const char* cfg,
                         const char* apicfg, const char* cartdir, const char* outDir, PG_TemplateSet* set,
                         AttrPool* pool, SkuListNode* list);
/// The category database path: db with the text from its last '.' replaced by ".cdb".
void CategoryDbPath(const char* db, char* dst, int size);
