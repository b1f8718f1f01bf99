// The two kinds of database the importer loads and exports.
#pragma once

#include <string>
#include <vector>

#include "import/source.h"

namespace lpimport {

/// Replaces the stored tables by the sources: readers go on reading the old
/// ones until the new ones are complete (SQLite: a new file renamed over the
/// old one; PostgreSQL: new tables swapped in at the end of one transaction),
/// and a failure leaves the database as it was. A source without a file drops
/// its table. 0 on success, 1 on failure (reported on standard error).
int ImportSqlite(const std::string& file, std::vector<Source*>& sources);
int ImportPgsql(const std::string& conninfo, std::vector<Source*>& sources);

/// Writes each stored table back to its file (table name, path pairs); a table
/// the database does not have is left out. 0 on success, 1 on failure.
int ExportSqlite(const std::string& file, const std::vector<std::pair<const char*, std::string>>& targets);
int ExportPgsql(const std::string& conninfo, const std::vector<std::pair<const char*, std::string>>& targets);

}  // namespace lpimport
