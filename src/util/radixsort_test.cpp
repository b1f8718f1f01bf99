#include "util/radixsort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

TEST(RadixSort, SortsAsAComparisonSortDoes) {
  std::mt19937_64 random(7);
  std::vector<std::vector<uint64_t>> cases = {
      {},
      {42},
      {5, 5, 5, 5},                                      // every digit shared: no pass moves a key
      {1ull << 63, 1, 0xff00000000000000ull, 0x100, 2},  // keys apart only in their high bytes
      {UINT64_MAX, 0, UINT64_MAX, 1},
  };
  std::vector<uint64_t> many(20000);
  for (uint64_t& k : many) k = random();
  for (size_t i = 0; i < 500; ++i) many[random() % many.size()] = many[i];  // equal keys among them
  cases.push_back(many);
  for (const std::vector<uint64_t>& keys : cases) {
    std::vector<uint64_t> sorted = keys, scratch, expected = keys;
    util::RadixSort(sorted, scratch);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected) << keys.size() << " keys";
  }
}

}  // namespace
