/*
 * Exercises the growable buffer and the decimal rounding through their public functions. The
 * buffer tests go from fresh blocks to growing an old one and end with a size that cannot be
 * served; the rounding test is a table of values plus a check of the cap on places.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "leafpress/dynabuffer.h"

namespace {

bool AllZero(const unsigned char* p, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (p[i] != 0) return false;
  return true;
}

TEST(DynaBuffer, GrowsInMultiplesOf256AndZeroesNewBytes) {
  struct Case {
    unsigned int size;
    unsigned int capacity;
  };
  // The capacity is the next multiple above the size, not at it: 255 gives 256, but 256 already
  // gives 512.
  const Case cases[] = {{0, 256}, {10, 256}, {255, 256}, {256, 512}, {511, 512}, {1000, 1024}};
  for (const Case& c : cases) {
    void* b = DynaBuffer_alloc(nullptr, c.size);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(DynaBuffer_size(b), c.capacity) << c.size;
    EXPECT_TRUE(AllZero(static_cast<unsigned char*>(b), 0, c.capacity)) << c.size;
    DynaBuffer_free(b);
  }
}

TEST(DynaBuffer, KeepsDataWhenGrowingAndPointerWhenLargeEnough) {
  auto* b = static_cast<unsigned char*>(DynaBuffer_alloc(nullptr, 10));
  ASSERT_NE(b, nullptr);
  // The whole capacity is filled, not just the 10 bytes asked for, since growing must keep all of
  // the old block.
  for (int i = 0; i < 256; ++i) b[i] = static_cast<unsigned char>(i + 1);
  b = static_cast<unsigned char*>(DynaBuffer_alloc(b, 300));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(DynaBuffer_size(b), 512u);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(b[i], static_cast<unsigned char>(i + 1)) << i;
  EXPECT_TRUE(AllZero(b, 256, 512));

  b[511] = 7;
  // A request equal to the capacity keeps the block, though a fresh one for 512 would get 768.
  EXPECT_EQ(DynaBuffer_alloc(b, 512), b);
  EXPECT_EQ(DynaBuffer_alloc(b, 0), b);
  EXPECT_EQ(DynaBuffer_size(b), 512u);
  EXPECT_EQ(b[511], 7);
  EXPECT_EQ(DynaBuffer_free(b), 0);
}

TEST(DynaBuffer, NullAndImpossibleSizes) {
  EXPECT_EQ(DynaBuffer_size(nullptr), 0u);
  EXPECT_EQ(DynaBuffer_free(nullptr), 0);
  // No 32-bit capacity lies above this size; the old buffer is released.
  void* b = DynaBuffer_alloc(nullptr, 1);
  ASSERT_NE(b, nullptr);
  // b is gone after this call and must not be freed again.
  EXPECT_EQ(DynaBuffer_alloc(b, UINT_MAX), nullptr);
}

TEST(RoundDouble, ThroughDecimalText) {
  struct Case {
    double value;
    int places;
    double expected;
  };
  const Case cases[] = {
      {1.5, 2, 1.5},
      {1.23456, 2, 1.23},
      {1.23556, 2, 1.24},
      {-1.23556, 2, -1.24},
      {2.0, -1, 2.0},
      {1.23456, -5, 1.23456},
      {1.23456, 0, 1.0},
      {1e20, 2, 1e20},
      // The wider printing rounds 0.3749996 up to the exact binary 0.375, whose own
      // printing with two decimals rounds to even: the two steps give 0.38.
      {0.3749996, 2, 0.38},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(roundDouble(c.value, c.places), c.expected) << c.value;
  const double x = 0.12345678901234567;
  // Places above 16 are cut to 16, so both calls print the same text.
  EXPECT_EQ(roundDouble(x, 20), roundDouble(x, 16));
  EXPECT_NE(roundDouble(x, 15), roundDouble(x, 16));
}

}  // namespace
