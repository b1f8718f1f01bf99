// Sorting of many 64-bit keys by their bytes (least significant first) instead of by
// comparisons: a check over a million page names sorts their hashes in a few passes over
// memory, where a comparison sort takes twenty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace util {

/// Sorts keys ascending; scratch is working space (its content is left undefined).
inline void RadixSort(std::vector<uint64_t>& keys, std::vector<uint64_t>& scratch) {
  scratch.resize(keys.size());
  for (unsigned shift = 0; shift < 64; shift += 8) {
    size_t count[257] = {};
    for (uint64_t k : keys) ++count[((k >> shift) & 0xff) + 1];
    if (count[((keys.empty() ? 0 : keys[0]) >> shift & 0xff) + 1] == keys.size()) continue;  // one digit
    for (size_t d = 1; d < 257; ++d) count[d] += count[d - 1];
    for (uint64_t k : keys) scratch[count[(k >> shift) & 0xff]++] = k;
    keys.swap(scratch);
  }
}

}  // namespace util
