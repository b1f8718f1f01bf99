/* The product API contract: the six operations through which leafpress reads
 * the product database and the category database. A plug-in library named by
 * the store configuration key "ProductAPILibrary" exports these six C symbols;
 * without such a library leafpress uses its built-in tab-separated reader.
 *
 * Every argument is pointer-sized. "string" arguments are NUL-terminated. The
 * trailing reserved arguments are always null. Records are arrays of ProdAttr
 * ended by an entry whose name is null; the strings of a record and the array
 * itself must come from malloc, because leafpress keeps some records after
 * PAPI_Cleanup and frees them itself with free().
 *
 * The caller key passed as the key argument of every call is LEAFPRESS_CALLER_KEY.
 */
#ifndef LEAFPRESS_PRODAPI_H
#define LEAFPRESS_PRODAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The fixed key (four lowercase letters, four digits) that identifies
 *  leafpress to a product API library in every call. */
#define LEAFPRESS_CALLER_KEY "lfpr2026"

/** One attribute of a product or category record. */
typedef struct ProdAttr {
  char* name;
  char* value;
} ProdAttr;

/** A record: ProdAttr entries ended by one with a null name. */
typedef ProdAttr* ProdRecord;

/* The four product API parameters, in this order, follow the fixed arguments
 * of every operation except PAPI_ReleaseInfo: database path, store
 * configuration path, "ProductAPILibConfig" value, "ShoppingCartDirectory"
 * value. */

/** Opens the database; returns a handle, or null when it cannot be opened. */
typedef void* (*PAPI_Initialization_fn)(const char* key, const char* db, const char* cfg,
                                        const char* apicfg, const char* cartdir, void* r1, void* r2);
/** The record whose key field equals id (names: null-ended list, or null for all). */
typedef ProdAttr* (*PAPI_RetrieveInfo_fn)(void* handle, const char* key, const char* id, intptr_t flag,
                                          const char* db, const char* cfg, const char* apicfg,
                                          const char* cartdir, const char** names, void* r1, void* r2);
/** Frees a record (null is accepted). */
typedef intptr_t (*PAPI_ReleaseInfo_fn)(void* handle, const char* key, const char* id, ProdAttr* record,
                                        void* r1, void* r2);
/** First / next record of a walk; the cookie records where the walk stands. */
typedef ProdAttr* (*PAPI_RetrieveItem_fn)(void* handle, const char* key, intptr_t flag, const char* db,
                                          const char* cfg, const char* apicfg, const char* cartdir,
                                          int32_t* cookie, const char** names, void* r1, void* r2);
/** Closes the handle. */
typedef intptr_t (*PAPI_Cleanup_fn)(void* handle, const char* key, const char* db, const char* cfg,
                                    const char* apicfg, const char* cartdir, void* r1, void* r2);

#ifdef __cplusplus
}
#endif

#endif
