// What a database plug-in supplies to the six product API exports of
// common/exports.cpp, which keep the contract's rules in one place: the caller
// key, the position cookie, the look-up that moves a walk without cookie,
// releasing records and catching every exception at the C boundary.
#pragma once

#include "leafpress/prodapi.h"

namespace lpdb {

/// One open table of the plug-in's database; defined by each plug-in.
struct Backend;

/// Opens the table that serves the database path (categories for ".cdb").
/// Null, with the reason on standard error, when it cannot be opened; a
/// missing category table is no error and is not reported.
Backend* OpenBackend(const char* db, const char* apicfg);

/// The first record (in line order) whose key equals id ignoring ASCII case,
/// with its lp_pos in *pos; null when there is none.
ProdAttr* LookUp(Backend* table, const char* id, const char** names, long long* pos);

/// The walk's record after the line at lp_pos after, with its lp_pos in *pos;
/// null at the end of the table.
ProdAttr* WalkAfter(Backend* table, long long after, const char** names, long long* pos);

/// Says on standard error that the database lacks the table, unless it is the
/// category table: a store without categories has none, as it has no .cdb file.
void ReportMissingTable(const char* plugin, const char* table);

/// Closes the table; the database connection may stay for the next handle.
void CloseBackend(Backend* table);

}  // namespace lpdb
