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
 *   A library may also export the ones below; leafpress looks each one up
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
 *   Two more, each on its own, tell a caller what changed in a database, so
 *   that it need not walk all of it:
 *
 *   PAPI_ChangesSince lists the keys of the records (SKUs on the product
 *   database's handle, category names on the category database's) that were
 *   added, changed or removed after a change mark that the caller kept from an
 *   earlier call, and gives the current mark. A mark is a short text that only
 *   the library reads; it grows with every committed change. Within a writing
 *   run the list and the mark agree with the state that the run reads. When the
 *   library cannot tell (the mark is not one of its own, from before the whole
 *   database was replaced, or older than the changes it keeps; the database
 *   keeps no changes), it says so and the caller reads every record instead.
 *
 *   PAPI_WaitForChange waits until a change of the database is committed, up
 *   to a time limit: a watch over the store waits on it beside the store's
 *   files and runs after each commit. It is called outside writing runs only,
 *   on a handle kept open for it.
 *
 *   The PostgreSQL plug-in offers both, over the change table that
 *   leafpress-import creates; the SQLite plug-in offers neither.
 *
 *   PAPI_RetrieveListPage gives the products of one list page at once: the
 *   records of a walk that a list filtered by a category passes, from a place
 *   among them, at most a number of them. A list page of a large database then
 *   costs what the page holds instead of a walk up to its first product (and,
 *   for a library, to the end). leafpress asks for them only where every
 *   record's place in the list follows from its category, and asks the
 *   library to confirm that its template display names do not change that;
 *   with -1 for an answer, or without the entry point, the list is walked.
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

/** The bytes a caller gives PAPI_ChangesSince for the mark it writes, NUL included. */
#define PAPI_CHANGE_MARK_SIZE 256

/** Called by PAPI_ChangesSince with ctx and each key, once per key. */
typedef void (*PAPI_ChangedKey_fn)(void* ctx, const char* key);
/** Optional. PAPI_ChangesSince(handle, key, since, mark, markSize, each, ctx,
 *  r1, r2): calls each(ctx, k) for the key k of every record of the handle's
 *  database that was added, changed or removed since the mark since, each key
 *  once (both keys of a record whose key changed), and writes the current mark into mark (markSize
 *  bytes, at least PAPI_CHANGE_MARK_SIZE), NUL-terminated. since "" is no mark
 *  yet: only the current mark is written. Returns 1 when the keys are the
 *  whole list; 0 when the library cannot tell (no key is given then, and mark
 *  is the current one, or "" when the database keeps no changes): the caller
 *  takes every record as changed; -1 when the database failed (said on
 *  standard error). Between PAPI_BeginRun and PAPI_EndRun, the keys and the
 *  mark are those of the run's state. Marks of one database grow: the changes
 *  since a later mark are among those since an earlier one. A mark given on
 *  either of a store's two handles serves both. */
typedef intptr_t (*PAPI_ChangesSince_fn)(void* handle, const char* key, const char* since, char* mark,
                                         intptr_t markSize, PAPI_ChangedKey_fn each, void* ctx, void* r1,
                                         void* r2);
/** Optional. PAPI_WaitForChange(handle, key, timeoutMs, r1, r2): waits up to
 *  timeoutMs milliseconds for a change of the handle's database (either of the
 *  store's two) to be committed by anyone. 1 when one was, or may have been
 *  (the connection was lost and made again meanwhile), 0 when the time ran
 *  out, -1 when the database failed (said on standard error; a later call may
 *  succeed). Not called between PAPI_BeginRun and PAPI_EndRun. */
typedef intptr_t (*PAPI_WaitForChange_fn)(void* handle, const char* key, intptr_t timeoutMs, void* r1,
                                          void* r2);
/** Tells whether the products that give the template display name name (null
 *  for those whose record has no "TILLVANETEMPLATE") are listed; arg is what
 *  leafpress passed beside it. Nonzero when they are. */
typedef int (*PAPI_TemplateListed_fn)(const char* name, void* arg);
/** Optional. PAPI_RetrieveListPage(handle, key, flag, db, cfg, apicfg, cartdir,
 *  category, offset, limit, listed, listedArg, records, r1, r2): the records
 *  that a walk from PAPI_RetrieveFirstItem on would return, in its order,
 *  less those that a list filtered by category leaves out, from the one at
 *  place offset (0 is the first) on, at most limit of them, into records[0]
 *  to records[limit - 1]; each belongs to leafpress as a kept record does,
 *  and may outlive the handle (leafpress frees it then, as said above).
 *  A list filtered by category (a non-empty text) passes the records whose
 *  first attribute named "TILLVANECATEGORY" (names ignoring case) has a value
 *  equal to category with ASCII letters compared ignoring case, and those
 *  without the attribute; a null or empty category passes every record.
 *  Returns the number of records given (fewer than limit at the end of the
 *  list, 0 past it), or -1 when the library cannot answer by place: then
 *  leafpress walks the list instead. It answers -1 unless listed, called with
 *  every template display name that some record of the database gives (and
 *  with null when some record gives none), said nonzero for each. A failure
 *  of the database answers -1 with PAPI_LastCallFailed nonzero. offset and
 *  limit are not negative; limit is at most 10,000. */
typedef intptr_t (*PAPI_RetrieveListPage_fn)(void* handle, const char* key, intptr_t flag, const char* db,
                                             const char* cfg, const char* apicfg, const char* cartdir,
                                             const char* category, intptr_t offset, intptr_t limit,
                                             PAPI_TemplateListed_fn listed, void* listedArg,
                                             ProdAttr** records, void* r1, void* r2);

#ifdef __cplusplus
}
#endif

#endif
