/*
 * Builds the SQL text for the stored tables and extracts the libpq connection string from a
 * configuration value. ColumnsFor fixes the column names once; SelectList and CreateTableSql then
 * go through its result in the same order, which keeps selected values in step with their
 * attributes. These functions only return text, and running it is left to the caller.
 */
#include "common/schema.h"

#include <set>

namespace lpdb {

const char* const kProductTable = "products";
const char* const kCategoryTable = "categories";

const char* TableFor(const char* db) {
  return IsCategoryDb(db) ? kCategoryTable : kProductTable;
}

namespace {

// Doubling the quote character keeps it inside the literal: it's becomes 'it''s'.
std::string Quoted(const std::string& text, char quote) {
  std::string out(1, quote);
  for (char c : text) {
    out += c;
    if (c == quote) out += quote;
  }
  out += quote;
  return out;
}

// At most limit bytes of name, not cutting a UTF-8 sequence. A name that is
// no UTF-8 there (continuation bytes only) is cut at limit: an empty
// identifier is no SQL column.
std::string CutName(const std::string& name, size_t limit) {
  if (name.size() <= limit) return name;
  // name[n] is the first byte left out. While it is a continuation byte the cut would split a
  // character, so it moves back to that character's start.
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return name.substr(0, n > 0 ? n : limit);
}

}  // namespace

std::string QuoteIdent(const std::string& name) {
  return Quoted(name, '"');
}

std::string QuoteText(const std::string& text) {
  return Quoted(text, '\'');
}

std::vector<Column> ColumnsFor(const std::vector<std::string>& attrs) {
  // PostgreSQL in its usual build cuts identifiers to 63 bytes, so longer names that differ only
  // later would collide.
  constexpr size_t kIdentMax = 63;
  std::set<std::string> taken = {"lp_pos", "lp_key", "lp_tail", "lp_cat", "lp_catrow"};
  std::vector<Column> columns;
  for (const std::string& attr : attrs) {
    std::string col = CutName(attr, kIdentMax);
    // Each try cuts the original name again to make room for the suffix, so the result stays
    // within the limit. SKU, sku, Sku give SKU, sku_2, Sku_3, since sku_2 is already taken when
    // Sku is tried.
    for (int n = 2; taken.count(FoldAscii(col)) != 0; ++n) {
      std::string suffix = "_" + std::to_string(n);
      col = CutName(attr, kIdentMax - suffix.size()) + suffix;
    }
    taken.insert(FoldAscii(col));
    columns.push_back({attr, col});
  }
  return columns;
}

std::string KeyExpression(const std::vector<Column>& columns) {
  if (columns.empty()) return "lp_key";
  // lp_key is null when the key equals the first column's value, so coalesce yields the key in
  // either case.
  return "coalesce(lp_key, " + QuoteIdent(columns[0].col) + ")";
}

std::string SelectList(const std::vector<Column>& columns) {
  std::string list = "lp_pos, lp_tail";
  for (const Column& c : columns) list += ", " + QuoteIdent(c.col);
  return list;
}

}  // namespace lpdb

namespace lpdb {

std::string FoldedAscii(const std::string& expr) {
  return "translate(" + expr + ", 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')";
}

std::string ConnectionString(const std::string& apicfg) {
  for (const char* scheme : {"postgresql://", "postgres://"}) {
    size_t at = apicfg.find(scheme);
    if (at != std::string::npos) return apicfg.substr(at);
  }
  // Only a slash before the first '=' counts, which keeps slashes in values: "/opt/host=/tmp
  // dbname=s" gives "host=/tmp dbname=s". Without an '=' the value is returned whole.
  size_t eq = apicfg.find('=');
  if (eq == std::string::npos) return apicfg;
  size_t slash = apicfg.rfind('/', eq);
  return slash == std::string::npos ? apicfg : apicfg.substr(slash + 1);
}

}  // namespace lpdb

namespace lpdb {

const char* const kCreateTableList =
    "CREATE TABLE IF NOT EXISTS leafpress_tables (name TEXT PRIMARY KEY, header TEXT NOT NULL)";
const char* const kCreateColumnList =
    "CREATE TABLE IF NOT EXISTS leafpress_columns (tbl TEXT NOT NULL, pos INTEGER NOT NULL, "
    "attr TEXT NOT NULL, col TEXT NOT NULL, PRIMARY KEY (tbl, pos))";

// posType goes into the statement verbatim, so it must be valid SQL; table and attribute column
// names are quoted.
std::string CreateTableSql(const char* table, const std::vector<Column>& columns, const char* posType,
                           bool listPlaces) {
  std::string sql = "CREATE TABLE " + QuoteIdent(table) + " (lp_pos " + posType + ", lp_key TEXT";
  for (const Column& c : columns) sql += ", " + QuoteIdent(c.col) + " TEXT";
  return sql + ", lp_tail TEXT" + (listPlaces ? ", lp_cat TEXT, lp_catrow INTEGER" : "") + ")";
}

// An expression index serves only queries that use the same expression, so keyExpr must match the
// look-up's. With lp_pos second, rows of equal key are indexed in line order.
std::string CreateKeyIndexSql(const char* table, const std::string& keyExpr) {
  return "CREATE INDEX " + QuoteIdent(std::string(table) + "_lp_key") + " ON " + QuoteIdent(table) + " (" +
         keyExpr + ", lp_pos)";
}

}  // namespace lpdb
