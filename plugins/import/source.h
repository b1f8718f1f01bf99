// The importer's side of a tab-separated database: the file being read, with
// progress on a terminal, and the file being written by an export.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "common/record.h"
#include "common/tabfile.h"

namespace lpimport {

/// One database file to import into one table.
struct Source {
  const char* table;  ///< products or categories
  std::string path;
  FILE* fp = nullptr;  ///< null when the file does not exist (the table is dropped)
  lpdb::TabReader reader;
  std::vector<lpdb::Column> columns;  ///< after Open: the columns of its names
  long long size = 0;
  long records = 0;
  long rewritten = 0;  ///< lines that an export writes with tabs between their fields
  int shownPercent = -1;
  std::vector<std::string> listStatements;  ///< describe the table's list places once it is stored
  ~Source();
};

/// Whether progress is shown: standard error is a terminal and -q was not given.
extern bool showProgress;

/// Opens the file (a missing file leaves fp null) and reads its name line.
/// False, with the reason on standard error, when it cannot be read.
bool OpenSource(Source* source);

/// The next record, counting it and showing progress; false at the end or on
/// an error (reported on standard error, with source->reader.error set).
bool NextRecord(Source* source, lpdb::TabRecord* record);

/// Ends the progress line and says what was imported.
void FinishSource(const Source& source);

/// The key column value of a record: null when the first field is the key.
const char* StoredKey(const lpdb::TabRecord& record);

/// A file written beside its final path and moved there when complete.
struct OutFile {
  std::string path;
  std::string temp;
  FILE* fp = nullptr;
  bool Open(const std::string& target);
  bool Write(const std::string& text);
  /// Closes and renames; false (reported) on a write error.
  bool Commit();
  ~OutFile();
};

}  // namespace lpimport
