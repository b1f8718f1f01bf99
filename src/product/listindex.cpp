/*
 * Builds and reads a side file next to the database that lets list pages count, find and order
 * records without walking the whole text. RefreshListIndex keeps an index that still fits;
 * otherwise Walk gathers offsets, templates and categories, Serialized lays them out as bytes, and
 * the result replaces the side file. ListIndex::Open checks that file against the open database
 * and maps it, and the queries then read straight from the mapping. Records are known by ordinal,
 * their zero-based place among the non-blank lines after the name line, and Offset turns an
 * ordinal back into a position in the database.
 */
#include "product/listindex.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "config/paths.h"
#include "product/dbaccess.h"
#include "product/prodinfo.h"
#include "product/skuindex.h"
#include "util/strfuncs.h"

namespace builtin_reader {

namespace {

constexpr char kMagic[8] = {'L', 'P', 'L', 'S', 'T', 'I', 'X', '1'};
// No real length can equal this mark, because RefreshListIndex turns down databases over
// UINT32_MAX bytes and a value is shorter than its file.
constexpr uint32_t kNoTemplate = UINT32_MAX;

/// Where the parts of a list index stand (byte offsets from the file's start), after its head.
/// The offsets are 8-byte values; a template entry is a 4-byte length (kNoTemplate for the
/// records without one) and its bytes; a category entry is a Category; lists are 4-byte
/// ordinals.
struct Layout {
  // Template entries vary in length, so their part needs an end as well as a count; total repeats
  // the file's length, which lets Open notice a cut-off file.
  uint64_t offsetsAt;
  uint64_t templatesAt, templatesCount, templatesEnd;
  uint64_t categoriesAt, categoriesCount;
  uint64_t withoutAt, withoutCount;
  uint64_t total;
};

/// One category of the index: its folded name and its ordinals.
struct Category {
  // Both positions count from the start of the index file, and listAt is a multiple of 4 so that
  // the list can be read in place.
  uint64_t nameAt, nameLength, listAt, listCount;
};

// Walk folds the names it stores and Select folds the name it is asked for; both must fold alike
// or the search misses. The text must not be null.
std::string Folded(const char* text) {
  std::string folded(text);
  for (char& c : folded) c = static_cast<char>(LowerAscii(static_cast<unsigned char>(c)));
  return folded;
}

// Values go out as they lie in memory, so the index carries the byte order and struct layout of
// the program that wrote it.
void Append(std::string& out, const void* bytes, size_t n) {
  out.append(static_cast<const char*>(bytes), n);
}

/// What one walk of the database found.
struct Walked {
  std::vector<uint64_t> offsets;
  std::set<std::string> templates;
  bool someWithoutTemplate = false;
  std::unordered_map<std::string, std::vector<uint32_t>> categories;
  std::vector<uint32_t> without;
};

// Reads the records of fp as a walk of the reader splits them (blank lines passed over).
bool Walk(FILE* fp, Walked* w) {
  LineBuffer names;
  LineBuffer line;
  size_t length = 0;
  if (!ReadLine(fp, names, &length)) return false;
  const std::string nameLine(names.data);
  uint64_t at = length;
  while (ReadLine(fp, line, &length)) {
    const uint64_t start = at;
    // The position moves on before the blank-line test, so skipped lines still count towards later
    // offsets. With a 9-byte name line and a 1-byte blank line, the first record gets ordinal 0
    // and offset 10.
    at += length;
    if (line.data[0] == '\r' || line.data[0] == '\n') continue;
    ProdAttr* record = PackedRecord(nameLine, line.data);
    if (record == nullptr) return false;
    const uint32_t ordinal = static_cast<uint32_t>(w->offsets.size());
    w->offsets.push_back(start);
    ProdAttr* tpl = FindProdAttr(record, "TILLVANETEMPLATE");
    if (tpl != nullptr && tpl->value != nullptr) {
      w->templates.insert(tpl->value);
    } else {
      w->someWithoutTemplate = true;
    }
    ProdAttr* cat = FindProdAttr(record, "TILLVANECATEGORY");
    if (cat != nullptr && cat->value != nullptr) {
      // Ordinals only grow during the walk, so each list comes out ascending, which the binary
      // searches in Below rely on. A record goes either here or into without, never both.
      w->categories[Folded(cat->value)].push_back(ordinal);
    } else {
      w->without.push_back(ordinal);
    }
    ReleasePackedRecord(record);
  }
  // The loop ends alike at the end of the file and on a read error; telling them apart keeps a
  // partly read database from being indexed.
  return !std::ferror(fp);
}

// The index file's bytes for what the walk found, after its head.
std::string Serialized(const Walked& w, IndexHead head) {
  head.count = w.offsets.size();
  Layout layout{};
  std::string body;
  // The file offset of the next byte appended: body is written behind the head and the layout.
  auto at = [&] { return sizeof head + sizeof layout + body.size(); };
  layout.offsetsAt = at();
  Append(body, w.offsets.data(), w.offsets.size() * sizeof(uint64_t));
  layout.templatesAt = at();
  auto addTemplate = [&](uint32_t length, const char* text) {
    Append(body, &length, sizeof length);
    if (text != nullptr) Append(body, text, length);
    ++layout.templatesCount;
  };
  for (const std::string& name : w.templates) addTemplate(static_cast<uint32_t>(name.size()), name.c_str());
  if (w.someWithoutTemplate) addTemplate(kNoTemplate, nullptr);
  layout.templatesEnd = at();
  // Pads to a multiple of 8 because Category entries hold 8-byte fields and are read in place: 13
  // bytes become 16.
  body.resize((body.size() + 7) / 8 * 8, '\0');
  // The categories in the order of their names, their entries before their names and lists.
  std::map<std::string_view, const std::vector<uint32_t>*> sorted;
  // The keys and pointers refer to the walk's own strings and lists, so nothing is copied. The
  // byte order of the names is the one Select searches by.
  for (const auto& [name, list] : w.categories) sorted.emplace(name, &list);
  layout.categoriesAt = at();
  layout.categoriesCount = sorted.size();
  std::vector<Category> entries;
  // Entries come first but hold the places of what follows, so these are worked out before
  // anything is appended: names start right after the last entry, lists after the names. The
  // appends below must keep the same order and padding.
  uint64_t next = layout.categoriesAt + sorted.size() * sizeof(Category);
  for (const auto& [name, list] : sorted) {
    entries.push_back({next, name.size(), 0, list->size()});
    next += name.size();
  }
  // Rounds up to a multiple of 4, as the padding after the names does: 1001 becomes 1004.
  next = (next + 3) / 4 * 4;
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].listAt = next;
    next += entries[i].listCount * sizeof(uint32_t);
  }
  Append(body, entries.data(), entries.size() * sizeof(Category));
  for (const auto& [name, list] : sorted) Append(body, name.data(), name.size());
  body.resize((body.size() + 3) / 4 * 4, '\0');
  for (const auto& [name, list] : sorted) Append(body, list->data(), list->size() * sizeof(uint32_t));
  layout.withoutAt = at();
  layout.withoutCount = w.without.size();
  Append(body, w.without.data(), w.without.size() * sizeof(uint32_t));
  layout.total = at();
  std::string out;
  Append(out, &head, sizeof head);
  Append(out, &layout, sizeof layout);
  out += body;
  return out;
}

