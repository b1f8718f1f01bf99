// The built-in product API: the six operations over a tab-separated text
// database, bound by InitProdAPI when the store names no plug-in library.
// They live in their own namespace so that the program never exports the
// plug-in symbol names itself.
#pragma once

#include <cstdint>
#include <cstdio>
#include "leafpress/prodapi.h"
#include "product/prodinfo.h"

namespace builtin_reader {

/// The name line of the most recent PAPI_RetrieveFirstItem, whatever its
/// handle, of any length; every walk splits its records under it.
extern LineBuffer szNameLine;

/// Opens the database path for reading; the open file is the handle, null
/// when it cannot be opened. The other arguments are ignored.
void* PAPI_Initialization(const char* key, const char* db, const char* cfg, const char* apicfg,
                          const char* cartdir, void* r1, void* r2);
/// The record whose first field equals id ignoring case, with the names asked
/// for (each "NA" when the database lacks it) or all names; null when there is
/// none, the file is empty or memory runs out.
ProdAttr* PAPI_RetrieveInfo(void* handle, const char* key, const char* id, intptr_t flag, const char* db,
                            const char* cfg, const char* apicfg, const char* cartdir, const char** names,
                            void* r1, void* r2);
/// Frees every name and value up to the terminator, then the array; nothing
/// for a null record. Returns 1.
intptr_t PAPI_ReleaseInfo(void* handle, const char* key, const char* id, ProdAttr* record, void* r1,
                          void* r2);
/// Rewinds, reads the name line into szNameLine, sets the cookie to the
/// offset after it and returns the first record as PAPI_RetrieveNextItem
/// does; null for a null handle, an empty file or one without records.
ProdAttr* PAPI_RetrieveFirstItem(void* handle, const char* key, intptr_t flag, const char* db,
                                 const char* cfg, const char* apicfg, const char* cartdir, int32_t* cookie,
                                 const char** names, void* r1, void* r2);
/// Resumes at the cookie (when given), skips blank lines and returns the next
/// record split with its line end; the cookie then holds the offset after
/// it. Null at the end of the file (cookie unchanged) or when memory runs out.
ProdAttr* PAPI_RetrieveNextItem(void* handle, const char* key, intptr_t flag, const char* db, const char* cfg,
                                const char* apicfg, const char* cartdir, int32_t* cookie, const char** names,
                                void* r1, void* r2);
/// The record of a walk whose line starts at offset (as the list index finds it): reads the
/// name line into szNameLine as PAPI_RetrieveFirstItem does, without making record blocks
/// ready for a walk of the whole file, and resumes there as PAPI_RetrieveNextItem does, the
/// cookie then holding the offset after the record. Null as PAPI_RetrieveNextItem.
ProdAttr* RetrieveItemAt(void* handle, long offset, int32_t* cookie);
/// Closes a database opened by PAPI_Initialization and frees its read buffer.
void CloseDatabase(FILE* fp);
/// Closes the file. Returns 1, 0 for a null handle.
intptr_t PAPI_Cleanup(void* handle, const char* key, const char* db, const char* cfg, const char* apicfg,
                      const char* cartdir, void* r1, void* r2);
/// Forgets the size of the small database that walks were last asked about, which is known by
/// its stream: a later run of the same process may get another file's stream at that address.
void ForgetWalkedSizes();

}  // namespace builtin_reader
