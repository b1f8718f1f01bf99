// libFuzzer harness for the plug-ins' row decoding: the input is a
// tab-separated database. It is read into rows as the importer stores them,
// the rows are written back as an export writes them, and the records that a
// plug-in builds from them (walks and look-ups, all names or some) are held
// against those of the built-in reader over the original file, which they
// must equal. No database is involved: the rows stay in memory, and a look-up
// picks the first row whose key equals the one asked for, ASCII case folded,
// as the plug-ins' queries do (an empty key finds nothing).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/record.h"
#include "common/schema.h"
#include "common/tabfile.h"
#include "product/getdata.h"
#include "util/fuzz_check.h"

namespace br = builtin_reader;

namespace {

using fuzz_check::Check;

struct Stored {
  std::vector<lpdb::TabRecord> records;
  std::vector<std::vector<const char*>> values;  // per record, one per column, null where the line ended
};

bool Equal(const ProdAttr* a, const ProdAttr* b) {
  if (a == nullptr || b == nullptr) return a == b;
  for (;; ++a, ++b) {
    if (a->name == nullptr || b->name == nullptr) return a->name == b->name;
    if (std::strcmp(a->name, b->name) != 0 || std::strcmp(a->value, b->value) != 0) return false;
  }
}

// True when both records are the same; else both go to standard error first.
bool SameRecord(const ProdAttr* reader, const ProdAttr* built, const std::string& what) {
  if (Equal(reader, built)) return true;
  std::fprintf(stderr, "%s: the built-in reader's record, then the plug-ins'\n", what.c_str());
  for (const ProdAttr* r : {reader, built}) {
    for (const ProdAttr* a = r; a != nullptr && a->name != nullptr; ++a)
      std::fprintf(stderr, "  %s=[%s]\n", a->name, a->value);
    std::fprintf(stderr, "%s\n", r == nullptr ? "  (none)" : "  --");
  }
  return false;
}

void CheckColumns(const std::vector<lpdb::Column>& columns) {
  std::set<std::string> folded = {"lp_pos", "lp_key", "lp_tail"};
  for (const lpdb::Column& c : columns) {
    Check(!c.col.empty() && c.col.size() <= 63 && folded.insert(lpdb::FoldAscii(c.col)).second);
    std::string quoted = lpdb::QuoteIdent(c.col);
    std::string back;
    for (size_t i = 1; i + 1 < quoted.size(); ++i) {
      back += quoted[i];
      if (quoted[i] == '"') Check(quoted[++i] == '"');
    }
    Check(back == c.col);
  }
}

// The built-in reader over the file against the rows, for a walk and for look-ups.
void Compare(const std::vector<uint8_t>& file, const std::vector<lpdb::Column>& columns, const Stored& s) {
  std::vector<uint8_t> bytes = file;
  FILE* fp = fmemopen(bytes.data(), bytes.size(), "r");
  if (fp == nullptr) return;
  const char* some[] = {"SKU", "name", columns.empty() ? "x" : columns.back().attr.c_str(), "absent",
                        nullptr};
  for (const char** names : {static_cast<const char**>(nullptr), some}) {
    int32_t cookie = 0;
    size_t i = 0;
    for (ProdAttr* r =
             br::PAPI_RetrieveFirstItem(fp, "", 1, "", "", "", "", &cookie, names, nullptr, nullptr);
         ; r = br::PAPI_RetrieveNextItem(fp, "", 1, "", "", "", "", &cookie, names, nullptr, nullptr), ++i) {
      if (r == nullptr) {
        Check(i == s.records.size());
        break;
      }
      Check(i < s.records.size());
      ProdAttr* built =
          lpdb::BuildRecord(columns, lpdb::Row{s.values[i], s.records[i].tail.c_str()}, names, true);
      Check(SameRecord(r, built, "walk, record " + std::to_string(i)));
      lpdb::FreeRecord(built);
      br::PAPI_ReleaseInfo(fp, "", "", r, nullptr, nullptr);
    }
  }
  std::set<std::string> asked = {"", "nope"};
  for (size_t i = 0; i < s.records.size() && asked.size() < 12; ++i) asked.insert(s.records[i].key);
  // Known and left: the built-in reader's look-ups find a key on a line that begins with a
  // carriage return, which its walks skip as blank and the import keeps as a record's tail.
  std::set<std::string> blankKeys;
  std::string text(file.begin(), file.end());
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    if (at + 1 >= text.size() || text[at + 1] != '\r') continue;
    size_t start = text.find_first_not_of("\t\r", at + 1);
    if (start == std::string::npos || text[start] == '\n') continue;
    blankKeys.insert(lpdb::FoldAscii(text.substr(start, text.find_first_of("\t\r\n", start) - start)));
  }
  for (const std::string& id : asked) {
    if (blankKeys.count(lpdb::FoldAscii(id)) != 0) continue;
    // The plug-ins' entry point answers an empty key with no record before any query.
    size_t at = id.empty() ? s.records.size() : 0;
    while (at < s.records.size() && lpdb::FoldAscii(s.records[at].key) != lpdb::FoldAscii(id)) ++at;
    for (const char** names : {static_cast<const char**>(nullptr), some}) {
      ProdAttr* r = br::PAPI_RetrieveInfo(fp, "", id.c_str(), 1, "", "", "", "", names, nullptr, nullptr);
      ProdAttr* built =
          at == s.records.size()
              ? nullptr
              : lpdb::BuildRecord(columns, lpdb::Row{s.values[at], s.records[at].tail.c_str()}, names, false);
      Check(SameRecord(r, built, "look-up of [" + id + "]"));
      lpdb::FreeRecord(built);
      br::PAPI_ReleaseInfo(fp, "", "", r, nullptr, nullptr);
    }
  }
  br::PAPI_Cleanup(fp, "", "", "", "", "", nullptr, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  std::vector<uint8_t> copy = file;
  FILE* in = fmemopen(copy.data(), copy.size(), "r");
  if (in == nullptr) return 0;
  lpdb::TabReader reader;
  Stored s;
  bool ok = reader.Open(in);
  lpdb::TabRecord record;
  while (ok && reader.Next(&record)) s.records.push_back(record);
  ok = ok && reader.error.empty();
  std::fclose(in);
  if (!ok) return 0;  // a NUL byte: the importer refuses the file

  std::vector<lpdb::Column> columns = lpdb::ColumnsFor(reader.names);
  Check(columns.size() == reader.names.size());
  CheckColumns(columns);
  std::string exported = lpdb::HeaderLine(reader.header, reader.names);
  bool canonical = true;
  for (const lpdb::TabRecord& r : s.records) {
    Check(r.fields.size() <= columns.size());
    std::vector<const char*> values(columns.size(), nullptr);
    for (size_t i = 0; i < r.fields.size(); ++i) values[i] = r.fields[i].c_str();
    exported += lpdb::RecordLine(values, r.tail.c_str());
    canonical = canonical && r.canonical;
    s.values.push_back(std::move(values));
  }
  // An import and an export give the file back, but for lines split at carriage returns.
  if (canonical) Check(exported == std::string(file.begin(), file.end()));
  if (!file.empty()) Compare(file, columns, s);
  return 0;
}