// Tells whether count items of size bytes fit between at and total. Dividing the room left avoids
// a product that could overflow: with at 100, total 120 and size 8 there is room for 2 items, so 3
// fail.
bool Within(uint64_t at, uint64_t count, uint64_t size, uint64_t total) {
  return at <= total && count <= (total - at) / size;
}

const Layout* LayoutOf(const unsigned char* map) {
  return reinterpret_cast<const Layout*>(map + sizeof(IndexHead));
}

// The ordinals before ordinal in the ascending list.
uint64_t Below(const uint32_t* list, uint64_t count, uint64_t ordinal) {
  // For the list 2, 5, 9 and ordinal 6 the result is 2.
  return static_cast<uint64_t>(std::lower_bound(list, list + count, ordinal) - list);
}

}  // namespace

void ListIndexPath(const char* db, char* dst, size_t size) {
  lp::CopyBounded(dst, size, std::string(db != nullptr ? db : "") + ".lplist");
}

// True when a fitting index exists already or a new one was committed; false when the database is
// unsuitable, changed during the walk, or something failed.
bool RefreshListIndex(const char* db) {
  if (db == nullptr || *db == '\0') return false;
  FILE* fp = std::fopen(db, "r");
  if (fp == nullptr) return false;
  struct FileCloser {
    FILE* fp;
    ~FileCloser() { std::fclose(fp); }
  } closer{fp};
  {
    // The block ends the mapping of an index that does not fit before a new one is built.
    ListIndex current;
    if (current.Open(db, fp)) return true;
  }
  struct stat st;
  // The upper limit also keeps ordinals within 4 bytes, since every record takes at least one byte
  // of the file.
  if (fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kIndexedDatabaseSize ||
      static_cast<uint64_t>(st.st_size) > UINT32_MAX)
    return false;
  try {
    Walked walked;
    std::rewind(fp);
    if (!Walk(fp, &walked)) return false;
    struct stat after;
    // A file changed while it was read is not indexed: its next writing run does it.
    if (fstat(fileno(fp), &after) != 0 ||
        !SameIndexedFile(IndexHeadOf(st, kMagic), IndexHeadOf(after, kMagic)))
      return false;
    const std::string bytes = Serialized(walked, IndexHeadOf(st, kMagic));
    char path[4096];
    ListIndexPath(db, path, sizeof path);
    ReplacingFile out;
    if (!out.Open(path)) return false;
    if (std::fwrite(bytes.data(), 1, bytes.size(), out.fp) != bytes.size()) return false;
    return out.Commit();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

ListIndex::~ListIndex() {
  // Lists in a Selection point into this mapping, so a Selection made by Select must not be used
  // after its index is gone.
  if (map != nullptr) munmap(const_cast<unsigned char*>(map), mapSize);
}

// An object opens at most one index. The stream identifies the database, while db serves to find
// the side file.
bool ListIndex::Open(const char* db, FILE* fp) {
  if (map != nullptr || db == nullptr || fp == nullptr) return false;
  struct stat st;
  if (!DatabaseStatus(fp, &st) || st.st_size < kIndexedDatabaseSize) return false;
  char path[4096];
  ListIndexPath(db, path, sizeof path);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat ist;
  IndexHead head{};
  Layout layout{};
  bool fits = fstat(fd, &ist) == 0 && pread(fd, &head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
              pread(fd, &layout, sizeof layout, sizeof head) == static_cast<ssize_t>(sizeof layout) &&
              SameIndexedFile(head, IndexHeadOf(st, kMagic)) &&
              layout.total == static_cast<uint64_t>(ist.st_size);
  const uint64_t total = layout.total;
  // Checks the parts as a whole; the names and lists of single categories are checked in Select,
  // and template lengths in Templates. The alignment tests matter because offsets into the map
  // become typed pointers.
  fits = fits && Within(layout.offsetsAt, head.count, sizeof(uint64_t), total) &&
         layout.templatesAt <= layout.templatesEnd && layout.templatesEnd <= total &&
         Within(layout.categoriesAt, layout.categoriesCount, sizeof(Category), total) &&
         Within(layout.withoutAt, layout.withoutCount, sizeof(uint32_t), total) && layout.offsetsAt % 8 == 0 &&
         layout.categoriesAt % 8 == 0 && layout.withoutAt % 4 == 0;
  void* mapped = fits ? mmap(nullptr, total, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  if (mapped == MAP_FAILED) return false;
  map = static_cast<const unsigned char*>(mapped);
  mapSize = total;
  records = head.count;
  return true;
}

// Adds to names without clearing it, and may have added some before returning false.
bool ListIndex::Templates(std::vector<std::string>* names, bool* someWithout) const {
  if (map == nullptr) return false;
  const Layout* layout = LayoutOf(map);
  *someWithout = false;
  uint64_t at = layout->templatesAt;
  for (uint64_t i = 0; i < layout->templatesCount; ++i) {
    uint32_t length = 0;
    // Open made sure templatesAt is not past templatesEnd, and at moves only after a check, so
    // this subtraction cannot wrap.
    if (layout->templatesEnd - at < sizeof length) return false;
    // Copied rather than read through a pointer, because a length may follow a name of any size
    // and so stand unaligned.
    std::memcpy(&length, map + at, sizeof length);
    at += sizeof length;
    if (length == kNoTemplate) {
      *someWithout = true;
      continue;
    }
    if (layout->templatesEnd - at < length) return false;
    names->emplace_back(reinterpret_cast<const char*>(map + at), length);
    at += length;
  }
  return true;
}

// Needs an open index and an ordinal below records.
uint64_t ListIndex::Offset(uint64_t ordinal) const {
  uint64_t offset = 0;
  std::memcpy(&offset, map + LayoutOf(map)->offsetsAt + ordinal * sizeof offset, sizeof offset);
  return offset;
}

// A null or empty category selects all records. Otherwise the selection is that category's records
// plus those without a category, so an unknown name still succeeds with the latter alone. False
// means no open index or a malformed entry.
bool ListIndex::Select(const char* category, Selection* selection) const {
  if (map == nullptr) return false;
  *selection = Selection{};
  if (category == nullptr || *category == '\0') {
    selection->all = true;
    selection->allCount = records;
    return true;
  }
  const Layout* layout = LayoutOf(map);
  selection->without = reinterpret_cast<const uint32_t*>(map + layout->withoutAt);
  selection->withoutCount = layout->withoutCount;
  const std::string wanted = Folded(category);
  const Category* entries = reinterpret_cast<const Category*>(map + layout->categoriesAt);
  uint64_t lo = 0;
  uint64_t hi = layout->categoriesCount;
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    const Category& c = entries[mid];
    if (!Within(c.nameAt, c.nameLength, 1, mapSize) || !Within(c.listAt, c.listCount, 4, mapSize) ||
        c.listAt % 4 != 0)
      return false;
    const std::string_view name(reinterpret_cast<const char*>(map + c.nameAt), c.nameLength);
    const int cmp = name.compare(wanted);
    if (cmp == 0) {
      selection->named = reinterpret_cast<const uint32_t*>(map + c.listAt);
      selection->namedCount = c.listCount;
      return true;
    }
    if (cmp < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return true;
}

uint64_t ListIndex::Selection::Count() const {
  return all ? allCount : namedCount + withoutCount;
}

bool ListIndex::Selection::Nth(uint64_t k, uint64_t* ordinal) const {
  if (k >= Count()) return false;
  if (all) {
    *ordinal = k;
    return true;
  }
  // The smallest ordinal x with k + 1 records of the selection at or before it.
  uint64_t lo = 0;
  // Ordinals are 4-byte values, so this bounds the search. With named 2, 5 and without 3, k = 1
  // gives 3: two records stand at or before 3, but one at or before 2.
  uint64_t hi = UINT32_MAX;
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (Below(named, namedCount, mid + 1) + Below(without, withoutCount, mid + 1) >= k + 1) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  *ordinal = lo;
  return true;
}

// The ordinal itself need not be selected. With named 2, 5 and without 3, the one after 3 is 5;
// the used-up list counts as UINT64_MAX and loses the minimum.
bool ListIndex::Selection::After(uint64_t ordinal, uint64_t* next) const {
  if (all) {
    if (ordinal + 1 >= allCount) return false;
    *next = ordinal + 1;
    return true;
  }
  const uint64_t a = Below(named, namedCount, ordinal + 1);
  const uint64_t b = Below(without, withoutCount, ordinal + 1);
  if (a == namedCount && b == withoutCount) return false;
  *next = std::min<uint64_t>(a < namedCount ? named[a] : UINT64_MAX, b < withoutCount ? without[b] : UINT64_MAX);
  return true;
}

}  // namespace builtin_reader
