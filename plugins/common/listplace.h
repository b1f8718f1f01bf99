// The places of a stored product table's rows in its lists, which let a plug-in give a list
// page from a place on instead of walking the list up to it (PAPI_RetrieveListPage).
//
//   lp_cat     text     the row's category as its walk record gives it ("TILLVANECATEGORY"),
//                       ASCII letters made small; null when the records have no category
//   lp_catrow  integer  the row's number among the rows of its lp_cat, from 0, in line order
//   leafpress_lists           tbl, valid, bycategory: whether the places are those of the
//                             table's rows as they are (a change of a row makes them stale:
//                             a trigger clears valid), and whether the records have a category
//   leafpress_list_templates  tbl, name: each template display name that a walk record gives
//                             ("TILLVANETEMPLATE"; null for the records without one)
//
// The importer numbers lp_pos from 1 without gaps, so that a valid table's row of place n in
// the list of every record is the one of lp_pos n + 1.
#pragma once

#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/record.h"

namespace lpdb {

extern const char* const kCreateListsTable;
extern const char* const kCreateListTemplatesTable;

/// The places of the rows of one table, worked out in line order as the rows are stored.
struct ListPlaces {
  explicit ListPlaces(const std::vector<Column>& columns);
  /// The walk record's category of the next row, folded (false when it has none), and its
  /// number among the rows of that category.
  bool Next(const Row& row, std::string* category, long long* number);
  const std::vector<Column>& columns;
  bool byCategory = false;  ///< some column is the records' category
  std::set<std::string> templates;
  bool someWithoutTemplate = false;
  std::unordered_map<std::string, long long> counts;
};

/// The statements that describe a table's places once its rows are stored.
std::vector<std::string> DescribeListsSql(const char* table, const ListPlaces& places);

/// CREATE INDEX over the places of the rows of a category.
std::string CreateListIndexSql(const char* table);

}  // namespace lpdb
