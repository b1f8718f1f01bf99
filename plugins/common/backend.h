// What a database plug-in supplies to the product API exports of
// common/exports.cpp, which keep the contract's rules in one place: the caller
// key, the position cookie, the look-up that moves a walk without cookie,
// releasing records, telling failures from answers and catching every
// exception at the C boundary.
//
// A call that fails because the database failed (not because there is no such
// record or table) sets *failed, after saying why on standard error without a
// password; *failed is left alone otherwise.
#pragma once

#include "leafpress/prodapi.h"

namespace lpdb {

/// One open table of the plug-in's database; defined by each plug-in.
struct Backend;

/// The plug-in's name at the head of its messages; defined by each plug-in.
extern const char* const kPluginName;

/// Opens the table that serves the database path (categories for ".cdb").
/// Null, with the reason on standard error, when it cannot be opened; a
/// missing category table is an answer, not a failure, and is not reported.
Backend* OpenBackend(const char* db, const char* apicfg, bool* failed);

/// The first record (in line order) whose key equals id ignoring ASCII case,
/// with its lp_pos in *pos; null when there is none.
ProdAttr* LookUp(Backend* table, const char* id, const char** names, long long* pos, bool* failed);

/// The walk's record after the line at lp_pos after, with its lp_pos in *pos;
/// null at the end of the table.
ProdAttr* WalkAfter(Backend* table, long long after, const char** names, long long* pos, bool* failed);

/// PAPI_RetrieveListPage over the table through its list places (common/listplace.h): the
/// number of records put into records, or -1 when the places cannot answer: the table has
/// none (an older import, the category table), they are stale, or listed refuses one of the
/// template display names.
long long ListPage(Backend* table, const char* category, long long offset, long long limit,
                   PAPI_TemplateListed_fn listed, void* listedArg, ProdAttr** records, bool* failed);

/// Says on standard error that the database lacks the table, unless it is the
/// category table: a store without categories has none, as it has no .cdb file.
/// True when that is a failure (the product table).
bool ReportMissingTable(const char* plugin, const char* table);

/// The table of a handle that PAPI_Initialization gave; null for a null handle.
Backend* BackendOf(void* handle);

/// Closes the table; the database connection may stay for the next handle.
void CloseBackend(Backend* table);

/// PAPI_BeginRun for the database apicfg names: from here to EndRun this process
/// and those it forks read one state of it. False when the database failed.
bool BeginRun(const char* apicfg);
/// PAPI_EndRun: the state of BeginRun is let go.
void EndRun(const char* apicfg);

}  // namespace lpdb
