// The SKU list: every product with its template file and full record.
#pragma once

#include "leafpress/prodapi.h"

struct PG_TemplateSet;

/// One product of a SKU list. The node owns its strings and its record.
struct SkuListNode {
  char* sku;
  char* templateFile;
  ProdAttr* record;
  SkuListNode* next;
};

/// Template file of the template set's default product page, once resolved.
extern char szDefaultProdPageTmplt[256];

SkuListNode* BuildAllSkuList(const char* db, const char* cfg, const char* apicfg, const char* cartdir,
                             PG_TemplateSet* set, const char* category, const char* firstIndex, int limit);
/// 1, or 0 when memory runs out.
int CopySkuData(SkuListNode* named, SkuListNode* full);
/// 0, or -14 when the database cannot be opened.
int FindSkuData(SkuListNode* named, const char* db, const char* cfg, const char* apicfg, const char* cartdir,
                PG_TemplateSet* set);
/// Releases every node with its SKU, template file and record (strings freed with free()).
void FreeSkuList(SkuListNode* list);
