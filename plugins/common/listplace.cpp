/*
 * Works out each stored row's category and its number within that category, and builds the SQL
 * that records the outcome for a table. A ListPlaces is fed a table's rows one by one through
 * Next, in line order, which also gathers template names and category counts. DescribeListsSql
 * reads what Next gathered, so it belongs after the last row.
 */
#include "common/listplace.h"

#include <new>

#include "common/schema.h"

namespace lpdb {

const char* const kCreateListsTable =
    "CREATE TABLE IF NOT EXISTS leafpress_lists (tbl TEXT PRIMARY KEY, valid INTEGER NOT NULL, "
    "bycategory INTEGER NOT NULL)";
const char* const kCreateListTemplatesTable =
    "CREATE TABLE IF NOT EXISTS leafpress_list_templates (tbl TEXT NOT NULL, name TEXT)";

namespace {

const ProdAttr* Attribute(const ProdAttr* record, const char* name) {
  for (const ProdAttr* a = record; a != nullptr && a->name != nullptr; ++a) {
    if (FoldAscii(a->name) == name) return a;
  }
  return nullptr;
}

}  // namespace

// Keeps a reference to the caller's vector, which must therefore outlive this object.
ListPlaces::ListPlaces(const std::vector<Column>& cols) : columns(cols) {
  // Stops at kMaxAttrs because a record holds no attributes beyond that.
  for (size_t i = 0; i < columns.size() && i < static_cast<size_t>(kMaxAttrs); ++i) {
    if (FoldAscii(columns[i].attr) == "tillvanecategory") byCategory = true;
  }
}

bool ListPlaces::Next(const Row& row, std::string* category, long long* number) {
  ProdAttr* record = BuildRecord(columns, row, nullptr, true);
  if (record == nullptr) throw std::bad_alloc();
  const ProdAttr* tpl = Attribute(record, "tillvanetemplate");
  if (tpl != nullptr) {
    templates.insert(tpl->value);
  } else {
    someWithoutTemplate = true;
  }
  // Counters are keyed by the folded value: rows "Pens", "PENS", "Ink" give pens 0, pens 1, ink 0.
  const ProdAttr* cat = Attribute(record, "tillvanecategory");
  bool has = cat != nullptr;
  if (has) {
    *category = FoldAscii(cat->value);
    *number = counts[*category]++;
  }
  FreeRecord(record);
  return has;
}

std::vector<std::string> DescribeListsSql(const char* table, const ListPlaces& places) {
  const std::string tbl = QuoteText(table);
  // The deletes come first because tbl is the primary key of leafpress_lists, so describing a
  // table again would otherwise fail on the insert.
  std::vector<std::string> sql = {
      "DELETE FROM leafpress_lists WHERE tbl = " + tbl,
      "DELETE FROM leafpress_list_templates WHERE tbl = " + tbl,
      "INSERT INTO leafpress_lists (tbl, valid, bycategory) VALUES (" + tbl + ", 1, " +
          (places.byCategory ? "1" : "0") + ")"};
  for (const std::string& name : places.templates)
    sql.push_back("INSERT INTO leafpress_list_templates (tbl, name) VALUES (" + tbl + ", " + QuoteText(name) + ")");
  if (places.someWithoutTemplate)
    sql.push_back("INSERT INTO leafpress_list_templates (tbl, name) VALUES (" + tbl + ", NULL)");
  return sql;
}

std::string CreateListIndexSql(const char* table) {
  return "CREATE INDEX " + QuoteIdent(std::string(table) + "_lp_list") + " ON " + QuoteIdent(table) +
         " (lp_cat, lp_catrow)";
}

}  // namespace lpdb
