// Product records built from database rows, shared by the database plug-ins.
// A row is what the importer stored for one line of a tab-separated database:
// the values of its columns (null for a column the line did not reach) and the
// line's tail. The records come out exactly as the built-in reader makes them
// from the original line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "leafpress/prodapi.h"

namespace lpdb {

/// The most attributes a record holds, as with the built-in reader.
constexpr int kMaxAttrs = 99;
/// The value of an attribute the product does not have.
constexpr const char* kAbsent = "NA";

/// One attribute column of a stored table: the attribute name as the name line
/// gave it, and the SQL column that holds its values.
struct Column {
  std::string attr;
  std::string col;
};

/// One stored row: values[i] is column i's text, null for SQL NULL; tail is the
/// text the line had after its last stored field (null when not recorded).
struct Row {
  const std::vector<const char*>& values;
  const char* tail;
};

/// How many empty fields a walk over the original line found after its last
/// stored field: its trailing separators up to and including the line end,
/// less the one that ended that field.
int WalkExtras(const char* tail);

/// The malloc'ed record of a row: all attributes (at most kMaxAttrs) in column
/// order, or exactly the names asked for (null-ended list, at most kMaxAttrs),
/// each with its value or "NA". A walk (walk true) sees the original line with
/// its line end, so the columns right after the last stored one read as empty
/// strings for as many fields as WalkExtras gives. Null when memory runs out.
ProdAttr* BuildRecord(const std::vector<Column>& columns, const Row& row, const char** names, bool walk);

/// Frees every name and value up to the terminator, then the array; nothing for null.
void FreeRecord(ProdAttr* record);

/// The text with ASCII capitals made small: the built-in reader compares keys so.
std::string FoldAscii(std::string_view text);

/// True when the database path names the category database (its extension is
/// ".cdb"); the product database otherwise.
bool IsCategoryDb(const char* db);

}  // namespace lpdb
