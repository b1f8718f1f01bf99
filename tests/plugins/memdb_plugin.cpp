// A complete product API plug-in that serves three products from memory.
// Every record also carries the database path and the library configuration
// it was asked with (DATABASE, LIBCONFIG), so that a test sees the parameters
// arrive in their places. Initialization refuses any caller key but
// leafpress's own. memdb_OpenHandles tells a test how many handles are open.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "leafpress/prodapi.h"

#define EXPORT __attribute__((visibility("default")))

namespace {

struct Product {
  const char* sku;
  const char* name;
  const char* category;
};

const Product kProducts[] = {
    {"M1", "Mug", "Kitchen"},
    {"M2", "Bowl", "Kitchen"},
    {"T1", "Towel", "Bath"},
};
const int kProductCount = sizeof kProducts / sizeof kProducts[0];

int openHandles = 0;

bool SameIgnoringCase(const char* a, const char* b) {
  return strcasecmp(a, b) == 0;
}

const char* Field(const Product& p, const char* name, const char* db, const char* apicfg) {
  if (SameIgnoringCase(name, "SKU")) return p.sku;
  if (SameIgnoringCase(name, "NAME")) return p.name;
  if (SameIgnoringCase(name, "TILLVANECATEGORY")) return p.category;
  if (SameIgnoringCase(name, "DATABASE")) return db;
  if (SameIgnoringCase(name, "LIBCONFIG")) return apicfg;
  return "NA";
}

// A malloc'd record with the names asked for, or all five.
ProdAttr* MakeRecord(const Product& p, const char* db, const char* apicfg, const char** names) {
  static const char* const kAll[] = {"SKU", "NAME", "TILLVANECATEGORY", "DATABASE", "LIBCONFIG", nullptr};
  const char* const* wanted = names != nullptr ? names : kAll;
  int count = 0;
  while (wanted[count] != nullptr) ++count;
  ProdAttr* record = static_cast<ProdAttr*>(std::calloc(count + 1, sizeof(ProdAttr)));
  if (record == nullptr) return nullptr;
  for (int i = 0; i < count; ++i) {
    record[i].name = strdup(wanted[i]);
    record[i].value = strdup(Field(p, wanted[i], db != nullptr ? db : "", apicfg != nullptr ? apicfg : ""));
  }
  return record;
}

}  // namespace

extern "C" {

EXPORT int memdb_OpenHandles(void) {
  return openHandles;
}

EXPORT void* PAPI_Initialization(const char* key, const char* db, const char*, const char*, const char*,
                                 void*, void*) {
  if (key == nullptr || std::strcmp(key, LEAFPRESS_CALLER_KEY) != 0 || db == nullptr) return nullptr;
  ++openHandles;
  return std::malloc(1);
}

EXPORT ProdAttr* PAPI_RetrieveInfo(void* handle, const char*, const char* id, intptr_t, const char* db,
                                   const char*, const char* apicfg, const char*, const char** names, void*,
                                   void*) {
  if (handle == nullptr || id == nullptr) return nullptr;
  for (const Product& p : kProducts) {
    if (SameIgnoringCase(p.sku, id)) return MakeRecord(p, db, apicfg, names);
  }
  return nullptr;
}

EXPORT intptr_t PAPI_ReleaseInfo(void*, const char*, const char*, ProdAttr* record, void*, void*) {
  if (record == nullptr) return 1;
  for (ProdAttr* a = record; a->name != nullptr; ++a) {
    std::free(a->name);
    std::free(a->value);
  }
  std::free(record);
  return 1;
}

// The cookie holds the index of the next product.
EXPORT ProdAttr* PAPI_RetrieveNextItem(void* handle, const char*, intptr_t, const char* db, const char*,
                                       const char* apicfg, const char*, int32_t* cookie, const char** names,
                                       void*, void*) {
  if (handle == nullptr || cookie == nullptr || *cookie < 0 || *cookie >= kProductCount) return nullptr;
  ProdAttr* record = MakeRecord(kProducts[*cookie], db, apicfg, names);
  if (record != nullptr) ++*cookie;
  return record;
}

EXPORT ProdAttr* PAPI_RetrieveFirstItem(void* handle, const char* key, intptr_t flag, const char* db,
                                        const char* cfg, const char* apicfg, const char* cartdir,
                                        int32_t* cookie, const char** names, void* r1, void* r2) {
  int32_t start = 0;
  if (cookie == nullptr) cookie = &start;
  *cookie = 0;
  return PAPI_RetrieveNextItem(handle, key, flag, db, cfg, apicfg, cartdir, cookie, names, r1, r2);
}

EXPORT intptr_t PAPI_Cleanup(void* handle, const char*, const char*, const char*, const char*, const char*,
                             void*, void*) {
  if (handle == nullptr) return 0;
  --openHandles;
  std::free(handle);
  return 1;
}

}  // extern "C"
