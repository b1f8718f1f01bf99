/*
 * Reads a tab-separated database once from front to back and reports mistakes to the Diagnostics
 * as it meets them. The name line fixes the column positions, and each later non-empty line is
 * scanned against them in place. A faulty row is reported but still kept, so callers see all the
 * rows with content.
 */
#include "product/dbcheck.h"

#include <strings.h>

#include <fstream>
#include <unordered_map>

namespace {

// Empty fields are kept: "a\t\tb" gives three, and an empty line gives one.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// Ignores case; the first match wins, and -1 means no such column.
int ColumnIndex(const std::vector<std::string>& columns, const char* name) {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (strcasecmp(columns[i].c_str(), name) == 0) return static_cast<int>(i);
  }
  return -1;
}

void Chomp(std::string& line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
}

}  // namespace

TabDatabase CheckTabDatabase(const std::string& path, const std::string& displayName, const char* keyName,
                             Diagnostics& d) {
  TabDatabase db;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) {
    d.Error(displayName, 0, 0,
            in ? "the database is empty: it has no line of column names" : "cannot be read");
    return db;
  }
  db.readable = true;
  Chomp(line);
  db.columns = SplitTabs(line);
  int key = ColumnIndex(db.columns, keyName);
  // Without the key column the first one keys the rows; the other two stay at -1 and their fields
  // empty.
  if (key < 0) key = 0;
  int tmpl = ColumnIndex(db.columns, "TILLVANETEMPLATE");
  int category = ColumnIndex(db.columns, "TILLVANECATEGORY");
  std::unordered_map<std::string, int> seen;
  // Blank lines are skipped but still counted, so reported numbers match the file.
  for (int number = 2; std::getline(in, line); ++number) {
    Chomp(line);
    if (line.empty()) continue;
    // Only the number of fields and the two the check reads are taken from a row, which may
    // hold millions of fields.
    TabDatabaseRow row{number, "", "", "", 1};
    size_t count = 0;
    for (size_t start = 0;; ++count) {
      size_t tab = line.find('\t', start);
      size_t end = tab == std::string::npos ? line.size() : tab;
      if (count == static_cast<size_t>(key)) row.key.assign(line, start, end - start);
      if (tmpl >= 0 && count == static_cast<size_t>(tmpl)) row.tmpl.assign(line, start, end - start);
      if (category >= 0 && count == static_cast<size_t>(category)) {
        row.category.assign(line, start, end - start);
        // For "A1\tred\tmugs" with the category third, start is 7 and the column 8.
        row.categoryColumn = static_cast<int>(start) + 1;
      }
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    // The loop breaks before counting the last field.
    ++count;
    if (count != db.columns.size()) {
      d.Error(displayName, number, 1,
              "the row has " + std::to_string(count) + " columns, the name line " +
                  std::to_string(db.columns.size()));
    }
    // emplace leaves an existing entry alone, so a third duplicate also cites the first line.
    auto [it, added] = seen.emplace(row.key, number);
    if (!added) {
      d.Error(displayName, number, 1,
              "'" + row.key + "' is given twice (first on line " + std::to_string(it->second) +
                  "): only the first row is found");
    }
    db.rows.push_back(std::move(row));
  }
  if (db.rows.empty())
    d.Error(displayName, 1, 1, "the database has no rows: a full run would delete every page");
  return db;
}
