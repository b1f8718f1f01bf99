#include "product/getdata.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "product/blockprep.h"
#include "product/dbaccess.h"
#include "product/lookupmemory.h"
#include "product/skuindex.h"
#include "product/walkbuffer.h"

namespace builtin_reader {

LineBuffer szNameLine;

namespace {
/// Below this size a walk takes few blocks, and making them ready is not worth a thread.
constexpr off_t kPrepareFrom = 8 << 20;

// Copies text into the line buffer, as a line read into it.
bool AssignLine(LineBuffer& buf, const char* text) {
  const size_t size = std::strlen(text) + 1;
  if (buf.capacity < size) {
    char* grown = static_cast<char*>(std::realloc(buf.data, size));
    if (grown == nullptr) return false;
    buf.data = grown;
    buf.capacity = size;
  }
  std::memcpy(buf.data, text, size);
  return true;
}
// A walk of a large database reads it front to back: a larger buffer than the file system's
// block takes 16 times fewer reads, and a look-up after a seek reads one buffer.
constexpr size_t kReadBuffer = 64 * 1024;

/// The small database walked last and its size: a stream closed is forgotten here, since a
/// stream opened later may have its address.
const FILE* small = nullptr;
long smallSize = -1;

/// The read buffers of the open databases, each freed once its stream is closed.
struct StreamBuffer {
  FILE* fp;
  std::unique_ptr<char[]> bytes;
};
std::vector<StreamBuffer>& StreamBuffers() {
  static auto* buffers = new std::vector<StreamBuffer>;  // the streams may outlive static objects
  return *buffers;
}
}  // namespace

void CloseDatabase(FILE* fp) {
  EndBlockWalk(fp);
  if (fp == small) small = nullptr;
  std::fclose(fp);
  std::vector<StreamBuffer>& buffers = StreamBuffers();
  for (size_t i = 0; i < buffers.size(); ++i) {
    if (buffers[i].fp == fp) {
      buffers[i] = std::move(buffers.back());
      buffers.pop_back();
      break;
    }
  }
}

void* PAPI_Initialization(const char* /*key*/, const char* db, const char* /*cfg*/, const char* /*apicfg*/,
                          const char* /*cartdir*/, void* /*r1*/, void* /*r2*/) {
  if (db == nullptr) return nullptr;
  FILE* fp = std::fopen(db, "r");
  if (fp == nullptr) return nullptr;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kReadBuffer]);
  if (buffer == nullptr) return fp;  // the stream's own buffer then
  try {
    StreamBuffers().push_back({fp, std::move(buffer)});
    std::setvbuf(fp, StreamBuffers().back().bytes.get(), _IOFBF, kReadBuffer);
  } catch (const std::bad_alloc&) {
  }
  return fp;
}

ProdAttr* PAPI_RetrieveInfo(void* handle, const char* /*key*/, const char* id, intptr_t /*flag*/,
                            const char* db, const char* /*cfg*/, const char* /*apicfg*/,
                            const char* /*cartdir*/, const char** names, void* /*r1*/, void* /*r2*/) {
  FILE* fp = static_cast<FILE*>(handle);
  ProdAttr* record = nullptr;
  if (RecallLookUp(fp, id, names, &record)) return record;
  // The file's index, when it matches the file, finds the record without reading up to it.
  long offset = 0;
  int indexed = LookUpSkuIndex(db, fp, id, &offset);
  if (indexed != 0) {
    record = ProductInfoToRecord(indexed == 1 ? GetProductInfoAt(fp, id, offset, names)
                                              : GetProductInfo(fp, id, names));
  }
  // Nothing found by a read may be memory running out: only the index's answer is kept.
  if (record != nullptr || indexed == 0) RememberLookUp(fp, id, names, record);
  return record;
}

intptr_t PAPI_ReleaseInfo(void* /*handle*/, const char* /*key*/, const char* /*id*/, ProdAttr* record,
                          void* /*r1*/, void* /*r2*/) {
  FreeProdRecord(record);
  return 1;
}

void ForgetWalkedSizes() {
  small = nullptr;
  smallSize = -1;
}

ProdAttr* PAPI_RetrieveFirstItem(void* handle, const char* key, intptr_t flag, const char* db,
                                 const char* cfg, const char* apicfg, const char* cartdir, int32_t* cookie,
                                 const char** names, void* r1, void* r2) {
  if (handle == nullptr) return nullptr;
  FILE* fp = static_cast<FILE*>(handle);
  // A walk kept from the file reads nothing: the cookies lead the walk through it.
  const char* keptNames = nullptr;
  long keptStart = 0;
  if (cookie != nullptr && names == nullptr && RecallWalkStart(fp, &keptNames, &keptStart) &&
      AssignLine(szNameLine, keptNames)) {
    *cookie = static_cast<int32_t>(static_cast<uint32_t>(keptStart));
    return PAPI_RetrieveNextItem(handle, key, flag, db, cfg, apicfg, cartdir, cookie, names, r1, r2);
  }
  rewind(fp);
  // A walk of a large database fills about its size in record blocks, and more for the
  // attribute arrays: they are made ready beside it. A small database walked again and again
  // (the category list of every product page) is asked its size once.
  long size = -1;
  struct stat file;
  if (fp == small) {
    size = smallSize;
  } else if (fstat(fileno(fp), &file) == 0) {
    size = static_cast<long>(file.st_size);
    if (file.st_size >= kPrepareFrom) {
      PrepareBlocksFor(static_cast<size_t>(file.st_size) / 2 * 3);
      // Its records are split where the walk reads the file's bytes, not copied out of them.
      if (cookie != nullptr && names == nullptr) BeginBlockWalk(fp);
    } else {
      small = fp;
      smallSize = size;
    }
  }
  if (!ReadLine(fp, szNameLine)) {
    if (szNameLine.data != nullptr) szNameLine.data[0] = '\0';
    return nullptr;
  }
  if (cookie != nullptr) {
    const long here = std::ftell(fp);
    *cookie = static_cast<int32_t>(static_cast<uint32_t>(here));
    if (names == nullptr && size >= 0) NoteWalkStart(fp, szNameLine.data, here, size);
  }
  return PAPI_RetrieveNextItem(handle, key, flag, db, cfg, apicfg, cartdir, cookie, names, r1, r2);
}

