// The stored form of a store's databases, the same in SQLite and PostgreSQL.
//
//   products, categories   one row per record line of the product database and
//                          of the category database:
//     lp_pos   integer     the line's place in the file; walks go in its order
//     lp_key   text        the key look-ups compare with, when it is not the
//                          first attribute column's value (null otherwise)
//     "<attr>" text        one column per name of the name line, in its order;
//                          null where the line had no field
//     lp_tail  text        what the line had after its last stored field (its
//                          line end, trailing tabs, fields past the last name,
//                          blank lines after it), for the export
//   leafpress_tables       name, header: the name line of each table as read
//   leafpress_columns      tbl, pos, attr, col: the attribute of each column
//
// Look-ups compare the key without regard to ASCII case through an index on
// the key expression.
#pragma once

#include <string>
#include <vector>

#include "common/record.h"

namespace lpdb {

extern const char* const kProductTable;
extern const char* const kCategoryTable;

/// The table that serves a database path: categories for a ".cdb" path.
const char* TableFor(const char* db);

/// The text as an SQL identifier in double quotes.
std::string QuoteIdent(const std::string& name);
/// The text as an SQL string literal in single quotes.
std::string QuoteText(const std::string& text);

/// The SQL column names for the attribute names of a name line: each name cut
/// to 63 bytes, made unique ignoring ASCII case and kept clear of the lp_
/// columns by a numbered suffix.
std::vector<Column> ColumnsFor(const std::vector<std::string>& attrs);

/// The key a look-up compares with, as an SQL expression over a row.
std::string KeyExpression(const std::vector<Column>& columns);

/// The select list of a row as BuildRecord reads it: lp_pos, lp_tail, then
/// every attribute column in order.
std::string SelectList(const std::vector<Column>& columns);

}  // namespace lpdb

namespace lpdb {

/// The SQL expression with ASCII capitals made small and nothing else changed,
/// whatever the database's locale (PostgreSQL's key index and look-up).
std::string FoldedAscii(const std::string& expr);

/// The libpq connection string in a "ProductAPILibConfig" value. leafpress
/// passes a connection string as written; a caller that resolves the value as
/// a path (older leafpress builds put their own directory in front of it) is
/// undone: the string starts at a postgresql:// or postgres:// URI, or at the
/// first keyword=value pair (after the last '/' before the first '='). Empty
/// for an empty value: libpq's defaults and environment then apply.
std::string ConnectionString(const std::string& apicfg);

}  // namespace lpdb

namespace lpdb {

/// The statements that create the table list and the column list when missing.
extern const char* const kCreateTableList;
extern const char* const kCreateColumnList;

/// CREATE TABLE for a stored table; posType declares lp_pos in the database's
/// dialect (it must number new rows after the imported ones). With listPlaces, the
/// table has the list place columns lp_cat and lp_catrow last (common/listplace.h).
std::string CreateTableSql(const char* table, const std::vector<Column>& columns, const char* posType,
                           bool listPlaces = false);
/// CREATE INDEX over the look-up key: keyExpr is the expression look-ups compare.
std::string CreateKeyIndexSql(const char* table, const std::string& keyExpr);

}  // namespace lpdb
