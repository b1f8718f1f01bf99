/*
 * Splits a tab-separated file into records and joins stored values back into lines. Open comes
 * first, because the names it reads limit how many fields Parse keeps; Next then gives one record
 * per call. Blank lines belong to the record before them, so the reader runs one line ahead and
 * holds that line in pending_ until the next call.
 */
#include "common/tabfile.h"

#include <cerrno>
#include <cstring>

namespace lpdb {

namespace {

bool IsSeparator(char c) {
  return c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::vector<std::string> SplitNames(const std::string& nameLine) {
  std::vector<std::string> names;
  size_t i = 0;
  // A run of separators counts as one, so "SKU\t\tNAME\r\n" gives two names and never an empty
  // one. Parse differs: there, each separator ends a field.
  while (i < nameLine.size()) {
    while (i < nameLine.size() && IsSeparator(nameLine[i])) ++i;
    size_t start = i;
    while (i < nameLine.size() && !IsSeparator(nameLine[i])) ++i;
    if (i > start) names.push_back(nameLine.substr(start, i - start));
  }
  return names;
}

bool TabReader::ReadLine(std::string* line) {
  line->clear();
  int c;
  while ((c = std::fgetc(fp)) != EOF) {
    ++bytesRead;
    if (c == '\0') {
      // lineNo counts finished lines, so the line being read is one more.
      error = "line " + std::to_string(lineNo + 1) + " holds a NUL byte";
      return false;
    }
    line->push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  if (std::ferror(fp)) error = std::strerror(errno);
  // Only an empty line means the end; a last line without a line feed is still returned.
  if (line->empty()) return false;
  ++lineNo;
  return true;
}

bool TabReader::Open(FILE* file) {
  fp = file;
  // An empty file is no error: Open succeeds with no names.
  if (!ReadLine(&header)) return error.empty();
  names = SplitNames(header);
  ReadBlankLines(&header);
  return error.empty();
}

void TabReader::ReadBlankLines(std::string* into) {
  std::string line;
  while (ReadLine(&line)) {
    if (line[0] != '\r' && line[0] != '\n') {
      pending_ = std::move(line);
      // Kept apart because Next gives the pending line out later, when lineNo may have moved on
      // over blank lines.
      pendingLine_ = lineNo;
      havePending_ = true;
      return;
    }
    *into += line;
  }
}

// Splits the line as a look-up does: the line end cut off, then every
// separator ends a field, and one at the very end opens no further field.
void TabReader::Parse(const std::string& line, TabRecord* record) const {
  size_t body = line.size();
  while (body > 0 && (line[body - 1] == '\r' || line[body - 1] == '\n')) --body;
  record->fields.clear();
  size_t kept = 0;  // where the kept fields end in the line
  size_t pos = 0;
  // Stops at the number of names and leaves the rest to the tail: with two names, "a\tb\tc\n"
  // gives fields a and b and the tail "\tc\n".
  while (pos < body && record->fields.size() < names.size()) {
    size_t end = pos;
    while (end < body && !IsSeparator(line[end])) ++end;
    record->fields.push_back(line.substr(pos, end - pos));
    kept = end;
    pos = end + 1;
  }
  record->tail = line.substr(kept);
  std::string joined;
  for (size_t i = 0; i < record->fields.size(); ++i) {
    if (i > 0) joined += '\t';
    joined += record->fields[i];
  }
  // False when a carriage return inside the line ended a field, because joining puts a tab there.
  record->canonical = joined.compare(0, std::string::npos, line, 0, kept) == 0;
  // Leading separators are skipped, so the key can differ from the first field: "\tX1\tpen" has an
  // empty first field but the key X1.
  size_t keyStart = 0;
  while (keyStart < line.size() && IsSeparator(line[keyStart])) ++keyStart;
  size_t keyEnd = keyStart;
  while (keyEnd < line.size() && !IsSeparator(line[keyEnd])) ++keyEnd;
  record->key = line.substr(keyStart, keyEnd - keyStart);
}

bool TabReader::Next(TabRecord* record) {
  std::string line;
  if (havePending_) {
    line = std::move(pending_);
    record->line = pendingLine_;
    havePending_ = false;
  } else if (ReadLine(&line)) {
    record->line = lineNo;
  } else {
    return false;
  }
  Parse(line, record);
  // Must follow Parse, which overwrites the tail. An error met while reading ahead makes this call
  // return false although the record is filled.
  ReadBlankLines(&record->tail);
  return error.empty();
}

std::string HeaderLine(const std::string& header, const std::vector<std::string>& attrs) {
  // The names are those of the first line: a blank line after it may hold text after its CR.
  if (SplitNames(header.substr(0, header.find('\n'))) == attrs) return header;
  std::string line;
  for (size_t i = 0; i < attrs.size(); ++i) {
    if (i > 0) line += '\t';
    line += attrs[i];
  }
  return line + "\n";
}

std::string RecordLine(const std::vector<const char*>& values, const char* tail) {
  // Nulls at the end are dropped, those in between written out: a, null, c, null without a tail
  // gives "a\tNA\tc\n".
  size_t last = values.size();
  while (last > 0 && values[last - 1] == nullptr) --last;
  std::string line;
  for (size_t i = 0; i < last; ++i) {
    if (i > 0) line += '\t';
    line += values[i] != nullptr ? values[i] : "NA";
  }
  line += tail != nullptr ? tail : "\n";
  return line;
}

std::string CategoryPath(const std::string& productPath) {
  size_t dot = productPath.rfind('.');
  size_t sep = productPath.find_last_of("/\\");
  std::string path = productPath;
  // A dot in a directory name is no extension: "shop.v2/items" becomes "shop.v2/items.cdb", and
  // "shop/items.tsv" becomes "shop/items.cdb".
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) path.resize(dot);
  return path + ".cdb";
}

}  // namespace lpdb
