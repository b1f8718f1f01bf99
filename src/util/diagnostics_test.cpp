#include "util/diagnostics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

namespace {

// The whole table of distances (with neighbours swapped as one edit), as the oracle.
int FullDistance(const std::string& a, const std::string& b) {
  auto same = [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  };
  std::vector<std::vector<int>> t(a.size() + 1, std::vector<int>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) t[i][0] = static_cast<int>(i);
  for (size_t j = 0; j <= b.size(); ++j) t[0][j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      t[i][j] =
          std::min({t[i - 1][j] + 1, t[i][j - 1] + 1, t[i - 1][j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
        t[i][j] = std::min(t[i][j], t[i - 2][j - 2] + 1);
    }
  }
  return t[a.size()][b.size()];
}

TEST(EditDistance, CountsEditsUpToTheLimit) {
  struct Case {
    const char* a;
    const char* b;
    int limit;
    int expected;
  } cases[] = {
      {"StoreDir", "StoreDir", 3, 0},
      {"storedir", "StoreDIR", 3, 0},  // case does not count
      {"StoreDri", "StoreDir", 3, 1},  // neighbours swapped
      {"StoreDi", "StoreDir", 3, 1},
      {"StoreDirr", "StoreDir", 3, 1},
      {"StoreDor", "StoreDir", 3, 1},
      {"", "abc", 3, 3},
      {"", "abcd", 3, 4},       // further than the limit: limit + 1
      {"abcdefgh", "a", 3, 4},  // lengths too far apart
      {"kitten", "sitting", 3, 3},
      {"kitten", "sitting", 2, 3},
      {"abcdef", "badcfe", 3, 3},
      {"abcdef", "badcfe", 1, 2},
      {"abc", "xyz", 0, 1},
      {"abc", "abc", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EditDistance(c.a, c.b, c.limit), c.expected) << c.a << " / " << c.b << " limit " << c.limit;
    EXPECT_EQ(EditDistance(c.b, c.a, c.limit), c.expected) << c.b << " / " << c.a << " limit " << c.limit;
  }
  // Any pair of short words over a small alphabet agrees with the whole table, cut at the limit.
  std::mt19937 random(7);
  auto word = [&] {
    std::string w(random() % 9, ' ');
    for (char& ch : w) ch = "abAB"[random() % 4];
    return w;
  };
  for (int k = 0; k < 4000; ++k) {
    std::string a = word(), b = word();
    int limit = static_cast<int>(random() % 5);
    ASSERT_EQ(EditDistance(a, b, limit), std::min(FullDistance(a, b), limit + 1))
        << a << " / " << b << " limit " << limit;
  }
}

TEST(EditDistance, LongNamesCostTheirLengthOnly) {
  // Two edits apart in 1 MB: the whole table would hold 10^12 cells.
  std::string a(1 << 20, 'k');
  std::string b = a;
  b[100] = 'x';
  b.insert(b.size() / 2, 1, 'y');
  EXPECT_EQ(EditDistance(a, b, 3), 2);
  EXPECT_EQ(EditDistance(a, b, 1), 2);
  b[b.size() - 1] = 'z';
  b[b.size() - 3] = 'z';
  EXPECT_EQ(EditDistance(a, b, 3), 4);
}

TEST(NearestName, SuggestsOnlyNearNamesOfSensibleLength) {
  const std::vector<std::string> known = {"StoreDir", "ProductDatabase", "AllowIndex", "Tax"};
  struct Case {
    std::string name;
    std::string expected;
  } cases[] = {
      {"StoreDri", "StoreDir"},
      {"ProductDatabse", "ProductDatabase"},
      {"ProdDatabase", "ProductDatabase"},  // three edits: a long name allows them
      {"Tx", "Tax"},
      {"Tqq", ""},  // two edits: too many for a short name
      {"Unrelated", ""},
      {std::string(kLongestComparedName + 1, 'X'), ""},
      {std::string(16 << 20, 'X'), ""},  // a runaway key: nothing to compare
  };
  for (const Case& c : cases) EXPECT_EQ(NearestName(c.name, known), c.expected) << c.name.substr(0, 40);

  // A long known name is still found from a slip of it, up to the length compared.
  std::string longKnown(kLongestComparedName - 1, 'c');
  std::string slip = longKnown + "d";
  EXPECT_EQ(NearestName(slip, {"short", longKnown}), longKnown);
  EXPECT_EQ(NearestName(slip + "dd", {"short", longKnown}), "");
}

}  // namespace
