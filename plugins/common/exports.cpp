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
  bool failed = false;  ///< the last call failed (PAPI_LastCallFailed)
};

/// Whether the last PAPI_Initialization failed (PAPI_LastCallFailed on a null handle).
bool initFailed = false;

ProdAttr* Walk(void* handle, long long after, int32_t* cookie, const char** names) {
  Handle* h = static_cast<Handle*>(handle);
  long long pos = 0;
  ProdAttr* record = lpdb::WalkAfter(h->table, after, names, &pos, &h->failed);
  if (record == nullptr) return nullptr;
  // The cookie holds 32 bits; a place beyond them could not bring the walk back,
  // and a walk that stopped there would look like the end of the table.
  if (pos > INT32_MAX) {
    std::fprintf(stderr, "%s: a line is stored beyond the place a walk can reach (%lld)\n", lpdb::kPluginName,
                 pos);
    lpdb::FreeRecord(record);
    h->failed = true;
    return nullptr;
  }
  h->next = pos;
  if (cookie != nullptr) *cookie = static_cast<int32_t>(pos);
  return record;
}

}  // namespace

lpdb::Backend* lpdb::BackendOf(void* handle) {
  return handle != nullptr ? static_cast<Handle*>(handle)->table : nullptr;
}

bool lpdb::ReportMissingTable(const char* plugin, const char* table) {
  if (std::strcmp(table, lpdb::kCategoryTable) == 0) return false;
  std::fprintf(stderr, "%s: the database has no table %s (see leafpress-import)\n", plugin, table);
  return true;
}

extern "C" {

EXPORT void* PAPI_Initialization(const char* key, const char* db, const char*, const char* apicfg,
                                 const char*, void*, void*) {
  initFailed = false;
  try {
    if (key == nullptr || std::strcmp(key, LEAFPRESS_CALLER_KEY) != 0) return nullptr;
    lpdb::Backend* table =
        lpdb::OpenBackend(db != nullptr ? db : "", apicfg != nullptr ? apicfg : "", &initFailed);
    if (table == nullptr) return nullptr;
    Handle* h = new Handle;
    h->table = table;
    return h;
  } catch (...) {
    initFailed = true;
    return nullptr;
  }
}

EXPORT ProdAttr* PAPI_RetrieveInfo(void* handle, const char*, const char* id, intptr_t, const char*,
                                   const char*, const char*, const char*, const char** names, void*, void*) {
  Handle* h = static_cast<Handle*>(handle);
  if (h == nullptr) return nullptr;
  h->failed = false;
  try {
    if (id == nullptr) return nullptr;
    // An empty key matches no line: the text reader reads to the end for it.
    if (id[0] == '\0') {
      h->next = INT32_MAX;
      return nullptr;
    }
    long long pos = INT32_MAX;
    ProdAttr* record = lpdb::LookUp(h->table, id, names, &pos, &h->failed);
    h->next = record != nullptr ? pos : INT32_MAX;
    return record;
  } catch (...) {
    h->failed = true;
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
  Handle* h = static_cast<Handle*>(handle);
  if (h == nullptr) return nullptr;
  h->failed = false;
  try {
    return Walk(handle, 0, cookie, names);
  } catch (...) {
    h->failed = true;
    return nullptr;
  }
}

EXPORT ProdAttr* PAPI_RetrieveNextItem(void* handle, const char*, intptr_t, const char*, const char*,
                                       const char*, const char*, int32_t* cookie, const char** names, void*,
                                       void*) {
  Handle* h = static_cast<Handle*>(handle);
  if (h == nullptr) return nullptr;
  h->failed = false;
  try {
    long long after = cookie != nullptr ? *cookie : h->next;
    return Walk(handle, after, cookie, names);
  } catch (...) {
    h->failed = true;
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

EXPORT intptr_t PAPI_RetrieveListPage(void* handle, const char*, intptr_t, const char*, const char*, const char*,
                                      const char*, const char* category, intptr_t offset, intptr_t limit,
                                      PAPI_TemplateListed_fn listed, void* listedArg, ProdAttr** records, void*,
                                      void*) {
  Handle* h = static_cast<Handle*>(handle);
  if (h == nullptr) return -1;
  h->failed = false;
  if (offset < 0 || limit < 0 || limit > 10000 || listed == nullptr || records == nullptr) return -1;
  try {
    return static_cast<intptr_t>(
        lpdb::ListPage(h->table, category != nullptr ? category : "", offset, limit, listed, listedArg, records,
                       &h->failed));
  } catch (...) {
    h->failed = true;
    return -1;
  }
}

EXPORT intptr_t PAPI_LastCallFailed(void* handle, const char*, void*, void*) {
  const Handle* h = static_cast<const Handle*>(handle);
  return (h != nullptr ? h->failed : initFailed) ? 1 : 0;
}

EXPORT intptr_t PAPI_BeginRun(const char* key, const char*, const char*, const char* apicfg, const char*,
                              void*, void*) {
  try {
    if (key == nullptr || std::strcmp(key, LEAFPRESS_CALLER_KEY) != 0) return 0;
    return lpdb::BeginRun(apicfg != nullptr ? apicfg : "") ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

EXPORT intptr_t PAPI_EndRun(const char* key, const char*, const char*, const char* apicfg, const char*, void*,
                            void*) {
  try {
    if (key == nullptr || std::strcmp(key, LEAFPRESS_CALLER_KEY) != 0) return 0;
    lpdb::EndRun(apicfg != nullptr ? apicfg : "");
  } catch (...) {
    // Nothing is left to give back.
  }
  return 1;
}

}  // extern "C"
