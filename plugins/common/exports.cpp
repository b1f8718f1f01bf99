// The six product API operations of a database plug-in, over the Backend its
// own source supplies. Compiled into each plug-in.
#include <climits>
#include <cstdio>
#include <cstring>

#include "common/backend.h"
#include "common/record.h"
#include "common/schema.h"

#define EXPORT __attribute__((visibility("default")))

namespace {

/// What PAPI_Initialization hands out.
struct Handle {
  lpdb::Backend* table;
  /// Where a walk without cookie goes on: after this lp_pos. As with the text
  /// reader's file position, a look-up moves it after the line it found, or
  /// to the end.
  long long next = 0;
};

ProdAttr* Walk(void* handle, long long after, int32_t* cookie, const char** names) {
  Handle* h = static_cast<Handle*>(handle);
  long long pos = 0;
  ProdAttr* record = lpdb::WalkAfter(h->table, after, names, &pos);
  if (record == nullptr) return nullptr;
  // The cookie holds 32 bits; a place beyond them could not bring the walk back.
  if (pos > INT32_MAX) {
    lpdb::FreeRecord(record);
    return nullptr;
  }
  h->next = pos;
  if (cookie != nullptr) *cookie = static_cast<int32_t>(pos);
  return record;
}

}  // namespace

void lpdb::ReportMissingTable(const char* plugin, const char* table) {
  if (std::strcmp(table, lpdb::kCategoryTable) == 0) return;
  std::fprintf(stderr, "%s: the database has no table %s (see leafpress-import)\n", plugin, table);
}

extern "C" {

EXPORT void* PAPI_Initialization(const char* key, const char* db, const char*, const char* apicfg,
                                 const char*, void*, void*) {
  try {
    if (key == nullptr || std::strcmp(key, LEAFPRESS_CALLER_KEY) != 0) return nullptr;
    lpdb::Backend* table = lpdb::OpenBackend(db != nullptr ? db : "", apicfg != nullptr ? apicfg : "");
    if (table == nullptr) return nullptr;
    Handle* h = new Handle;
    h->table = table;
    return h;
  } catch (...) {
    return nullptr;
  }
}

EXPORT ProdAttr* PAPI_RetrieveInfo(void* handle, const char*, const char* id, intptr_t, const char*,
                                   const char*, const char*, const char*, const char** names, void*, void*) {
  try {
    Handle* h = static_cast<Handle*>(handle);
    if (h == nullptr || id == nullptr) return nullptr;
    // An empty key matches no line: the text reader reads to the end for it.
    if (id[0] == '\0') {
      h->next = INT32_MAX;
      return nullptr;
    }
    long long pos = INT32_MAX;
    ProdAttr* record = lpdb::LookUp(h->table, id, names, &pos);
    h->next = record != nullptr ? pos : INT32_MAX;
    return record;
  } catch (...) {
    return nullptr;
  }
}

EXPORT intptr_t PAPI_ReleaseInfo(void*, const char*, const char*, ProdAttr* record, void*, void*) {
  lpdb::FreeRecord(record);
  return 1;
}

EXPORT ProdAttr* PAPI_RetrieveFirstItem(void* handle, const char*, intptr_t, const char*, const char*,
                                        const char*, const char*, int32_t* cookie, const char** names, void*,
                                        void*) {
  try {
    if (handle == nullptr) return nullptr;
    return Walk(handle, 0, cookie, names);
  } catch (...) {
    return nullptr;
  }
}

EXPORT ProdAttr* PAPI_RetrieveNextItem(void* handle, const char*, intptr_t, const char*, const char*,
                                       const char*, const char*, int32_t* cookie, const char** names, void*,
                                       void*) {
  try {
    if (handle == nullptr) return nullptr;
    long long after = cookie != nullptr ? *cookie : static_cast<Handle*>(handle)->next;
    return Walk(handle, after, cookie, names);
  } catch (...) {
    return nullptr;
  }
}

EXPORT intptr_t PAPI_Cleanup(void* handle, const char*, const char*, const char*, const char*, const char*,
                             void*, void*) {
  Handle* h = static_cast<Handle*>(handle);
  if (h == nullptr) return 0;
  try {
    lpdb::CloseBackend(h->table);
  } catch (...) {
    // Nothing is left to give back.
  }
  delete h;
  return 1;
}

}  // extern "C"
