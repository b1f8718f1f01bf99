// The bytes of a large database as a walk reads it: the file is read in large blocks, and the
// walk's records are split in place in those bytes instead of being copied out of a line
// buffer. A block stays while any record split in it does, and while the walk reads it.
#pragma once

#include <cstddef>
#include <cstdio>

namespace builtin_reader {

/// Bytes of a database file, counted by the records that point into them.
struct TextBlock;

/// Keeps block for one more holder.
void HoldTextBlock(TextBlock* block);
/// Gives up one holder's claim on block; the last one frees it. Nothing for null.
void ReleaseTextBlock(TextBlock* block);

/// Walks of fp are read in blocks from now on (a walk of a large file has begun); an earlier
/// walk's blocks are left to its records.
void BeginBlockWalk(FILE* fp);
/// Whether the walks of fp are read in blocks.
bool IsBlockWalk(FILE* fp);
/// Forgets the block walk of fp (the file is closed): its blocks go with their records.
void EndBlockWalk(FILE* fp);

/// A line of a block walk: its bytes, with the line feed that ends it (none for a last line
/// without one, which is then followed by a NUL). The bytes may be changed in place: no walk
/// reads them again.
struct BlockLine {
  TextBlock* block;
  char* text;
  size_t length;
};

/// The line of fp that starts at offset at, read ahead from the file as needed. False at the
/// end of the file, on a read error or when memory runs out.
bool BlockLineAt(FILE* fp, long at, BlockLine* line);

}  // namespace builtin_reader
