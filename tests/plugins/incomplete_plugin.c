/* A product API plug-in that exports five of the six operations: it has no
 * PAPI_RetrieveNextItem, so leafpress must refuse to bind it. Written in C to
 * keep the public header honest about being C. */
#include <stddef.h>
#include <stdint.h>

#include "leafpress/prodapi.h"

/* Default visibility keeps these functions in the dynamic symbol table even in a build that hides
   symbols, so a lookup by name finds all five and only the sixth is absent. */
#define EXPORT __attribute__((visibility("default")))

EXPORT void* PAPI_Initialization(const char* key, const char* db, const char* cfg, const char* apicfg,
                                 const char* cartdir, void* r1, void* r2) {
  (void)key, (void)cfg, (void)apicfg, (void)cartdir, (void)r1, (void)r2;
  /* The handle is the caller's own db string with const cast away, not an allocation. It is null
     when db is null and stays valid only as long as that string does. */
  return (void*)db;
}

EXPORT ProdAttr* PAPI_RetrieveInfo(void* handle, const char* key, const char* id, intptr_t flag,
                                   const char* db, const char* cfg, const char* apicfg, const char* cartdir,
                                   const char** names, void* r1, void* r2) {
  (void)handle, (void)key, (void)id, (void)flag, (void)db, (void)cfg, (void)apicfg, (void)cartdir;
  (void)names, (void)r1, (void)r2;
  /* No record is ever produced, so a caller has nothing to pass to PAPI_ReleaseInfo. */
  return NULL;
}

EXPORT intptr_t PAPI_ReleaseInfo(void* handle, const char* key, const char* id, ProdAttr* record, void* r1,
                                 void* r2) {
  (void)handle, (void)key, (void)id, (void)record, (void)r1, (void)r2;
  /* Reports success without freeing or reading the record. */
  return 1;
}

EXPORT ProdAttr* PAPI_RetrieveFirstItem(void* handle, const char* key, intptr_t flag, const char* db,
                                        const char* cfg, const char* apicfg, const char* cartdir,
                                        int32_t* cookie, const char** names, void* r1, void* r2) {
  (void)handle, (void)key, (void)flag, (void)db, (void)cfg, (void)apicfg, (void)cartdir;
  (void)cookie, (void)names, (void)r1, (void)r2;
  /* The cookie is left unwritten, unlike in a plug-in that can iterate. */
  return NULL;
}

EXPORT intptr_t PAPI_Cleanup(void* handle, const char* key, const char* db, const char* cfg,
                             const char* apicfg, const char* cartdir, void* r1, void* r2) {
  (void)handle, (void)key, (void)db, (void)cfg, (void)apicfg, (void)cartdir, (void)r1, (void)r2;
  /* The handle must not be freed here, because it points at memory the caller owns. */
  return 1;
}
