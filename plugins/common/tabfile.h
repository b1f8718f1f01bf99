// A store's tab-separated database read into the stored form (see schema.h)
// and written back from it, so that an import and an export give the file
// back byte for byte.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace lpdb {

/// One record line in the stored form.
struct TabRecord {
  std::vector<std::string> fields;  ///< the fields a look-up sees, at most one per name
  std::string key;                  ///< what a look-up compares with: the first name-like field
  std::string tail;                 ///< the rest of the line from the end of the last field kept
  long line = 0;                    ///< the line's number in the file
  bool canonical = true;            ///< fields joined by tabs and the tail give the line back
};

/// Reads a database file line by line: the name line first, then one record
/// at a time, each with the blank lines after it in its tail (blank lines are
/// those that a walk skips: they begin with a carriage return or line feed).
struct TabReader {
  FILE* fp = nullptr;
  std::string header;              ///< the name line as read, with the blank lines after it
  std::vector<std::string> names;  ///< the names of the name line
  std::string error;               ///< why Next or Open failed
  long lineNo = 0;
  long long bytesRead = 0;

  /// Reads the name line and the blank lines after it. False on a read error
  /// or a NUL byte (error says which line).
  bool Open(FILE* file);
  /// The next record; false at the end or on an error (error is then not empty).
  bool Next(TabRecord* record);

 private:
  std::string pending_;  ///< the line read ahead of the record being returned
  long pendingLine_ = 0;
  bool havePending_ = false;
  bool ReadLine(std::string* line);
  /// Appends the blank lines that follow to into and reads the next line ahead.
  void ReadBlankLines(std::string* into);
  void Parse(const std::string& line, TabRecord* record) const;
};

/// The names of a name line as the built-in reader splits it.
std::vector<std::string> SplitNames(const std::string& nameLine);

/// The name line to write for a table: the header as imported when its names
/// are still the columns' attributes, else the attributes joined by tabs.
std::string HeaderLine(const std::string& header, const std::vector<std::string>& attrs);

/// A record line from a stored row: the values up to the last one that is
/// not null, joined by tabs ("NA" for a null among them), then the tail (a
/// line feed when the row has none).
std::string RecordLine(const std::vector<const char*>& values, const char* tail);

/// The category database's path for a product database path, as leafpress
/// forms it: the extension (from the last '.' of the file's name) replaced by
/// ".cdb", or ".cdb" appended.
std::string CategoryPath(const std::string& productPath);

}  // namespace lpdb
