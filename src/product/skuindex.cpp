#include "product/skuindex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "config/paths.h"
#include "product/lookupmemory.h"
#include "product/prodinfo.h"
#include "util/strfuncs.h"

namespace builtin_reader {

namespace {

// Below this size a database is read faster than its index: no index is written or used.
constexpr off_t kIndexedSize = kIndexedDatabaseSize;

constexpr char kMagic[8] = {'L', 'P', 'S', 'K', 'U', 'I', 'X', '1'};

using Head = IndexHead;

Head HeadOf(const struct stat& st) {
  return IndexHeadOf(st, kMagic);
}

bool SameFile(const Head& a, const Head& b) {
  return SameIndexedFile(a, b);
}

// <0, 0 or >0 as the keys compare with the case of ASCII letters ignored.
int CompareKeys(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int d = LowerAscii(a[i]) - LowerAscii(b[i]);
    if (d != 0) return d;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// The head of the index at path when it is whole and describes the file of st.
bool ReadHead(int fd, const struct stat& st, Head* head) {
  struct stat ist;
  if (fstat(fd, &ist) != 0 || pread(fd, head, sizeof *head, 0) != static_cast<ssize_t>(sizeof *head))
    return false;
  return SameFile(*head, HeadOf(st)) && head->count <= (UINT64_MAX - sizeof *head) / 8 &&
         static_cast<uint64_t>(ist.st_size) == sizeof *head + head->count * 8;
}

// The key of the record line at offset of fd as the reader cuts it (its first name: leading
// tabs and carriage returns passed over, up to the next separator, the line end or a NUL
// byte), or its first most + 1 bytes when it is longer: that much decides how it compares
// with a key of most bytes. Each byte is looked at once, however long the line.
bool KeyAt(int fd, uint64_t offset, size_t most, std::string& key) {
  key.clear();
  char chunk[512];
  for (uint64_t at = offset;;) {
    ssize_t n = pread(fd, chunk, sizeof chunk, static_cast<off_t>(at));
    if (n < 0) return false;
    if (n == 0) return true;
    at += static_cast<uint64_t>(n);
    for (ssize_t i = 0; i < n; ++i) {
      const char c = chunk[i];
      if (c == '\n' || c == '\0') return true;
      if (IsSeparator(c)) {
        if (!key.empty()) return true;
        continue;
      }
      key.push_back(c);
      if (key.size() > most) return true;
    }
  }
}

// The offsets of the first record line of each key of the database open at fp (whose status
// is st), in the order of their keys with the case of ASCII letters ignored. False when the
// file cannot be read whole or changed while it was read. May throw std::bad_alloc.
bool KeyOffsets(FILE* fp, const struct stat& st, std::vector<uint64_t>* offsets) {
  // Each record's key, lower-cased into one text, and where its line starts.
  struct Entry {
    uint64_t offset;
    size_t pos, len;
  };
  std::vector<Entry> entries;
  std::string keys;
  LineBuffer line;
  std::rewind(fp);
  bool ok = ReadLine(fp, line);  // the name line
  for (long at = std::ftell(fp); ok && at >= 0 && ReadLine(fp, line); at = std::ftell(fp)) {
    std::string_view rest(line.data);
    std::string_view key = NextName(rest);
    if (key.empty()) continue;
    entries.push_back({static_cast<uint64_t>(at), keys.size(), key.size()});
    for (char c : key) keys.push_back(static_cast<char>(LowerAscii(static_cast<unsigned char>(c))));
  }
  auto keyOf = [&](const Entry& e) { return std::string_view(keys).substr(e.pos, e.len); };
  // The first record of a key is the one a look-up finds.
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const Entry& a, const Entry& b) { return keyOf(a) < keyOf(b); });
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [&](const Entry& a, const Entry& b) { return keyOf(a) == keyOf(b); }),
                entries.end());
  struct stat after;
  // A file changed while it was read is not indexed: its next writing run does it.
  if (!ok || !std::feof(fp) || std::ferror(fp) || fstat(fileno(fp), &after) != 0 ||
      !SameFile(HeadOf(st), HeadOf(after)))
    return false;
  offsets->reserve(entries.size());
  for (const Entry& e : entries) offsets->push_back(e.offset);
  return true;
}

// Finds key among count offsets of the records of fd in key order (offsetAt gives the i-th):
// 1 with *offset, 0 when no record has it, -1 when the file or the offsets cannot be read.
template <class OffsetAt>
int SearchOffsets(int fd, uint64_t count, const char* key, OffsetAt offsetAt, long* offset) {
  std::string found;
  uint64_t lo = 0;
  uint64_t hi = count;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    uint64_t at = 0;
    if (!offsetAt(mid, &at) || !KeyAt(fd, at, std::strlen(key), found)) return -1;
    int cmp = CompareKeys(found, key);
    if (cmp == 0) {
      *offset = static_cast<long>(at);
      return 1;
    }
    if (cmp < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return 0;
}

/// The index of a database that has none beside it, made in memory by a process that keeps
/// such indexes (KeepSkuIndexesInMemory), with the identity of the file it was made from.
struct MemoryIndex {
  std::string db;
  Head head;
  std::vector<uint64_t> offsets;
};
std::vector<MemoryIndex>* memoryIndexes = nullptr;
constexpr size_t kMemoryIndexLimit = 8;

// The memory index of db (open at fp, status st), made now when it has none that describes
// the file as it is; null when it cannot be made.
const MemoryIndex* MemoryIndexOf(const char* db, FILE* fp, const struct stat& st) {
  const Head now = HeadOf(st);
  for (MemoryIndex& m : *memoryIndexes) {
    if (m.db != db) continue;
    if (SameFile(m.head, now)) return &m;
    m.offsets.clear();
    if (!KeyOffsets(fp, st, &m.offsets)) return nullptr;
    m.head = now;
    return &m;
  }
  MemoryIndex made{db, now, {}};
  if (!KeyOffsets(fp, st, &made.offsets)) return nullptr;
  if (memoryIndexes->size() >= kMemoryIndexLimit) memoryIndexes->erase(memoryIndexes->begin());
  memoryIndexes->push_back(std::move(made));
  return &memoryIndexes->back();
}

}  // namespace

