// The SKU list: every product with its template file and full record.
#pragma once

#include <string>
#include <vector>

#include "leafpress/prodapi.h"
#include "util/filelistnode.h"

struct PG_TemplateSet;

/// One product of a SKU list. The node, its strings and its record come from
/// malloc and are released together by FreeSkuList. The SKU's text is part of the node's
/// allocation (made by NewSkuListNode) and is not freed or replaced alone; so is the
/// template file's when templateInNode is set.
struct SkuListNode {
  char* sku;
  char* templateFile;
  ProdAttr* record;
  SkuListNode* next;
  bool templateInNode = false;
};

/// Whether record names a product: it has a "SKU" with a value. Records without one
/// are never listed.
bool HasSku(ProdAttr* record);

/// Template file of the template set's default product page, once resolved.
extern char szDefaultProdPageTmplt[256];

/// A new node with a copy of sku and nothing else (as for a SKU named on the
/// command line); null when memory runs out.
SkuListNode* NewSkuListNode(const char* sku);
/// A new node with copies of sku and templateFile (either may be null) in its allocation.
SkuListNode* NewSkuListNode(const char* sku, const char* templateFile);

/// A product that a list left out without a word: neither its "TILLVANETEMPLATE" (empty
/// when it has none) nor a default product page of the template set gives it a template.
struct LeftOutProduct {
  std::string sku;
  std::string templateName;
};

/// Walks the product database and lists, in database order, every product
/// with a SKU and a template: after skipping firstIndex qualifying products,
/// limited to the template set's MaxProdPerPage + 1 products when limit is set
/// (a shop home page with limit flag, and every on-demand page), and restricted
/// to the category (any case; products without one pass) when category is not
/// empty. Products whose template resolves to an empty name are reported in
/// errlist with -15; those whose template does not resolve at all go to leftOut, when
/// given. Returns the head of the list, null when no product qualifies or on failure.
SkuListNode* BuildAllSkuList(const char* db, const char* cfg, const char* apicfg, const char* cartdir,
                             PG_TemplateSet* set, const char* category, const char* firstIndex, int limit,
                             FileListNode** errlist, std::vector<LeftOutProduct>* leftOut = nullptr);
/// BuildAllSkuList limited as for an on-demand page, with the products past the first read
/// only when a walk through NextSkuNode reaches them (built-in reader, no verbose messages,
/// no list of the template set's length); the entries of products that are never reached are
/// not recorded in errlist. Freeing the list ends the reading.
SkuListNode* BuildSkuListAsNeeded(const char* db, const char* cfg, const char* apicfg, const char* cartdir,
                                  PG_TemplateSet* set, const char* category, const char* firstIndex,
                                  FileListNode** errlist);
/// Whether a list read as needed has products still unread.
bool SkuListReadAsNeeded();
/// The node after node, read from the database first when its list is read as needed.
SkuListNode* NextSkuNode(SkuListNode* node);
/// Gives each named node whose SKU is in full (case counts) a copy of that
/// node's template file and record. 1, or 0 when memory runs out.
int CopySkuData(SkuListNode* named, SkuListNode* full);
/// Looks each named SKU up in the product database and fills its record and
/// template; SKUs not found or without a template file go to errlist with -15
/// and stay in the list without a record. 0, or -14 when the database cannot
/// be opened.
int FindSkuData(SkuListNode* named, const char* db, const char* cfg, const char* apicfg, const char* cartdir,
                PG_TemplateSet* set, FileListNode** errlist);
/// Releases every node with its SKU, template file and record (strings freed with free()).
void FreeSkuList(SkuListNode* list);
