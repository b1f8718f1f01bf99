#include "util/strfuncs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Offset of a search result within its string, -1 for null.
long Offset(const char* base, const char* found) {
  return found == nullptr ? -1 : found - base;
}

TEST(DirSlash, FirstAndLastSeparator) {
  struct Case {
    const char* s;
    long first;
    long last;
  };
  const Case cases[] = {
      {"a/b\\c", 1, 3}, {"abc", -1, -1}, {"", -1, -1}, {"\\", 0, 0}, {"/x/", 0, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Offset(c.s, strchr_dirslash(c.s)), c.first) << c.s;
    EXPECT_EQ(Offset(c.s, strrchr_dirslash(c.s)), c.last) << c.s;
  }
  EXPECT_EQ(strchr_dirslash(nullptr), nullptr);
  EXPECT_EQ(strrchr_dirslash(nullptr), nullptr);
}

TEST(StrCaseStr, FindsIgnoringCase) {
  struct Case {
    const char* hay;
    const char* needle;
    long at;
  };
  const Case cases[] = {
      {"Product.html", "PRODUCT", 0},
      {"Product.html", "", 0},
      {"abc", "BC", 1},
      {"abc", "abcd", -1},
      {"", "a", -1},
      {"aab", "AB", 1},
      {"x\xC4y", "\xC4Y", 1},
      {"", "", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Offset(c.hay, lp::strcasestr(c.hay, c.needle)), c.at) << c.hay << " / " << c.needle;
}

TEST(StrnDup, CopiesPrefixOrAll) {
  struct Case {
    const char* s;
    int n;
    const char* expected;
  };
  const Case cases[] = {{"abcdef", 3, "abc"}, {"abc", -1, "abc"}, {"abc", 3, "abc"},
                        {"abc", 10, "abc"},   {"abc", 0, ""},     {"", 5, ""}};
  for (const Case& c : cases) {
    char* d = lp::strndup(c.s, c.n);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d, c.expected) << c.s << " " << c.n;
    std::free(d);
  }
  EXPECT_EQ(lp::strndup(nullptr, 3), nullptr);
}

TEST(TrimRight, RemovesOnlyBlanksAndLineEnds) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"x \t\r\n", "x"}, {"x\f", "x\f"}, {"x\v ", "x\v"}, {"", ""}, {" \t", ""}, {" a b ", " a b"},
  };
  for (const Case& c : cases) {
    std::vector<char> buf(c.in.begin(), c.in.end());
    buf.push_back('\0');
    EXPECT_EQ(TrimRight(buf.data()), buf.data());
    EXPECT_EQ(std::string(buf.data()), c.out);
  }
}

// All tokens of s, with "<null>" for the terminating null result.
std::vector<std::string> Tokens(std::string s, const char* delims) {
  std::vector<char> buf(s.begin(), s.end());
  buf.push_back('\0');
  std::vector<std::string> out;
  for (char* t = strtok_noskip(buf.data(), delims);; t = strtok_noskip(nullptr, delims)) {
    if (t == nullptr) {
      out.push_back("<null>");
      break;
    }
    out.push_back(t);
    if (out.size() > 20) break;
  }
  return out;
}

TEST(StrtokNoskip, ReturnsEmptyTokensBetweenDelimiters) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Tokens("a,,b", ","), (V{"a", "", "b", "<null>"}));
  EXPECT_EQ(Tokens(",a", ","), (V{"", "a", "<null>"}));
  EXPECT_EQ(Tokens("a,", ","), (V{"a", "<null>"}));
  EXPECT_EQ(Tokens("", ","), (V{"<null>"}));
  EXPECT_EQ(Tokens("a;b,c", ",;"), (V{"a", "b", "c", "<null>"}));
  // Once exhausted, continuing stays null.
  EXPECT_EQ(strtok_noskip(nullptr, ","), nullptr);
  EXPECT_EQ(strtok_noskip(nullptr, ","), nullptr);
}

TEST(Split, CountsAssignedFieldsLastOnlyWhenNonEmpty) {
  struct Case {
    std::string in;
    int nslots;
    int count;
    std::vector<std::string> fields;  // the assigned slots
  };
  const Case cases[] = {
      {"err\tfile", 2, 2, {"err", "file"}}, {"a\tb\tc", 2, 2, {"a", "b\tc"}}, {"a\tb", 5, 2, {"a", "b"}},
      {"a\tb\t", 5, 2, {"a", "b", ""}},     {"\t", 5, 1, {"", ""}},           {"", 5, 0, {""}},
      {"a\t\tb", 5, 3, {"a", "", "b"}},     {"a\tb", 1, 1, {"a\tb"}},
  };
  for (const Case& c : cases) {
    std::vector<char> buf(c.in.begin(), c.in.end());
    buf.push_back('\0');
    std::vector<char*> slots(c.nslots, nullptr);
    EXPECT_EQ(split(buf.data(), slots.data(), slots.size() * sizeof(char*), '\t'), c.count) << c.in;
    for (size_t i = 0; i < c.fields.size(); ++i) {
      ASSERT_NE(slots[i], nullptr) << c.in << " slot " << i;
      EXPECT_EQ(std::string(slots[i]), c.fields[i]) << c.in << " slot " << i;
    }
    for (size_t i = c.fields.size(); i < slots.size(); ++i) EXPECT_EQ(slots[i], nullptr) << c.in;
  }
}

TEST(UnmaskSpecialChars, LowersOnlyTheFourMaskBytes) {
  char s[] = "a\x88\x89\x8A\x8D\x8B\x87z";
  EXPECT_EQ(unmaskSpecialChars(s), s);
  EXPECT_STREQ(s, "a\b\t\n\r\x8B\x87z");

  char dst[16];
  std::memset(dst, 'Q', sizeof dst);
  EXPECT_EQ(unmaskSpecialCharsBuf(dst, "\x89x\x8A"), dst);
  EXPECT_STREQ(dst, "\tx\n");

  // An empty source leaves the destination as it was.
  char keep[] = "keep";
  unmaskSpecialCharsBuf(keep, "");
  EXPECT_STREQ(keep, "keep");
}

TEST(BufferToUpperCopy, CopiesExactlyNBytesThroughNul) {
  char dst[8];
  std::memset(dst, 'Q', sizeof dst);
  const char src[] = "ab";  // with its terminator: 3 bytes
  EXPECT_EQ(buffertouppercopy(dst, src, 3), dst);
  EXPECT_EQ(dst[0], 'A');
  EXPECT_EQ(dst[1], 'B');
  EXPECT_EQ(dst[2], '\0');
  EXPECT_EQ(dst[3], '\0');
  EXPECT_EQ(dst[4], 'Q');

  const char mid[] = {'x', '\0', 'y', '\xe9'};
  buffertouppercopy(dst, mid, 4);
  EXPECT_EQ(std::memcmp(dst, "X\0Y\xe9\0", 5), 0);

  std::memset(dst, 'Q', sizeof dst);
  buffertouppercopy(dst, "abc", 0);
  EXPECT_EQ(dst[0], '\0');
  buffertouppercopy(dst, "abc", -2);
  EXPECT_EQ(dst[0], '\0');
}

}  // namespace
