/*
 * Tables of cases pin how the text of a limit is read and where the bound of a count or a share
 * lies; the last test runs CountRemovals on a list built by hand. Each reading case starts with a
 * fresh limit and reason, so the checks see what that one call left in them.
 */
#include "driver/removals.h"

#include <gtest/gtest.h>

namespace {

TEST(RemovalLimit, ReadsCountsAndShares) {
  const struct {
    const char* text;
    bool ok, set, share;
    unsigned long value;
  } kCases[] = {
      {"", true, false, false, 0},      {"  ", true, false, false, 0},
      {"250", true, true, false, 250},  {" 20% ", true, true, true, 20},
      {"0", true, true, false, 0},      {"100%", true, true, true, 100},
      {"101%", false, false, false, 0}, {"many", false, false, false, 0},
      {"-5", false, false, false, 0},   {"%", false, false, false, 0},
      {"5%%", false, false, false, 0},  {"99999999999999999999", false, false, false, 0},
  };
  for (const auto& c : kCases) {
    RemovalLimit limit;
    std::string why;
    EXPECT_EQ(ParseRemovalLimit(c.text, &limit, &why), c.ok) << c.text;
    EXPECT_EQ(limit.set, c.set) << c.text;
    EXPECT_EQ(limit.share, c.share) << c.text;
    EXPECT_EQ(limit.value, c.value) << c.text;
    EXPECT_EQ(why.empty(), c.ok) << c.text;
  }
}

TEST(RemovalLimit, BoundsCountsAndSharesExactly) {
  // The bound itself is still within: 200 of 1000 passes a share of 20, 201 does not, so 20.1
  // percent must not be rounded down before it is compared. 0 of 0 has to pass as well.
  const struct {
    RemovalLimit limit;
    size_t removing, listed;
    bool within;
  } kCases[] = {
      {{false, false, 0}, 1000, 1000, true}, {{true, false, 10}, 10, 1000, true},
      {{true, false, 10}, 11, 1000, false},  {{true, true, 20}, 200, 1000, true},
      {{true, true, 20}, 201, 1000, false},  {{true, true, 0}, 0, 0, true},
      {{true, true, 50}, 1, 1, false},       {{true, true, 100}, 7, 7, true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(WithinRemovalLimit(c.limit, c.removing, c.listed), c.within)
        << c.removing << " of " << c.listed;
  }
}

TEST(RemovalLimit, CountsEachOldFileNotWrittenAgainOnce) {
  FileListNode c{const_cast<char*>("/s/c.html"), 0, nullptr};
  FileListNode a{const_cast<char*>("/s/a.html"), 0, &c};
  size_t listed = 0;
  // b and d are missing from the written list, the second b adds nothing and the empty name is no
  // file: 2 to remove out of the 3 distinct files a, b and d.
  EXPECT_EQ(CountRemovals({"/s/a.html", "/s/b.html", "/s/b.html", "", "/s/d.html"}, &a, &listed), 2u);
  EXPECT_EQ(listed, 3u);
}

}  // namespace
