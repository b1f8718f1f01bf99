// The kinds of pages: product, product list, site, shop home, search and cart
// program pages. Each takes the run it belongs to, from which it reads the
// store's paths, the template set and the attribute pool, and into whose lists
// it records.
#pragma once

#include <string>

#include "engine/pagerun.h"

struct SkuListNode;

/// The product page of node: "p-<safe SKU>.html" in the output directory from the node's
/// template. 0, or the page writer's result (a node without template is recorded with -15
/// and gives 0). list is the SKU list that product list blocks walk.
int GenerateSkuPage(PageRun& run, SkuListNode* node, SkuListNode* list);
/// The same, into file, which is ProductPageFile(run, node) worked out before.
int GenerateSkuPage(PageRun& run, SkuListNode* node, SkuListNode* list, const std::string& file);
/// The page file that GenerateSkuPage writes for node (the first one, for a paged list).
std::string ProductPageFile(const PageRun& run, const SkuListNode* node);
/// The same for the product sku.
std::string ProductPageFile(const PageRun& run, const char* sku);
/// The product list page of category from szTemplateFile, without output file (standard output on
/// demand). The page writer's result.
int GenerateProdListPage(PageRun& run, SkuListNode* list, const char* category);
/// The site page displayName, without category database, product, attribute pool or SKU list.
/// -13 when it does not resolve, otherwise the page writer's result.
int GenerateSitePage(PageRun& run, const char* displayName);
/// The shop home page selected by shopHome; sets szShopHomeName and szTemplateFile and, when
/// product or list pages are served on demand, records "PageGenShopHomeListTplt". -13, or the page
/// writer's result.
int GenerateShopHomePage(PageRun& run, const char* shopHome, SkuListNode* list);
/// The search page under the index page path. -9 without an index session, 0 when the set has no
/// usable search page, -13, or the page writer's result.
int GenerateSearchPage(PageRun& run, SkuListNode* list);
/// The cart program page displayName; records its location under the key of its display name
/// before it is written. -13, -1 memory, or the page writer's result.
int GenerateTillvanePage(PageRun& run, const char* displayName, SkuListNode* list);
/// The category database path: db with its extension (a '.' in the file's own name on)
/// replaced by ".cdb".
void CategoryDbPath(const char* db, char* dst, int size);
/// With the built-in reader, brings the look-up indexes of the product and category databases
/// up to date (a writing run's work: a page on demand only reads them).
void RefreshLookUpIndexes(const PageRun& run);
