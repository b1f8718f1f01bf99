// The store checker's reading of a tab-separated product or category
// database: its columns, and the mistakes that the reader itself would pass
// over in silence (rows whose number of columns differs from the name line,
// keys given twice).
#pragma once

#include <string>
#include <vector>

#include "util/diagnostics.h"

struct TabDatabaseRow {
  int line;                ///< line number in the file, from 1
  std::string key;         ///< the row's key: the "SKU" column, or the first one
  std::string tmpl;        ///< the "TILLVANETEMPLATE" value, when the database has the column
  std::string category;    ///< the "TILLVANECATEGORY" value, when the database has the column
  int categoryColumn = 1;  ///< where that value starts in the line, from 1
};

struct TabDatabase {
  bool readable = false;
  std::vector<std::string> columns;  ///< the names of the first line, in order
  std::vector<TabDatabaseRow> rows;
};

/// Reads the database at path and reports its mistakes under displayName; keyName is
/// the column that keys a row ("SKU" for products, "TILLVANECATEGORY" for categories).
TabDatabase CheckTabDatabase(const std::string& path, const std::string& displayName, const char* keyName,
                             Diagnostics& d);