IndexHead IndexHeadOf(const struct stat& st, const char (&magic)[8]) {
  IndexHead h{};
  std::memcpy(h.magic, magic, sizeof magic);
  h.dev = st.st_dev;
  h.ino = st.st_ino;
  h.size = static_cast<uint64_t>(st.st_size);
  h.sec = static_cast<uint64_t>(st.st_mtim.tv_sec);
  h.nsec = static_cast<uint64_t>(st.st_mtim.tv_nsec);
  return h;
}

bool SameIndexedFile(const IndexHead& a, const IndexHead& b) {
  return std::memcmp(a.magic, b.magic, sizeof a.magic) == 0 && a.dev == b.dev && a.ino == b.ino &&
         a.size == b.size && a.sec == b.sec && a.nsec == b.nsec;
}

void SkuIndexPath(const char* db, char* dst, size_t size) {
  lp::CopyBounded(dst, size, std::string(db != nullptr ? db : "") + ".lpidx");
}

bool RefreshSkuIndex(const char* db) {
  if (db == nullptr || *db == '\0') return false;
  char path[4096];
  SkuIndexPath(db, path, sizeof path);
  FILE* fp = std::fopen(db, "r");
  if (fp == nullptr) return false;
  struct stat st;
  Head head{};
  bool done = false;
  if (fstat(fileno(fp), &st) == 0) {
    int old = open(path, O_RDONLY | O_CLOEXEC);
    done = old >= 0 && ReadHead(old, st, &head);
    if (old >= 0) close(old);
  }
  if (done || !S_ISREG(st.st_mode) || st.st_size < kIndexedSize) {
    std::fclose(fp);
    return done;
  }
  try {
    std::vector<uint64_t> offsets;
    if (!KeyOffsets(fp, st, &offsets)) {
      std::fclose(fp);
      return false;
    }
    std::fclose(fp);
    fp = nullptr;
    head = HeadOf(st);
    head.count = offsets.size();
    ReplacingFile out;
    if (!out.Open(path)) return false;
    bool written = std::fwrite(&head, sizeof head, 1, out.fp) == 1;
    for (uint64_t offset : offsets) written = written && std::fwrite(&offset, sizeof offset, 1, out.fp) == 1;
    if (!written) return false;
    return out.Commit();
  } catch (const std::bad_alloc&) {
    if (fp != nullptr) std::fclose(fp);
    return false;
  }
}

namespace {

struct SteadyFile {
  FILE* fp;
  struct stat st;
};
std::vector<SteadyFile> steadyFiles;
// Counts the times steady files were forgotten: a file named as steady in one term is not
// taken for one of another (a stream may open at the address of a closed one).
unsigned long steadyTerm = 1;

}  // namespace

bool DatabaseStatus(FILE* fp, struct stat* st) {
  for (const SteadyFile& f : steadyFiles) {
    if (f.fp == fp) {
      *st = f.st;
      return true;
    }
  }
  return fstat(fileno(fp), st) == 0;
}

void RememberSteadyFile(FILE* fp) {
  struct stat st;
  if (fp == nullptr || fstat(fileno(fp), &st) != 0) return;
  try {
    steadyFiles.push_back({fp, st});
  } catch (const std::bad_alloc&) {
  }
}

bool IsSteadyFile(FILE* fp) {
  for (const SteadyFile& f : steadyFiles) {
    if (f.fp == fp) return true;
  }
  return false;
}

void ForgetSteadyFiles() {
  steadyFiles.clear();
  ++steadyTerm;
  ForgetLookUps();
}

unsigned long SteadyFilesTerm() {
  return steadyTerm;
}

int LookUpSkuIndex(const char* db, FILE* fp, const char* key, long* offset) {
  if (db == nullptr || fp == nullptr || key == nullptr) return -1;
  struct stat st;
  if (!DatabaseStatus(fp, &st) || st.st_size < kIndexedSize) return -1;
  char path[4096];
  SkuIndexPath(db, path, sizeof path);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  Head head{};
  int result = -1;
  try {
    if (fd >= 0 && ReadHead(fd, st, &head)) {
      result = SearchOffsets(fileno(fp), head.count, key, [&](uint64_t i, uint64_t* at) {
        return pread(fd, at, sizeof *at, static_cast<off_t>(sizeof head + i * 8)) == sizeof *at;
      }, offset);
    } else if (memoryIndexes != nullptr) {
      const MemoryIndex* m = MemoryIndexOf(db, fp, st);
      if (m != nullptr) {
        result = SearchOffsets(fileno(fp), m->offsets.size(), key, [&](uint64_t i, uint64_t* at) {
          *at = m->offsets[i];
          return true;
        }, offset);
      }
    }
  } catch (const std::bad_alloc&) {
    result = -1;
  }
  if (fd >= 0) close(fd);
  return result;
}

void KeepSkuIndexesInMemory() {
  if (memoryIndexes == nullptr) memoryIndexes = new (std::nothrow) std::vector<MemoryIndex>;
}

}  // namespace builtin_reader
