/* The product API contract: the six operations through which leafpress reads
 * the product database and the category database.
 *
 * A store may name a plug-in shared library with the store configuration key
 * "ProductAPILibrary". leafpress loads it with dlopen and looks up six C
 * symbols: PAPI_Initialization, PAPI_RetrieveInfo, PAPI_ReleaseInfo,
 * PAPI_RetrieveFirstItem, PAPI_RetrieveNextItem and PAPI_Cleanup, with the
 * types given below (declare them extern "C" when writing C++). A library that
 * lacks any one of the six is refused and the run ends; there is no fallback.
 * Without a library leafpress uses its built-in reader of tab-separated text
 * files, which is the reference for everything said here.
 *
 * Arguments
 *   Every argument is pointer-sized; strings are NUL-terminated. The trailing
 *   reserved arguments r1, r2 are always null. "flag" is always 1. After the
 *   fixed arguments, every operation except PAPI_ReleaseInfo receives the four
 *   product API parameters, in this order:
 *     db       the database path: the store's "ProductDatabase" value for the
 *              product database, or that path with the extension ".cdb" for the
 *              category database;
 *     cfg      the path of the store configuration file in use;
 *     apicfg   the store's "ProductAPILibConfig" value (empty when not set),
 *              free for the library's own use;
 *     cartdir  the store's "ShoppingCartDirectory" value.
 *
 * Caller key
 *   The "key" argument of every call is LEAFPRESS_CALLER_KEY, the same for both
 *   databases and for the whole run. A library may use it to check that it is
 *   called by leafpress (for instance by refusing a handle to any other key).
 *
 * Records
 *   A record is an array of ProdAttr ended by an entry whose name is null.
 *   Attribute names are matched by leafpress without regard to case. The value
 *   "NA" (any case) means the product does not have the attribute. Names with a
 *   fixed meaning: "SKU" (the product's key), "TILLVANETEMPLATE" (display name
 *   of the product's page template), "TILLVANECATEGORY" (the product's category;
 *   also in category records), "TILLVANEATTRIBUTES" (selectable options).
 *   A category record is looked up by the category name.
 *
 * Ownership
 *   A record returned by the library belongs to leafpress. Records it does not
 *   keep it hands back with PAPI_ReleaseInfo. Records it keeps outlive
 *   PAPI_Cleanup of the handle that produced them and, eventually, leafpress
 *   frees every name and value string and then the array with free(). So the
 *   array and its strings must come from malloc (the process's standard
 *   allocator, not a private heap of the library), and a record must not
 *   refer to its handle.
 *
 * Calling order on one handle
 *   PAPI_Initialization; then a walk (PAPI_RetrieveFirstItem, then
 *   PAPI_RetrieveNextItem until null or until leafpress stops), look-ups with
 *   PAPI_RetrieveInfo, or both interleaved: leafpress walks the category
 *   database while it looks category fields up on the same handle, so a walk
 *   must resume from its cookie whatever look-ups happened in between; finally
 *   PAPI_Cleanup. A null handle from PAPI_Initialization gets no further call.
 *   leafpress is single-threaded.
 *
 * Optional operations
 *   A library may also export the three below; leafpress looks each one up
 *   with dlsym and does without it when it is absent, so a library written
 *   for the six alone works as before.
 *
 *   PAPI_LastCallFailed tells a failure from an answer. A null from the six
 *   means "no such record", "no further record" or "no such database"; when
 *   the database failed instead (the server went away and did not come back,
 *   a statement was refused, the file cannot be read), the library says why
 *   on standard error (never with a password) and answers nonzero here. Then
 *   leafpress ends the run with -6: the page being written is not put in
 *   place, no further page is written, no old file is removed, and no call
 *   but PAPI_ReleaseInfo, PAPI_Cleanup and PAPI_EndRun reaches the library
 *   any more.
 *   Without the entry point every null is an answer. A library that
 *   reconnects does so a bounded number of times, with pauses, before it
 *   fails a call.
 *
 *   PAPI_BeginRun and PAPI_EndRun enclose a writing run (pages on demand do
 *   not call them): PAPI_BeginRun comes before the run's pages make their
 *   first call, while no handle is open, and PAPI_EndRun after their last
 *   one, when no handle is open either. Between the two, the library answers
 *   from one state of its database, so that a change committed during the
 *   run shows in all of its pages or in none. That holds also in the
 *   processes that leafpress forks meanwhile (the page workers of
 *   "PageGenJobs"): they inherit the library's memory, not its use of a
 *   connection, and make their own calls on handles they open themselves.
 *
 * What a library may keep
 *   One instance of the library serves one process, single-threaded. Across
 *   the handles of a run, and across the requests that one process answers
 *   (a FastCGI worker of leafpress answers request after request, each a run
 *   of its own, with the library loaded from its first request to the
 *   worker's end), the library may keep what costs a round trip to make:
 *   connections or open files, prepared statements, the layout of its
 *   tables. It keeps nothing that answers a call (no records, no results of
 *   look-ups), since the database may change between two requests and the
 *   next call must see it; what it keeps it checks before use: a connection
 *   that went away is made again (a bounded number of times, with pauses,
 *   before the call fails), a file replaced since it was opened (another
 *   inode) is opened anew once no handle on it is open. A failure that
 *   PAPI_LastCallFailed reported ends that run only: the next run (request)
 *   of the process calls the library again.
 *   A process that leafpress forks (the page workers of "PageGenJobs") owns
 *   none of the parent's sessions: a library that finds itself in another
 *   process than the one that opened a connection or a file lets the
 *   inherited one go untouched (neither used nor closed, as it is still the
 *   parent's) and opens its own. FastCGI workers load the library each in
 *   its own process after they are forked, so they share nothing.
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

/** One attribute of a product or category record; both strings belong to the
 *  record. */
