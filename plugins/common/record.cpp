/*
 * Turns a database row into the name and value array of the product API, and frees it again.
 * BuildRecord picks the columns, WindowOf settles which nulls read as empty, and ValueAt chooses
 * the text. Each string is its own malloc'ed copy, so a record outlives the row it came from.
 */
#include "common/record.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace lpdb {

namespace {

bool IsSeparator(char c) {
  return c == '\t' || c == '\r' || c == '\n';
}

unsigned char LowerAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// A shorter b stops the loop at its terminator, so neither string is read past its end.
bool SameIgnoringCase(const char* a, const char* b) {
  while (*a != '\0' && LowerAscii(*a) == LowerAscii(*b)) {
    ++a;
    ++b;
  }
  return LowerAscii(*a) == LowerAscii(*b);
}

char* Copy(const char* text) {
  size_t n = std::strlen(text);
  char* out = static_cast<char*>(std::malloc(n + 1));
  if (out != nullptr) std::memcpy(out, text, n + 1);
  return out;
}

// The columns a walk reads as empty strings rather than as absent: the NULL
// columns right after the last one holding a value.
struct WalkWindow {
  int from = 0;
  int to = 0;
};

// With values {"7", null, null, null} and the tail "\t\t\n", last is 1 and WalkExtras gives 2:
// columns 1 and 2 read as "", column 3 as "NA". Without walk the window is empty and every null
// reads as "NA".
WalkWindow WindowOf(const Row& row, bool walk) {
  WalkWindow w;
  if (!walk) return w;
  int last = static_cast<int>(row.values.size());
  while (last > 0 && row.values[last - 1] == nullptr) --last;
  w.from = last;
  w.to = last + WalkExtras(row.tail);
  return w;
}

const char* ValueAt(const Row& row, int i, const WalkWindow& w) {
  if (i < 0 || i >= static_cast<int>(row.values.size())) return kAbsent;
  if (row.values[i] != nullptr) return row.values[i];
  return (i >= w.from && i < w.to) ? "" : kAbsent;
}

int WantedCount(const char** names) {
  int n = 0;
  while (n < kMaxAttrs && names[n] != nullptr) ++n;
  return n;
}

// The first match wins when names repeat; -1 makes ValueAt answer "NA".
int ColumnOf(const std::vector<Column>& columns, const char* name) {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (SameIgnoringCase(columns[i].attr.c_str(), name)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

int WalkExtras(const char* tail) {
  if (tail == nullptr) return 0;
  int separators = 0;
  for (const char* p = tail; IsSeparator(*p); ++p) {
    ++separators;
    // Blank lines kept in the tail follow this line feed and must not count as fields.
    if (*p == '\n') break;
  }
  return separators > 1 ? separators - 1 : 0;
}

ProdAttr* BuildRecord(const std::vector<Column>& columns, const Row& row, const char** names, bool walk) {
  int count = names != nullptr ? WantedCount(names) : std::min(static_cast<int>(columns.size()), kMaxAttrs);
  // The extra zeroed entry is the terminator. Zeroing the rest lets FreeRecord take a half-filled
  // record: it stops only where name and value are both null.
  ProdAttr* record = static_cast<ProdAttr*>(std::calloc(static_cast<size_t>(count) + 1, sizeof(ProdAttr)));
  if (record == nullptr) return nullptr;
  WalkWindow window = WindowOf(row, walk);
  for (int i = 0; i < count; ++i) {
    int column = names != nullptr ? ColumnOf(columns, names[i]) : i;
    record[i].name = Copy(names != nullptr ? names[i] : columns[i].attr.c_str());
    record[i].value = Copy(ValueAt(row, column, window));
    if (record[i].name == nullptr || record[i].value == nullptr) {
      FreeRecord(record);
      return nullptr;
    }
  }
  return record;
}

void FreeRecord(ProdAttr* record) {
  if (record == nullptr) return;
  for (ProdAttr* a = record; a->name != nullptr || a->value != nullptr; ++a) {
    std::free(a->name);
    std::free(a->value);
  }
  std::free(record);
}

std::string FoldAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(LowerAscii(static_cast<unsigned char>(c)));
  return out;
}

bool IsCategoryDb(const char* db) {
  if (db == nullptr) return false;
  size_t n = std::strlen(db);
  // The comparison is case-sensitive: "shop.CDB" counts as a product database.
  return n >= 4 && std::strcmp(db + n - 4, ".cdb") == 0;
}

}  // namespace lpdb
