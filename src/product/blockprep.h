// Memory for the built-in reader's record blocks, made ready ahead of the walk that fills
// them. The system clears each new page of memory when it is first touched; for a large
// database that is a good part of reading it, and a thread of its own does it beside the
// walk. The thread calls nothing of the product API, holds every signal blocked, and is
// ended before the process forks.
#pragma once

#include <cstddef>

namespace builtin_reader {

/// The size of one block (that of a huge page), aligned to its size.
constexpr size_t kPreparedBlockSize = 2u << 20;
/// Starts making blocks ready, a few ahead of use, until about bytes of them have been made
/// or StopPreparingBlocks is called. Nothing when a preparation is under way already or the
/// thread cannot be started.
void PrepareBlocksFor(size_t bytes);
/// A block of kPreparedBlockSize bytes, touched, to be freed with std::free; null when none
/// is ready.
void* TakePreparedBlock();
/// A block as TakePreparedBlock gives it when one is ready, else one made now (aligned to its
/// size, not touched yet); null when memory runs out.
void* TakeBlock();
/// Ends the preparation and frees the blocks not taken; nothing when none is under way.
void StopPreparingBlocks();

}  // namespace builtin_reader
