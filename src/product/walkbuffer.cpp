#include "product/walkbuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "product/blockprep.h"

namespace builtin_reader {

struct TextBlock {
  size_t holders;
  size_t capacity;  ///< bytes after the header
};

namespace {

char* Bytes(TextBlock* block) {
  return reinterpret_cast<char*>(block + 1);
}

// A block of a huge page (made ready beside the walk when it can be) or, for a line longer
// than that, one of its own; held once. Null when memory runs out.
TextBlock* NewTextBlock(size_t atLeast) {
  constexpr size_t kUsual = kPreparedBlockSize - sizeof(TextBlock);
  void* raw = atLeast <= kUsual ? TakeBlock() : std::malloc(sizeof(TextBlock) + atLeast);
  if (raw == nullptr) return nullptr;
  return new (raw) TextBlock{1, std::max(atLeast, kUsual)};
}

/// Where a block walk of one file stands: the block it reads and the file's bytes in it.
struct BlockWalk {
  FILE* fp = nullptr;
  TextBlock* block = nullptr;
  long offset = 0;     ///< of the block's first byte in the file
  size_t filled = 0;   ///< bytes of the file in the block
  size_t handed = 0;   ///< bytes of the block handed out as lines, which may have been changed
  bool atEnd = false;  ///< the file has no bytes after the filled ones
};

// The walks of the few large files a process reads.
std::vector<BlockWalk>& Walks() {
  static auto* walks = new std::vector<BlockWalk>;  // records may outlive static objects
  return *walks;
}

BlockWalk* WalkOf(FILE* fp) {
  for (BlockWalk& w : Walks()) {
    if (w.fp == fp) return &w;
  }
  return nullptr;
}

void LeaveBlock(BlockWalk& w) {
  ReleaseTextBlock(w.block);
  w.block = nullptr;
  w.filled = w.handed = 0;
  w.atEnd = false;
}

// Starts the walk's block over at offset at: with bytes of the old block that follow at and
// were not handed out, or (at outside them) empty. False when memory runs out.
bool StartBlockAt(BlockWalk& w, long at, size_t atLeast) {
  size_t keep = 0;
  const char* from = nullptr;
  if (w.block != nullptr && at >= w.offset + static_cast<long>(w.handed) &&
      at <= w.offset + static_cast<long>(w.filled)) {
    from = Bytes(w.block) + (at - w.offset);
    keep = w.filled - static_cast<size_t>(at - w.offset);
  }
  TextBlock* block = NewTextBlock(std::max(atLeast, keep * 2 + 1));
  if (block == nullptr) return false;
  if (keep > 0) std::memcpy(Bytes(block), from, keep);
  const bool atEnd = from != nullptr && w.atEnd;
  LeaveBlock(w);
  w.block = block;
  w.offset = at;
  w.filled = keep;
  w.atEnd = atEnd;
  return true;
}

}  // namespace

void HoldTextBlock(TextBlock* block) {
  ++block->holders;
}

void ReleaseTextBlock(TextBlock* block) {
  if (block != nullptr && --block->holders == 0) std::free(block);
}

void BeginBlockWalk(FILE* fp) {
  BlockWalk* w = WalkOf(fp);
  try {
    if (w == nullptr) w = &Walks().emplace_back();
  } catch (const std::bad_alloc&) {
    return;  // read line by line then
  }
  LeaveBlock(*w);
  w->fp = fp;
}

bool IsBlockWalk(FILE* fp) {
  return WalkOf(fp) != nullptr;
}

void EndBlockWalk(FILE* fp) {
  std::vector<BlockWalk>& walks = Walks();
  for (size_t i = 0; i < walks.size(); ++i) {
    if (walks[i].fp != fp) continue;
    LeaveBlock(walks[i]);
    walks[i] = walks.back();
    walks.pop_back();
    return;
  }
}

bool BlockLineAt(FILE* fp, long at, BlockLine* line) {
  BlockWalk* found = WalkOf(fp);
  if (found == nullptr || at < 0) return false;
  BlockWalk& w = *found;
  // A walk goes on where the last line ended; any other place (a walk begun again, a cookie
  // from elsewhere) is read afresh, since the lines handed out may have been split in place.
  const bool inBlock = w.block != nullptr && at >= w.offset + static_cast<long>(w.handed) &&
                       at <= w.offset + static_cast<long>(w.filled);
  if (!inBlock && !StartBlockAt(w, at, 0)) return false;
  for (;;) {
    const size_t from = static_cast<size_t>(at - w.offset);
    char* start = Bytes(w.block) + from;
    const size_t have = w.filled - from;
    const void* feed = std::memchr(start, '\n', have);
    size_t length = feed != nullptr ? static_cast<size_t>(static_cast<const char*>(feed) - start) + 1 : have;
    if (feed != nullptr || (w.atEnd && have > 0)) {
      if (feed == nullptr) start[length] = '\0';  // room is kept for it
      *line = {w.block, start, length};
      w.handed = from + length;
      return true;
    }
    if (w.atEnd) return false;
    // One byte stays free behind the bytes read, for the NUL of a last line without line feed.
    if (w.filled + 1 >= w.block->capacity) {
      if (!StartBlockAt(w, at, have * 2 + 1)) return false;
      continue;
    }
    const long end = w.offset + static_cast<long>(w.filled);
    if (std::fseek(fp, end, SEEK_SET) != 0) return false;
    const size_t got = std::fread(Bytes(w.block) + w.filled, 1, w.block->capacity - 1 - w.filled, fp);
    if (got == 0) {
      if (std::ferror(fp)) return false;
      w.atEnd = true;
    }
    w.filled += got;
  }
}

}  // namespace builtin_reader