typedef struct ProdAttr {
  char* name;
  char* value;
} ProdAttr;

/** A record: ProdAttr entries ended by one with a null name. */
typedef ProdAttr* ProdRecord;

/** PAPI_Initialization(key, db, cfg, apicfg, cartdir, r1, r2): opens the
 *  database; returns an opaque handle passed back to the other five, or null
 *  when the database cannot be opened. */
typedef void* (*PAPI_Initialization_fn)(const char* key, const char* db, const char* cfg, const char* apicfg,
                                        const char* cartdir, void* r1, void* r2);
/** PAPI_RetrieveInfo(handle, key, id, flag, db, cfg, apicfg, cartdir, names,
 *  r1, r2): the record whose key field equals id (the SKU, or the category
 *  name), or null when there is none. names is null for all attributes, or a
 *  null-ended list: the record then holds exactly those names, in that order,
 *  each with its value or "NA". */
typedef ProdAttr* (*PAPI_RetrieveInfo_fn)(void* handle, const char* key, const char* id, intptr_t flag,
                                          const char* db, const char* cfg, const char* apicfg,
                                          const char* cartdir, const char** names, void* r1, void* r2);
/** PAPI_ReleaseInfo(handle, key, id, record, r1, r2): frees a record and its
 *  strings. id is the record's key, or an empty string where leafpress has not
 *  looked it up. A null record must be accepted. The result is not used. */
typedef intptr_t (*PAPI_ReleaseInfo_fn)(void* handle, const char* key, const char* id, ProdAttr* record,
                                        void* r1, void* r2);
/** PAPI_RetrieveFirstItem and PAPI_RetrieveNextItem(handle, key, flag, db,
 *  cfg, apicfg, cartdir, cookie, names, r1, r2): the first record of the
 *  database, or the one after the record the cookie designates; null when
 *  there is none (or the database cannot be read). The cookie is a 32-bit
 *  value owned by leafpress that the library writes after each record it
 *  returns and reads back on the next call; leafpress never interprets it.
 *  The cookie pointer may be null. names is null in every call leafpress
 *  makes. */
typedef ProdAttr* (*PAPI_RetrieveItem_fn)(void* handle, const char* key, intptr_t flag, const char* db,
                                          const char* cfg, const char* apicfg, const char* cartdir,
                                          int32_t* cookie, const char** names, void* r1, void* r2);
/** PAPI_Cleanup(handle, key, db, cfg, apicfg, cartdir, r1, r2): closes the
 *  handle. The result is not used. */
typedef intptr_t (*PAPI_Cleanup_fn)(void* handle, const char* key, const char* db, const char* cfg,
                                    const char* apicfg, const char* cartdir, void* r1, void* r2);

/** Optional. PAPI_LastCallFailed(handle, key, r1, r2): nonzero when the last
 *  call on handle returned null because the database failed; with a null
 *  handle, when the last PAPI_Initialization did. 0 when that null was an
 *  answer (a missing category table is one: a store without categories). */
typedef intptr_t (*PAPI_LastCallFailed_fn)(void* handle, const char* key, void* r1, void* r2);
/** Optional, both or neither. PAPI_BeginRun(key, db, cfg, apicfg, cartdir,
 *  r1, r2) and PAPI_EndRun with the same arguments (db is the product
 *  database's path): the writing run between them reads one state of the
 *  database. PAPI_BeginRun returns 1, or 0 when the database failed (said on
 *  standard error; the run ends with -6). PAPI_EndRun's result is not used. */
typedef intptr_t (*PAPI_RunScope_fn)(const char* key, const char* db, const char* cfg, const char* apicfg,
                                     const char* cartdir, void* r1, void* r2);

#ifdef __cplusplus
}
#endif

#endif