ProdAttr* RetrieveItemAt(void* handle, long offset, int32_t* cookie) {
  if (handle == nullptr || cookie == nullptr || offset < 0 || offset > static_cast<long>(UINT32_MAX)) return nullptr;
  FILE* fp = static_cast<FILE*>(handle);
  rewind(fp);
  if (!ReadLine(fp, szNameLine)) {
    if (szNameLine.data != nullptr) szNameLine.data[0] = '\0';
    return nullptr;
  }
  *cookie = static_cast<int32_t>(static_cast<uint32_t>(offset));
  return PAPI_RetrieveNextItem(handle, nullptr, 1, nullptr, nullptr, nullptr, nullptr, cookie, nullptr, nullptr,
                               nullptr);
}

namespace {

// The next record of a walk of a large file, split in the bytes that the walk read; as
// PAPI_RetrieveNextItem reads one from a line buffer otherwise. Such a file is larger than
// any walk that is kept in memory, so it notes no record for one.
ProdAttr* NextInPlace(FILE* fp, const char* nameLine, int32_t* cookie) {
  const long want = static_cast<long>(static_cast<uint32_t>(*cookie));
  long here = want;
  BlockLine line;
  do {
    if (!BlockLineAt(fp, here, &line)) {
      NoteWalkEnd(fp, want);
      StopPreparingBlocks();
      return nullptr;
    }
    here += static_cast<long>(line.length);
  } while (line.text[0] == '\r' || line.text[0] == '\n');
  // Past 4 GB the cookie could not bring the walk back here.
  if (static_cast<unsigned long>(here) > UINT32_MAX) return nullptr;
  ProdAttr* record = SplitRecordInPlace(nameLine, line.text, line.length, line.block);
  if (record != nullptr) *cookie = static_cast<int32_t>(static_cast<uint32_t>(here));
  return record;
}

}  // namespace

ProdAttr* PAPI_RetrieveNextItem(void* handle, const char* /*key*/, intptr_t /*flag*/, const char* /*db*/,
                                const char* /*cfg*/, const char* /*apicfg*/, const char* /*cartdir*/,
                                int32_t* cookie, const char** names, void* /*r1*/, void* /*r2*/) {
  if (handle == nullptr) return nullptr;
  FILE* fp = static_cast<FILE*>(handle);
  const char* nameLine = szNameLine.data != nullptr ? szNameLine.data : "";
  // The cookie is the file offset after the last record returned, read as
  // unsigned; a look-up on the same handle may have moved the file since.
  long want = -1;
  if (cookie != nullptr) {
    want = static_cast<long>(static_cast<uint32_t>(*cookie));
    const char* kept = nullptr;
    long after = 0;
    if (names == nullptr && RecallWalkStep(fp, want, &kept, &after)) {
      if (kept == nullptr) return nullptr;
      ProdAttr* record = PackedRecord(nameLine, kept);
      if (record != nullptr) *cookie = static_cast<int32_t>(static_cast<uint32_t>(after));
      return record;
    }
    if (names == nullptr && IsBlockWalk(fp)) return NextInPlace(fp, nameLine, cookie);
    if (std::ftell(fp) != want && std::fseek(fp, want, SEEK_SET) != 0) return nullptr;
  }
  // One line buffer for every walk: the record takes copies of what it needs.
  static LineBuffer line;
  // With a cookie the file stands at want now, and the offset after the record is want and
  // the bytes read (asking the stream for its offset costs more than the record's split).
  long here = want;
  do {
    size_t length = 0;
    if (!ReadLine(fp, line, &length)) {
      if (cookie != nullptr && names == nullptr) NoteWalkEnd(fp, want);
      StopPreparingBlocks();
      return nullptr;
    }
    here += static_cast<long>(length);
  } while (line.data[0] == '\r' || line.data[0] == '\n');
  ProdAttr* record = names == nullptr
                         ? PackedRecord(nameLine, line.data)
                         : ProductInfoToRecord(GetProductInfoNoRead(fp, names, nameLine, line.data));
  if (record == nullptr) return nullptr;
  if (cookie != nullptr) {
    // Past 4 GB the cookie could not bring the walk back here; ending the walk
    // is better than returning records from a wrong offset.
    if (here < 0 || static_cast<unsigned long>(here) > UINT32_MAX) {
      PAPI_ReleaseInfo(handle, nullptr, nullptr, record, nullptr, nullptr);
      return nullptr;
    }
    *cookie = static_cast<int32_t>(static_cast<uint32_t>(here));
    if (names == nullptr) NoteWalkRecord(fp, want, line.data, here);
  }
  return record;
}

intptr_t PAPI_Cleanup(void* handle, const char* /*key*/, const char* /*db*/, const char* /*cfg*/,
                      const char* /*apicfg*/, const char* /*cartdir*/, void* /*r1*/, void* /*r2*/) {
  if (handle == nullptr) return 0;
  StopPreparingBlocks();
  CloseDatabase(static_cast<FILE*>(handle));
  return 1;
}

}  // namespace builtin_reader
