#include "product/prodinfo.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "product/blockprep.h"
#include "product/walkbuffer.h"
#include "util/owned.h"
#include "util/strfuncs.h"

namespace builtin_reader {

const char* const psz_Tab = "\t\r\n";
const char* const psz_NA = "NA";

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool IsSeparator(char c) {
  return c == '\t' || c == '\r' || c == '\n';
}

// Name lines collapse runs of separators and skip leading ones, so a name is
// never empty. Moves past the next name and returns it; empty at the end.
std::string_view NextName(std::string_view& rest) {
  size_t start = 0;
  while (start < rest.size() && IsSeparator(rest[start])) ++start;
  size_t end = start;
  while (end < rest.size() && !IsSeparator(rest[end])) ++end;
  std::string_view name = rest.substr(start, end - start);
  rest.remove_prefix(end);
  return name;
}

namespace {

struct InfoDeleter {
  void operator()(ProductInfo* info) const { FreeProductInfo(info, 1); }
};
using InfoPtr = std::unique_ptr<ProductInfo, InfoDeleter>;

using util::FreeDeleter;

char* CopyText(std::string_view text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

void CutLineEnd(char* line) {
  size_t len = std::strlen(line);
  while (len > 0 && (line[len - 1] == '\r' || line[len - 1] == '\n')) line[--len] = '\0';
}

InfoPtr NewProductInfo(FILE* handle, const char* key) {
  InfoPtr info(static_cast<ProductInfo*>(std::calloc(1, sizeof(ProductInfo))));
  if (!info) return nullptr;
  info->handle = handle;
  info->key = CopyText(key);
  if (info->key == nullptr) return nullptr;
  return info;
}

// Names asked for: the entries before the first null, at most kMaxAttrs.
int GetAttribCount(const char** names) {
  if (names == nullptr) return 0;
  int n = 0;
  while (n < kMaxAttrs + 1 && names[n] != nullptr) ++n;
  return n > kMaxAttrs ? kMaxAttrs : n;
}

// Column of the first name of the name line equal to name ignoring case, or -1.
long GetAttribIndex(std::string_view nameLine, const char* name) {
  long column = 0;
  for (std::string_view n = NextName(nameLine); !n.empty(); n = NextName(nameLine), ++column) {
    if (EqualsIgnoreCase(n, name)) return column;
  }
  return -1;
}

// Fills info from the two lines. The record line is split in place with
// strtok_noskip: every tab ends a field, and a separator at the very end
// opens no further field. False when memory runs out.
bool FillAttributeInfo(ProductInfo* info, const char** names, std::string_view nameLine, char* recordLine) {
  int count = 0;
  int wanted = GetAttribCount(names);
  if (names == nullptr) {
    for (std::string_view n = NextName(nameLine); !n.empty() && count < kMaxAttrs; n = NextName(nameLine)) {
      info->attrs[count].name = CopyText(n);
      if (info->attrs[count].name == nullptr) return false;
      ++count;
    }
    int filled = 0;
    if (count > 0) {
      for (char* field = strtok_noskip(recordLine, psz_Tab); field != nullptr && filled < count;
           field = strtok_noskip(nullptr, psz_Tab)) {
        info->attrs[filled].value = CopyText(field);
        if (info->attrs[filled].value == nullptr) return false;
        ++filled;
      }
    }
    for (; filled < count; ++filled) {
      info->attrs[filled].value = CopyText(psz_NA);
      if (info->attrs[filled].value == nullptr) return false;
    }
  } else {
    long columns[kMaxAttrs];
    long lastColumn = -1;
    for (int i = 0; i < wanted; ++i) {
      columns[i] = GetAttribIndex(nameLine, names[i]);
      if (columns[i] > lastColumn) lastColumn = columns[i];
    }
    std::vector<char*> fields;
    try {
      for (char* field = strtok_noskip(recordLine, psz_Tab);
           field != nullptr && static_cast<long>(fields.size()) <= lastColumn;
           field = strtok_noskip(nullptr, psz_Tab)) {
        fields.push_back(field);
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
    for (; count < wanted; ++count) {
      long column = columns[count];
      bool present = column >= 0 && column < static_cast<long>(fields.size());
      info->attrs[count].name = CopyText(names[count]);
      info->attrs[count].value = CopyText(present ? fields[column] : psz_NA);
      if (info->attrs[count].name == nullptr || info->attrs[count].value == nullptr) return false;
    }
  }
  info->attrs[count].name = nullptr;
  info->attrs[count].value = nullptr;
  info->count = count;
  return true;
}

}  // namespace

LineBuffer::~LineBuffer() {
  std::free(data);
}

int my_stricmp(const char* a, const char* b) {
  const unsigned char* pa = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* pb = reinterpret_cast<const unsigned char*>(b);
  // Equal bytes, the common case, are passed over without folding.
  for (;; ++pa, ++pb) {
    const unsigned char ca = *pa;
    const unsigned char cb = *pb;
    if (ca == cb) {
      if (ca == '\0') return 0;
      continue;
    }
    const int la = LowerAscii(ca);
    const int lb = LowerAscii(cb);
    if (la != lb) return la - lb;
  }
}

bool ReadLine(FILE* fp, LineBuffer& line, size_t* length) {
  // getline grows the buffer to the whole line, so a long description stays
  // one record instead of spilling into bogus records.
  ssize_t n = getline(&line.data, &line.capacity, fp);
  if (n >= 0 && length != nullptr) *length = static_cast<size_t>(n);
  return n >= 0;
}

ProductInfo* GetProductInfoAt(FILE* handle, const char* key, long offset, const char** names) {
  if (handle == nullptr || key == nullptr) return nullptr;
  InfoPtr info = NewProductInfo(handle, key);
  if (!info) return nullptr;
  rewind(handle);
  LineBuffer nameLine;
  if (!ReadLine(handle, nameLine)) return nullptr;
  CutLineEnd(nameLine.data);
  LineBuffer line;
  if (offset >= 0) {
    if (std::fseek(handle, offset, SEEK_SET) != 0 || !ReadLine(handle, line)) return nullptr;
  } else {
    bool found = false;
    while (!found && ReadLine(handle, line)) {
      std::string_view rest(line.data);
      found = *key != '\0' && EqualsIgnoreCase(NextName(rest), key);
    }
    if (!found) return nullptr;
  }
  CutLineEnd(line.data);
  if (!FillAttributeInfo(info.get(), names, nameLine.data, line.data)) return nullptr;
  return info.release();
}

ProductInfo* GetProductInfo(FILE* handle, const char* key, const char** names) {
  return GetProductInfoAt(handle, key, -1, names);
}

ProductInfo* GetProductInfoNoRead(FILE* handle, const char** names, const char* nameLine,
                                  const char* recordLine) {
  InfoPtr info = NewProductInfo(handle, "");
  if (!info) return nullptr;
  std::unique_ptr<char, FreeDeleter> record(CopyText(recordLine != nullptr ? recordLine : ""));
  if (!record) return nullptr;
  if (!FillAttributeInfo(info.get(), names, nameLine != nullptr ? nameLine : "", record.get()))
    return nullptr;
  return info.release();
}

int FreeProductInfo(ProductInfo* info, int freeStrings) {
  if (info == nullptr) return 1;
  if (freeStrings != 0) {
    // A fill that ran out of memory leaves entries past count set, so the
    // whole (zero-initialised) array is swept.
    for (ProdAttr& attr : info->attrs) {
      std::free(attr.name);
      std::free(attr.value);
    }
  }
  std::free(info->key);
  std::free(info);
  return 1;
}

char packedRecordMark[] = "packed";

namespace {

// The names of the name line last seen, as the reader's shared copies. A walk of one
// database meets one name line; a run meets a few databases.
struct SharedNames {
  std::string line;
  std::vector<const char*> names;
  std::unordered_set<std::string> kept;  ///< every name handed out, for the process
};

const std::vector<const char*>* NamesOf(std::string_view nameLine) {
  static SharedNames* shared = new (std::nothrow) SharedNames;
  if (shared == nullptr) return nullptr;
  try {
    if (shared->line == nameLine && !shared->names.empty()) return &shared->names;
    shared->names.clear();
    shared->line.assign(nameLine);
    for (std::string_view n = NextName(nameLine); !n.empty() && shared->names.size() < kMaxAttrs;
         n = NextName(nameLine)) {
      shared->names.push_back(shared->kept.emplace(n).first->c_str());
    }
  } catch (const std::bad_alloc&) {
    shared->line.clear();
    shared->names.clear();
    return nullptr;
  }
  return &shared->names;
}

/// Records are cut from shared blocks: a walk of a large database makes one record per
/// product, and an allocation per record would cost the allocator a call when each is made
/// and a merge of free space when each goes. A block goes with its last record; the record
/// made last, freed before the next is made (a product passed over), gives its space back.
struct RecordBlock {
  size_t live = 0;  ///< records of the block not freed yet
  size_t used = 0;  ///< bytes of the block handed out
  size_t size = 0;  ///< bytes of the block after this header
};

/// What precedes each record: the block it was cut from, the bytes it takes and, for a record
/// split in place, the bytes of the database its values are in.
struct RecordHead {
  RecordBlock* block;
  size_t bytes;
  TextBlock* text;
};

// A block and its header fill one block of the preparing thread (2 MB, aligned to its size),
// whose pages that thread has touched while the walk went on.
constexpr size_t kHugePage = kPreparedBlockSize;
constexpr size_t kRecordBlockSize = kHugePage - sizeof(RecordBlock);
RecordBlock* currentBlock = nullptr;

void* NewBlockMemory(size_t total) {
  return total == kHugePage ? TakeBlock() : std::malloc(total);
}

char* BlockData(RecordBlock* block) {
  return reinterpret_cast<char*>(block + 1);
}

// Space for a record of bytes (a multiple of the pointer size) after its head; null when
// memory runs out.
void* TakeRecordSpace(size_t bytes) {
  const size_t need = sizeof(RecordHead) + bytes;
  RecordBlock* block = currentBlock;
  if (block == nullptr || block->size - block->used < need) {
    const size_t size = std::max(need, kRecordBlockSize);
    void* raw = NewBlockMemory(sizeof(RecordBlock) + size);
    if (raw == nullptr) return nullptr;
    block = new (raw) RecordBlock{0, 0, size};
    // A record larger than a block gets one of its own; the current block stays.
    if (size == kRecordBlockSize) {
      if (currentBlock != nullptr && currentBlock->live == 0) std::free(currentBlock);
      currentBlock = block;
    }
  }
  auto* head = reinterpret_cast<RecordHead*>(BlockData(block) + block->used);
  *head = {block, need, nullptr};
  block->used += need;
  ++block->live;
  return head + 1;
}

// A record of count entries, its terminator set, with textBytes of room for names and values
// right behind the terminator; null when memory runs out.
ProdAttr* NewPackedRecord(size_t count, size_t textBytes) {
  size_t bytes = (count + 1) * sizeof(ProdAttr) + textBytes;
  bytes = (bytes + alignof(ProdAttr) - 1) / alignof(ProdAttr) * alignof(ProdAttr);
  auto* record = static_cast<ProdAttr*>(TakeRecordSpace(bytes));
  if (record == nullptr) return nullptr;
  record[count].name = nullptr;
  record[count].value = packedRecordMark;
  return record;
}

}  // namespace

void ReleasePackedRecord(ProdAttr* record) {
  RecordHead* head = reinterpret_cast<RecordHead*>(record) - 1;
  ReleaseTextBlock(head->text);
  RecordBlock* block = head->block;
  if (block == currentBlock) {
    if (reinterpret_cast<char*>(head) + head->bytes == BlockData(block) + block->used)
      block->used -= head->bytes;
    if (--block->live == 0) block->used = 0;
    return;
  }
  if (--block->live == 0) std::free(block);
}

ProdAttr* PackedCopy(const std::vector<PackedAttr>& attrs) {
  const size_t count = attrs.size();
  size_t textBytes = 0;
  for (const PackedAttr& a : attrs) textBytes += a.name.size() + 1 + (a.value ? std::strlen(a.value) + 1 : 0);
  ProdAttr* record = NewPackedRecord(count, textBytes);
  if (record == nullptr) return nullptr;
  char* text = reinterpret_cast<char*>(record + count + 1);
  auto put = [&text](const char* from, size_t length) {
    char* at = text;
    std::memcpy(at, from, length);
    at[length] = '\0';
    text += length + 1;
    return at;
  };
  for (size_t i = 0; i < count; ++i) {
    record[i].name = put(attrs[i].name.data(), attrs[i].name.size());
    record[i].value = attrs[i].value ? put(attrs[i].value, std::strlen(attrs[i].value)) : nullptr;
  }
  return record;
}

ProdAttr* PackedRecord(std::string_view nameLine, const char* recordLine) {
  const std::vector<const char*>* names = NamesOf(nameLine);
  if (names == nullptr) return nullptr;
  const size_t count = names->size();
  // The fields as strtok_noskip would give them: a separator where a field starts gives an
  // empty field, and the end of the text ends the fields.
  // Only the first filled entries are read: left uninitialised, they cost nothing per record.
  struct Field {
    const char* data;
    size_t size;
  };
  Field fields[kMaxAttrs];
  size_t filled = 0;
  const char* pos = recordLine != nullptr ? recordLine : "";
  while (pos != nullptr && filled < count && *pos != '\0') {
    if (IsSeparator(*pos)) {
      fields[filled++] = {pos, 0};
      ++pos;
      continue;
    }
    const char* end = pos + std::strcspn(pos, psz_Tab);
    fields[filled++] = {pos, static_cast<size_t>(end - pos)};
    pos = *end != '\0' ? end + 1 : nullptr;
  }
  size_t textBytes = 0;
  for (size_t i = 0; i < count; ++i) textBytes += (i < filled ? fields[i].size : std::strlen(psz_NA)) + 1;
  ProdAttr* record = NewPackedRecord(count, textBytes);
  if (record == nullptr) return nullptr;
  char* text = reinterpret_cast<char*>(record + count + 1);
  for (size_t i = 0; i < count; ++i) {
    std::string_view v =
        i < filled ? std::string_view(fields[i].data, fields[i].size) : std::string_view(psz_NA);
    std::memcpy(text, v.data(), v.size());
    text[v.size()] = '\0';
    record[i].name = const_cast<char*>((*names)[i]);
    record[i].value = text;
    text += v.size() + 1;
  }
  return record;
}

ProdAttr* SplitRecordInPlace(std::string_view nameLine, char* line, size_t length, TextBlock* text) {
  const std::vector<const char*>* names = NamesOf(nameLine);
  if (names == nullptr) return nullptr;
  const size_t count = names->size();
  // The fields as PackedRecord finds them in the line's text, each ended in place by a NUL
  // where its separator was; the line's text ends at its end or at a NUL byte.
  char* fields[kMaxAttrs];
  size_t filled = 0;
  char* pos = line;
  char* const end = line + length;
  while (pos != nullptr && filled < count && pos < end && *pos != '\0') {
    if (*pos == '\t' || *pos == '\n' || *pos == '\r') {
      fields[filled++] = pos;
      *pos++ = '\0';
      continue;
    }
    // A line ends at its line feed or, the last without one, at the NUL that follows it: the
    // scan stops there at the latest.
    char* stop = pos + std::strcspn(pos, psz_Tab);
    fields[filled++] = pos;
    pos = stop < end && *stop != '\0' ? stop + 1 : nullptr;
    *stop = '\0';
  }
  // The values a line lacks are copies of their own, behind the record.
  const size_t na = std::strlen(psz_NA) + 1;
  ProdAttr* record = NewPackedRecord(count, (count - filled) * na);
  if (record == nullptr) return nullptr;
  char* missing = reinterpret_cast<char*>(record + count + 1);
  for (size_t i = 0; i < count; ++i) {
    record[i].name = const_cast<char*>((*names)[i]);
    if (i < filled) {
      record[i].value = fields[i];
    } else {
      record[i].value = static_cast<char*>(std::memcpy(missing, psz_NA, na));
      missing += na;
    }
  }
  HoldTextBlock(text);
  (reinterpret_cast<RecordHead*>(record) - 1)->text = text;
  return record;
}

ProdAttr* ProductInfoToRecord(ProductInfo* info) {
  if (info == nullptr) return nullptr;
  size_t count = static_cast<size_t>(info->count);
  ProdAttr* record = static_cast<ProdAttr*>(std::malloc((count + 1) * sizeof(ProdAttr)));
  if (record == nullptr) {
    FreeProductInfo(info, 1);
    return nullptr;
  }
  std::memcpy(record, info->attrs, count * sizeof(ProdAttr));
  record[count].name = nullptr;
  record[count].value = nullptr;
  FreeProductInfo(info, 0);
  return record;
}

}  // namespace builtin_reader
