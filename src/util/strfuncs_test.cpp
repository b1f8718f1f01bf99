/*
 * Checks the string routines against their contracts with GoogleTest, mostly by looping over
 * tables that pair an input with its expected result. Searches are compared as offsets or pointers
 * into the searched string, so the exact position counts as well as the text. In-place routines
 * work on writable, NUL-terminated copies, since string literals must not be modified. Destination
 * buffers are often prefilled with a marker, which shows what a routine wrote and what it left
 * alone. Blocks the library allocates are released here with free. The tokeniser keeps its
 * position between calls, so the order of calls matters in its test.
 */
#include "util/strfuncs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/testsupport.h"

namespace {

using testsupport::TempFile;

// Offset of a search result within its string, -1 for null.
long Offset(const char* base, const char* found) {
  // The subtraction is only meaningful when found points into the string at base, so callers pass
  // the same pointer to the search and to this helper.
  return found == nullptr ? -1 : found - base;
}

TEST(DirSlash, FirstAndLastSeparator) {
  struct Case {
    const char* s;
    long first;
    long last;
  };
  // Mixed separators show that both kinds take part in one search: in "a/b\\c" the first hit is
  // the '/' at 1 and the last the '\\' at 3. A single separator is both first and last.
  const Case cases[] = {
      {"a/b\\c", 1, 3}, {"a\\b/c", 1, 3}, {"\\a\\b", 0, 2}, {"abc", -1, -1},
      {"", -1, -1},     {"\\", 0, 0},     {"/x/", 0, 2},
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
  // In "aab" the search for "AB" fails at 0 on the second byte and must restart at 1, not after
  // the bytes already examined. Bytes above 127 take part too: \xC4 matches itself while 'y' and
  // 'Y' are folded.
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
  // A count of 0 still gives an allocated empty string, which the caller has to free. Only a
  // negative count means the whole string.
  const Case cases[] = {{"abcdef", 3, "abc"}, {"abc", -1, "abc"}, {"abc", 3, "abc"},
                        {"abc", 10, "abc"},   {"abc", 0, ""},     {"", 5, ""}};
  for (const Case& c : cases) {
    char* d = lp::strndup(c.s, c.n);
    // Stops the test here on null, because the string comparison below would otherwise have no
    // text to check.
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
  // Form feed and vertical tab are not trimmed, although isspace accepts them. They also stop the
  // trimming: in "x\v " only the final space goes.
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
  // The tokeniser works inside this buffer and resumes from it on each null call, so it has to
  // stay alive for the whole loop. Tokens are copied into out because the buffer is gone once the
  // helper returns.
  std::vector<char> buf(s.begin(), s.end());
  buf.push_back('\0');
  std::vector<std::string> out;
  for (char* t = strtok_noskip(buf.data(), delims);; t = strtok_noskip(nullptr, delims)) {
    if (t == nullptr) {
      out.push_back("<null>");
      break;
    }
    out.push_back(t);
    // Bounds the loop if the tokeniser keeps returning tokens. The result then lacks the "<null>"
    // mark and the caller's comparison fails instead of the test hanging.
    if (out.size() > 20) break;
  }
  return out;
}

// Leading and adjacent delimiters yield empty tokens, but a trailing one does not: "a," gives "a"
// and then null. This differs from str2array, which reports a last empty field.
TEST(StrtokNoskip, ReturnsEmptyTokensBetweenDelimiters) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Tokens("a,,b", ","), (V{"a", "", "b", "<null>"}));
  EXPECT_EQ(Tokens(",a", ","), (V{"", "a", "<null>"}));
  EXPECT_EQ(Tokens("a,", ","), (V{"a", "<null>"}));
  EXPECT_EQ(Tokens("", ","), (V{"<null>"}));
  EXPECT_EQ(Tokens("a;b,c", ",;"), (V{"a", "b", "c", "<null>"}));
  // Once exhausted, continuing stays null.
  EXPECT_EQ(strtok_noskip(nullptr, ","), nullptr);
  // Relies on the last Tokens call having run to null. Its buffer no longer exists, so the
  // tokeniser must not look at the old text again.
  EXPECT_EQ(strtok_noskip(nullptr, ","), nullptr);
}

TEST(Split, CountsAssignedFieldsLastOnlyWhenNonEmpty) {
  struct Case {
    std::string in;
    int nslots;
    // The value split returns, which can be one less than the number of slots it fills: a last
    // field that is empty gets a slot but is not counted.
    int count;
    std::vector<std::string> fields;  // the assigned slots
  };
  // With too few slots the last one takes the undivided rest: "a\tb\tc" in two slots gives "a" and
  // "b\tc". "a\tb\t" fills three slots but counts 2, and the empty string fills one but counts 0.
  // An empty field in the middle does count, so "a\t\tb" gives 3.
  const Case cases[] = {
      {"err\tfile", 2, 2, {"err", "file"}}, {"a\tb\tc", 2, 2, {"a", "b\tc"}}, {"a\tb", 5, 2, {"a", "b"}},
      {"a\tb\t", 5, 2, {"a", "b", ""}},     {"\t", 5, 1, {"", ""}},           {"", 5, 0, {""}},
      {"a\t\tb", 5, 3, {"a", "", "b"}},     {"a\tb", 1, 1, {"a\tb"}},
  };
  for (const Case& c : cases) {
    std::vector<char> buf(c.in.begin(), c.in.end());
    buf.push_back('\0');
    std::vector<char*> slots(c.nslots, nullptr);
    // The capacity is given in bytes, hence the multiplication by the pointer size; the bare slot
    // count would be read as a far smaller array.
    EXPECT_EQ(split(buf.data(), slots.data(), slots.size() * sizeof(char*), '\t'), c.count) << c.in;
    for (size_t i = 0; i < c.fields.size(); ++i) {
      ASSERT_NE(slots[i], nullptr) << c.in << " slot " << i;
      EXPECT_EQ(std::string(slots[i]), c.fields[i]) << c.in << " slot " << i;
    }
    // Slots past the last field must still be null, so a caller that clears the array first can
    // find where the fields end.
    for (size_t i = c.fields.size(); i < slots.size(); ++i) EXPECT_EQ(slots[i], nullptr) << c.in;
  }
}

TEST(UnmaskSpecialChars, LowersOnlyTheFourMaskBytes) {
  // The four mask bytes 0x88, 0x89, 0x8A and 0x8D become 8, 9, 10 and 13 when 128 is taken off.
  // 0x8B and 0x87 lie beside them and must stay, which rules out a plain range test.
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
  // The NUL written at index n means the destination needs n + 1 bytes. With n = 3, index 2 holds
  // the copied terminator, index 3 the added one, and index 4 keeps its 'Q'.
  char dst[8];
  std::memset(dst, 'Q', sizeof dst);
  const char src[] = "ab";  // with its terminator: 3 bytes
  EXPECT_EQ(buffertouppercopy(dst, src, 3), dst);
  EXPECT_EQ(dst[0], 'A');
  EXPECT_EQ(dst[1], 'B');
  EXPECT_EQ(dst[2], '\0');
  EXPECT_EQ(dst[3], '\0');
  EXPECT_EQ(dst[4], 'Q');

  // This array has no terminator, so only the count may end the copy. The NUL in the middle is
  // copied like any other byte, and \xe9 has no upper-case form in the default C locale.
  const char mid[] = {'x', '\0', 'y', '\xe9'};
  buffertouppercopy(dst, mid, 4);
  EXPECT_EQ(std::memcmp(dst, "X\0Y\xe9\0", 5), 0);

  std::memset(dst, 'Q', sizeof dst);
  buffertouppercopy(dst, "abc", 0);
  EXPECT_EQ(dst[0], '\0');
  buffertouppercopy(dst, "abc", -2);
  EXPECT_EQ(dst[0], '\0');
}

// A writable copy of a literal for the in-place routines.
struct Buf {
  std::vector<char> b;
  // The resize fills the added bytes with zeros, which supplies the terminator. The extra bytes
  // are room for routines that lengthen the text in place.
  explicit Buf(const std::string& s, size_t extra = 0) : b(s.begin(), s.end()) {
    b.resize(s.size() + 1 + extra);
  }
  char* get() { return b.data(); }
  std::string str() const { return std::string(b.data()); }
};

TEST(ByteLookups, IndexesAndMembership) {
  EXPECT_EQ(rind("abcabc", 'b'), 4);
  EXPECT_EQ(rind("abc", 'z'), -1);
  EXPECT_EQ(rind("", 'a'), -1);
  EXPECT_EQ(rind(nullptr, 'a'), -1);
  // The argument 0xE9 is 233, while the same byte read through a signed char is -23. The two match
  // only if the byte is taken as unsigned.
  EXPECT_EQ(rind("a\xE9", 0xE9), 1);
  const char set[] = "xyz";
  EXPECT_EQ(is_in('y', set), set + 1);
  // Unlike strchr, the lookup does not treat the terminator as a member of the set.
  EXPECT_EQ(is_in('\0', set), nullptr);
  EXPECT_EQ(is_in('a', ""), nullptr);
  EXPECT_EQ(is_in('a', nullptr), nullptr);
  EXPECT_EQ(is_in_X('z', set), 2);
  EXPECT_EQ(is_in_X('q', set), -1);
  EXPECT_EQ(is_white(' ') + is_white('\t'), 2);
  EXPECT_EQ(is_white('\n') + is_white('\r') + is_white('a'), 0);
  EXPECT_EQ(str_hastab("a\tb"), 1);
  EXPECT_EQ(str_hastab("ab") + str_hastab("") + str_hastab(nullptr), 0);
}

TEST(ClassTests, WholeStringMembership) {
  using Test = int (*)(const char*);
  struct Case {
    Test test;
    const char* s;
    int expected;
  };
  // A lone sign passes str_isint and a lone '.' passes str_isreal, so a pass does not promise a
  // convertible number. Exponents fail, and \xC4 is not an upper-case letter in the default C
  // locale.
  const Case cases[] = {
      {str_isalpha, "abC", 1},  {str_isalpha, "ab1", 0},  {str_isalpha, "", 0},     {str_isalpha, nullptr, 0},
      {str_isalnum, "a1", 1},   {str_isalnum, "a-1", 0},  {str_iscntrl, "\t\n", 1}, {str_iscntrl, "\ta", 0},
      {str_isdigit, "09", 1},   {str_isdigit, "0x", 0},   {str_isxdigit, "aF0", 1}, {str_isxdigit, "g", 0},
      {str_isgraph, "a!", 1},   {str_isgraph, "a b", 0},  {str_islower, "ab", 1},   {str_islower, "aB", 0},
      {str_isprint, "a b", 1},  {str_isprint, "a\t", 0},  {str_ispunct, "!?", 1},   {str_ispunct, "!a", 0},
      {str_isspace, " \v", 1},  {str_isspace, " a", 0},   {str_isupper, "AB", 1},   {str_isupper, "A\xC4", 0},
      {str_isint, "-", 1},      {str_isint, "+12", 1},    {str_isint, "1-2", 0},    {str_isint, "--1", 0},
      {str_isint, "", 0},       {str_isint, "1.0", 0},    {str_isreal, ".", 1},     {str_isreal, "-1.5", 1},
      {str_isreal, "1.2.3", 0}, {str_isreal, nullptr, 0}, {str_isreal, "1e3", 0},
  };
  // The index labels a failure because some inputs are null and cannot be streamed as text.
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(cases[i].test(cases[i].s), cases[i].expected) << "case " << i;
}

TEST(IsValidFloat, ResultAndDecimalCount) {
  struct Case {
    const char* s;
    int max;
    int result;
    int count;
  };
  // Too many decimals (-1) is distinct from malformed (0): "12.345" with a limit of 2 gives -1 and
  // a count of 3. The count is also set for invalid input, so "1.2.3" reports the one decimal seen
  // before the second '.'. Blank text is valid, but a blank after the number is not.
  const Case cases[] = {
      {"12.345", 2, -1, 3}, {"-1.5", -1, 1, 1},  {"1.2.3", -1, 0, 1}, {nullptr, 2, 0, 0},
      {"   ", 2, 1, 0},     {"  12.5", 1, 1, 1}, {"1-2", -1, 0, 0},   {"1.5 ", -1, 0, 1},
      {"12", 0, 1, 0},      {"1.0", 0, -1, 1},   {"-.5", 1, 1, 1},    {"a", -1, 0, 0},
  };
  for (const Case& c : cases) {
    // A value the validator cannot produce, so a path that forgets to store the count is caught,
    // including the one for null.
    int count = -7;
    EXPECT_EQ(IsValidFloat(c.s, c.max, &count), c.result) << (c.s ? c.s : "null");
    EXPECT_EQ(count, c.count) << (c.s ? c.s : "null");
  }
  EXPECT_EQ(IsValidFloat("1.25", 1, nullptr), -1);
}

TEST(Validators, NumbersAndStrings) {
  struct Case {
    const char* what;
    int got;
    int expected;
  };
  // The routines disagree on empty input: IsValidInteger and IsPositiveInteger accept "",
  // IsValidNumber rejects it but accepts a string of blanks. Callers that need an actual number
  // must test for emptiness themselves.
  const Case cases[] = {
      {"int blanks -42", IsValidInteger("  -42"), 1},
      {"int 4-2", IsValidInteger("4-2"), 0},
      {"int empty", IsValidInteger(""), 1},
      {"int null", IsValidInteger(nullptr), 0},
      {"int 1.0", IsValidInteger("1.0"), 0},
      {"number blanks", IsValidNumber("   "), 1},
      {"number empty", IsValidNumber(""), 0},
      {"number 1.5", IsValidNumber(" 1.5"), 1},
      {"number .5.", IsValidNumber(".5."), 0},
      {"number -1", IsValidNumber("-1"), 0},
      {"positive 12", IsPositiveInteger("12"), 1},
      {"positive empty", IsPositiveInteger(""), 1},
      {"positive blank", IsPositiveInteger(" 1"), 0},
      {"positive +1", IsPositiveInteger("+1"), 0},
      {"positive null", IsPositiveInteger(nullptr), 0},
      {"numbers-and 1-2", IsStringHasNumberandOnly("1-2 3", "- "), 1},
      {"numbers-and x", IsStringHasNumberandOnly("1x", "-"), 0},
      {"numbers-and empty", IsStringHasNumberandOnly("", "-"), 1},
      {"numbers-and null", IsStringHasNumberandOnly(nullptr, "-"), 0},
      {"null-or-empty null", IsStringNullOrEmpty(nullptr), 1},
      {"null-or-empty blanks", IsStringNullOrEmpty(" \t\n"), 1},
      {"null-or-empty x", IsStringNullOrEmpty(" x "), 0},
      {"email x", IsValidEmail("x"), 1},
      {"email blanks", IsValidEmail("  "), 0},
      {"string ok", IsValidString("abc", "<>"), 1},
      {"string bad", IsValidString("a<c", "<>"), 0},
      {"string empty", IsValidString("", "<>"), 1},
      {"string null", IsValidString(nullptr, "<>"), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(DirSlashCompare, SeparatorsMatchEachOther) {
  EXPECT_EQ(strncmp_dirslash("a/b", "a\\b", 3), 0);
  EXPECT_EQ(strncmp_dirslash("a/b", "a/c", 0), 0);
  EXPECT_EQ(strncmp_dirslash("abc", "abd", 2), 0);
  EXPECT_EQ(strncmp_dirslash("ab", "ab", 10), 0);
  EXPECT_EQ(strncmp_dirslash("abc", "abd", 3), 'c' - 'd');
  // The shorter string ends first, so its terminator is compared with 'c' and the result is 0 - 99
  // = -99.
  EXPECT_EQ(strncmp_dirslash("ab", "abc", 5), -'c');
  // Unsigned bytes give 233 - 97 = 136. Signed ones would give a negative result and reverse the
  // order.
  EXPECT_EQ(strncmp_dirslash("\xE9", "a", 1), 0xE9 - 'a');
  EXPECT_EQ(strncmp_dirslash("A", "a", 1), 'A' - 'a');
  EXPECT_EQ(strncasecmp_dirslash("A\\B", "a/b", 3), 0);
  // The difference is taken after lower-casing, so 'C' against 'b' gives 1 rather than the -31 of
  // the raw bytes.
  EXPECT_EQ(strncasecmp_dirslash("AC", "ab", 2), 'c' - 'b');

  const char hay[] = "C:\\Store\\Pages\\x";
  // Only the separators are interchangeable here; 'S' against 's' still prevents a match. The
  // case-insensitive search below finds the same needle at offset 3.
  EXPECT_EQ(strstr_dirslash(hay, "store/pages"), nullptr);
  EXPECT_EQ(strstr_dirslash(hay, "Store/Pages/"), hay + 3);
  EXPECT_EQ(strcasestr_dirslash(hay, "store/pages"), hay + 3);
  EXPECT_EQ(strstr_dirslash(hay, ""), hay);
  EXPECT_EQ(strstr_dirslash("ab", "abc"), nullptr);
  EXPECT_EQ(strstr_dirslash("", "a"), nullptr);
}

TEST(FromTheEnd, LastOccurrenceAndTails) {
  const char hay[] = "abcABCabc";
  EXPECT_EQ(strrstr(hay, "abc"), hay + 6);
  EXPECT_EQ(strrstr(hay, "ABC"), hay + 3);
  EXPECT_EQ(strrstr(hay, "abcd"), nullptr);
  // The empty needle matches last at the terminator, offset 9 in this nine-byte string, whereas
  // the forward searches give offset 0.
  EXPECT_EQ(strrstr(hay, ""), hay + 9);
  EXPECT_EQ(strrstr("ab", "abc"), nullptr);
  const char hay2[] = "ABCabcx";
  EXPECT_EQ(strrcasestr(hay2, "ABC"), hay2 + 3);
  EXPECT_EQ(strrcasestr(hay2, "X"), hay2 + 6);

  EXPECT_EQ(strrcmp("page.html", ".html"), 0);
  // When the first string is shorter no bytes are compared; the result is the length difference, 2
  // - 4 = -2.
  EXPECT_EQ(strrcmp("ab", "abcd"), -2);
  EXPECT_GT(strrcmp("page.htmz", ".html"), 0);
  // The '.' bytes match, then 'H' (72) sorts below 'h' (104), so the result is negative.
  EXPECT_LT(strrcmp("page.HTML", ".html"), 0);
  EXPECT_EQ(strrcasecmp("page.HTML", ".html"), 0);
  EXPECT_EQ(strrcasecmp("x", "XY"), -1);
  EXPECT_EQ(strrcmp("abc", ""), 0);
}

TEST(Duplication, NullGivesEmptyCopy) {
  char* a = tv_strdup(nullptr);
  char* b = tv_strdup("xyz");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(a, "");
  EXPECT_STREQ(b, "xyz");
  std::free(a);
  std::free(b);
}

TEST(Padding, SpacesAndCentring) {
  char dst[32];
  EXPECT_STREQ(strpadleft(dst, "ab", 3), "   ab");
  EXPECT_STREQ(strpadleft(dst, "ab", -1), "ab");
  EXPECT_STREQ(strpadright(dst, "ab", 2), "ab  ");
  EXPECT_STREQ(strpadright(dst, "ab", 0), "ab");
  // Five spaces are shared out as two on the left and three on the right, because the left half is
  // rounded down.
  EXPECT_STREQ(strcenter(dst, "ab", 7), "  ab   ");
  EXPECT_STREQ(strcenter(dst, "ab", 6), "  ab  ");
  EXPECT_STREQ(strcenter(dst, "abc", 2), "abc");
  EXPECT_STREQ(strcenter(dst, "", 3), "   ");
  // In place: the source moves right under its padding.
  Buf b("xy", 8);
  EXPECT_STREQ(strpadleft(b.get(), b.get(), 2), "  xy");
  Buf c("xy", 8);
  EXPECT_STREQ(strcenter(c.get(), c.get(), 5), " xy  ");
}

TEST(CaseAndReversal, InPlaceAndCopies) {
  Buf u("abc\xE9z1");
  EXPECT_EQ(strtoupper(u.get()), u.get());
  EXPECT_EQ(u.str(), "ABC\xE9Z1");
  char dst[8];
  EXPECT_STREQ(strtouppercopy(dst, "x-y"), "X-Y");
  EXPECT_STREQ(strtouppercopy(dst, ""), "");

  struct Case {
    const char* in;
    int n;
    const char* out;
  };
  // A count beyond the length is cut to the length, so the terminator stays in place and "abc"
  // with 9 gives "cba".
  const Case cases[] = {{"abcdef", 3, "cbadef"}, {"abcd", -1, "dcba"}, {"a", -1, "a"}, {"", -1, ""},
                        {"ab", 1, "ab"},         {"abc", 9, "cba"}};
  for (const Case& c : cases) {
    Buf b(c.in);
    EXPECT_EQ(std::string(strnreverse(b.get(), c.n)), c.out) << c.in << " " << c.n;
  }
  Buf r("abc");
  EXPECT_STREQ(strreverse(r.get()), "cba");
}

TEST(WhiteSpaceRemoval, SqueezeAndSquish) {
  struct Case {
    const char* in;
    const char* squeezed;
    const char* squished;
  };
  // White space here includes vertical tab and form feed, which TrimRight keeps. Squish leaves the
  // inner blanks of " a b\tc\n" alone, while squeeze removes those too.
  const Case cases[] = {
      {" a b\tc\n", "abc", "a b\tc"}, {"   ", "", ""}, {"", "", ""}, {"x", "x", "x"}, {"\v x \f", "x", "x"}};
  for (const Case& c : cases) {
    Buf a(c.in), b(c.in);
    EXPECT_STREQ(squeeze(a.get()), c.squeezed) << c.in;
    EXPECT_STREQ(squish(b.get()), c.squished) << c.in;
  }
}

TEST(Str2Array, OneBlockWithNullEnd) {
  char** arr = nullptr;
  EXPECT_EQ(str2array(&arr, "a,b;;c", ",;"), 4);
  ASSERT_NE(arr, nullptr);
  EXPECT_STREQ(arr[0], "a");
  EXPECT_STREQ(arr[1], "b");
  EXPECT_STREQ(arr[2], "");
  EXPECT_STREQ(arr[3], "c");
  EXPECT_EQ(arr[4], nullptr);
  // The field strings live in the same block as the slots, so this one call releases everything
  // and the fields must not be used afterwards.
  std::free(arr);

  arr = nullptr;
  EXPECT_EQ(str2array(&arr, "", ","), 0);
  ASSERT_NE(arr, nullptr);
  EXPECT_EQ(arr[0], nullptr);
  std::free(arr);

  arr = nullptr;
  // The trailing delimiter produces a last empty field, and it is counted.
  EXPECT_EQ(str2array(&arr, "ab,", ","), 2);
  ASSERT_NE(arr, nullptr);
  EXPECT_STREQ(arr[0], "ab");
  EXPECT_STREQ(arr[1], "");
  EXPECT_EQ(arr[2], nullptr);
  std::free(arr);

  // A null result pointer is accepted and the fields are still counted.
  EXPECT_EQ(str2array(nullptr, "a,b", ","), 2);
}

TEST(ReplaceKeyBuf, ReplacesEveryOccurrenceIgnoringCase) {
  char dst[64];
  EXPECT_STREQ(replaceKeyBuf(dst, "One two ONE", "one", "1"), "1 two 1");
  // Matches are taken from the left and do not overlap: the first "aa" becomes "b" and the
  // remaining "a" is copied.
  EXPECT_STREQ(replaceKeyBuf(dst, "aaa", "aa", "b"), "ba");
  EXPECT_STREQ(replaceKeyBuf(dst, "xKEYy", "key", ""), "xy");
  // Inserted text is not searched again, so a value that contains the key is replaced once and
  // does not expand without end.
  EXPECT_STREQ(replaceKeyBuf(dst, "%N%", "%n%", "%N%%N%"), "%N%%N%");

  std::strcpy(dst, "untouched");
  const char src[] = "no match";
  // Compares pointers, not text. With nothing to replace the result is src itself, so callers must
  // use the returned pointer and not assume the answer is in dst.
  EXPECT_EQ(replaceKeyBuf(dst, src, "zz", "1"), src);
  EXPECT_STREQ(dst, "untouched");
  EXPECT_EQ(replaceKeyBuf(dst, src, "", "1"), src);
}

TEST(Patterns, FindAndExtract) {
  struct Case {
    const char* src;
    const char* pattern;
    int exact;
    const char* found;     // null: no match
    const char* captured;  // null: no capture
    int pos;
    int len;
  };
  // A wildcard needs at least one byte, so "ac" does not match "a*c". It stops at the first place
  // the rest fits, giving "<b>" and not the whole of "<b>x</b>", and at the end of a pattern it
  // takes the remaining text. "abc" has no wildcard, so it can be found but not extracted.
  const Case cases[] = {
      {"xxabbcyy", "a*c", 0, "abbc", "bb", 2, 4},
      {"xxab", "a*c", 0, nullptr, nullptr, -1, 0},
      {"XXABBCyy", "a*c", 0, "ABBC", "BB", 2, 4},
      {"XXABBCyy", "a*c", 1, nullptr, nullptr, -1, 0},
      {"key=value", "key=*", 0, "key=value", "value", 0, 9},
      {"ac", "a*c", 0, nullptr, nullptr, -1, 0},
      {"", "*", 0, nullptr, nullptr, -1, 0},
      {"ab", "abc", 0, nullptr, nullptr, -1, 0},
      {"zabc", "abc", 0, "abc", nullptr, -1, 0},
      {"<b>x</b>", "<*>", 0, "<b>", "b", 0, 3},
  };
  for (const Case& c : cases) {
    char dst[64];
    // Old contents make it visible that a failed search empties the buffer.
    std::strcpy(dst, "junk");
    char* r = findPatternStr(dst, c.src, c.pattern, '*', c.exact);
    if (c.found == nullptr) {
      EXPECT_EQ(r, nullptr) << c.src << " " << c.pattern;
      EXPECT_STREQ(dst, "") << c.src;
    } else {
      EXPECT_EQ(r, dst) << c.src;
      EXPECT_STREQ(dst, c.found) << c.src;
    }
    int pos = 99, len = 99;
    std::strcpy(dst, "junk");
    r = extractPatternStr(dst, c.src, c.pattern, '*', c.exact, &pos, &len);
    if (c.captured == nullptr) {
      EXPECT_EQ(r, nullptr) << c.src << " " << c.pattern;
      EXPECT_STREQ(dst, "");
      EXPECT_EQ(pos, -1);
      EXPECT_EQ(len, 0);
    } else {
      EXPECT_EQ(r, dst);
      EXPECT_STREQ(dst, c.captured) << c.src;
      // Position and length describe the whole match, not the captured bytes: "a*c" in "xxabbcyy"
      // reports 2 and 4 although only "bb" is copied.
      EXPECT_EQ(pos, c.pos) << c.src;
      EXPECT_EQ(len, c.len) << c.src;
    }
  }
  char dst[16];
  EXPECT_STREQ(extractPatternStr(dst, "xxabbcyy", "a*c", '*', 0, nullptr, nullptr), "bb");
}

TEST(FileBuffers, WholeFileAcrossChunksWithoutCarriageReturns) {
  // Sizes around the 1024-byte read chunk.
  for (size_t size : {0u, 1u, 1023u, 1024u, 1025u, 2048u, 5000u}) {
    std::string content;
    for (size_t i = 0; i < size; ++i) content.push_back(static_cast<char>('a' + i % 26));
    TempFile f(content);
    FILE* fp = std::fopen(f.path.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    char* buf = CreateBufferFromFilePtr(fp);
    std::fclose(fp);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(std::string(buf), content) << size;
    std::free(buf);
  }
  std::string crlf;
  for (int i = 0; i < 400; ++i) crlf += "line\r\n";
  // The text is 2404 bytes, so it spans several read chunks. The lone carriage return after "end"
  // must go as well, since this reader drops all of them, not just those before a newline.
  TempFile f(crlf + "end\r");
  char* buf = CreateBufferFromFile(f.path.c_str());
  ASSERT_NE(buf, nullptr);
  std::string expected;
  for (int i = 0; i < 400; ++i) expected += "line\n";
  EXPECT_EQ(std::string(buf), expected + "end");
  std::free(buf);

  EXPECT_EQ(CreateBufferFromFile(nullptr), nullptr);
  EXPECT_EQ(CreateBufferFromFile(""), nullptr);
  EXPECT_EQ(CreateBufferFromFile("/nonexistent/dir/file"), nullptr);
}

TEST(LineEnds, ChopChompCleanup) {
  struct Case {
    const char* in;
    const char* chopped;
    const char* chomped;
    const char* cleaned;
  };
  // Chop takes the last byte whatever it is, while chomp touches only a line end. Both remove one
  // CR LF pair per call, so "\r\n\r\n" keeps its first. Cleanup leaves carriage returns that no
  // newline follows, as in "a\rb\r".
  const Case cases[] = {
      {"ab\r\n", "ab", "ab", "ab\n"},
      {"ab\n", "ab", "ab", "ab\n"},
      {"abc", "ab", "abc", "abc"},
      {"", "", "", ""},
      {"a\rb\r", "a\rb", "a\rb\r", "a\rb\r"},
      {"\r\n\r\n", "\r\n", "\r\n", "\n\n"},
  };
  for (const Case& c : cases) {
    Buf a(c.in), b(c.in), d(c.in);
    EXPECT_STREQ(chop(a.get()), c.chopped) << c.in;
    EXPECT_STREQ(chomp(b.get()), c.chomped) << c.in;
    EXPECT_STREQ(cleanupNewline(d.get()), c.cleaned) << c.in;
  }
  char dst[16];
  EXPECT_STREQ(cleanupNewlineBuf(dst, "x\r\ny"), "x\ny");
}

TEST(BinaryAndHex, RenderingsAndReadBack) {
  unsigned char bits[8];
  byte2binary(bits, 0xA1);
  const unsigned char expected[8] = {1, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(bits, expected, 8), 0);
  EXPECT_EQ(binary2byte(bits), 0xA1);
  // Non-zero entries count as set whatever their value, so 7 in the first place and 2 in the last
  // give 0x80 + 0x01.
  const unsigned char loose[8] = {7, 0, 0, 0, 0, 0, 0, 2};
  EXPECT_EQ(binary2byte(loose), 0x81);

  char dst[64];
  const unsigned char five = 5;
  EXPECT_STREQ(sbinary(dst, &five, 1), "00000101 ");
  EXPECT_EQ(sbin_to_int(dst), 5);
  EXPECT_STREQ(sbinary(dst, "A", 1), "01000001 ");
  EXPECT_STREQ(sbinary(dst, "AB", 2), "01000001 01000010 ");
  // The spaces between groups are skipped, so two bytes read back as one number with the first
  // byte on top.
  EXPECT_EQ(sbin_to_int(dst), 0x4142);
  EXPECT_EQ(sbin_to_int(""), 0);
  // An unknown character still takes up a bit position, so "1x1" reads as binary 101.
  EXPECT_EQ(sbin_to_int("1x1"), 5);

  std::memset(dst, 'Q', sizeof dst);
  snbinary(dst, 4, "A", 1);
  // The length is passed explicitly because there is no terminator to stop at; the fifth byte is
  // still the filler.
  EXPECT_EQ(std::string(dst, 5), "0100Q");  // the limit leaves it unterminated
  std::memset(dst, 'Q', sizeof dst);
  EXPECT_STREQ(snbinary(dst, 20, "A", 1), "01000001 ");
  std::memset(dst, 'Q', sizeof dst);
  EXPECT_STREQ(snbinary(dst, 5, "", 0), "");
  std::memset(dst, 'Q', sizeof dst);
  snbinary(dst, 0, "", 0);
  EXPECT_EQ(dst[0], 'Q');

  const unsigned char bytes[] = {10, 255};
  EXPECT_STREQ(shexadecimal(dst, bytes, 2), " 0a ff");
  EXPECT_STREQ(shexadecimal(dst, "AB", 2), " 41 42");
  // The limit leaves out the terminator, so a limit of 4 writes five bytes. With snbinary above,
  // the limit covers everything written.
  EXPECT_STREQ(snhexadecimal(dst, 4, "AB", 2), " 41 ");
  EXPECT_STREQ(snhexadecimal(dst, 0, "AB", 2), "");
  EXPECT_STREQ(shexadecimal(dst, "", 0), "");
}

TEST(MaskSpecialChars, RoundTrip) {
  Buf a("a\r\nb");
  // The carriage return is dropped before masking, so a CR LF pair comes back from a round trip as
  // a bare newline. The expected literal is split because 'b' would otherwise be read as a further
  // hex digit of \x8A.
  EXPECT_STREQ(maskSpecialChars(a.get()),
               "a\x8A"
               "b");
  // This carriage return is not followed by a newline, so it is masked to 0x8D and survives the
  // round trip.
  Buf b("\b\t\r x");
  EXPECT_STREQ(maskSpecialChars(b.get()), "\x88\x89\x8D x");
  EXPECT_EQ(hasSpecialChars(b.get()), 1);
  EXPECT_STREQ(unmaskSpecialChars(b.get()), "\b\t\r x");
  EXPECT_EQ(hasSpecialChars(b.get()), 0);
  EXPECT_EQ(hasSpecialChars("\x8B") + hasSpecialChars("") + hasSpecialChars(nullptr), 0);
  char dst[16];
  EXPECT_STREQ(maskSpecialCharsBuf(dst, "x\ty"), "x\x89y");
}

}  // namespace

TEST(PathRules, WithoutExtensionCutsOnlyInTheFileName) {
  struct Case {
    const char* path;
    // Only the last '.' cuts, so "prod.v2.txt" keeps ".v2". A '.' in a directory name does not
    // count with either separator. A name that starts with its only '.' is all extension and
    // leaves nothing.
    const char* expected;
  } cases[] = {
      {"tvstore.cfg", "tvstore"},
      {"/srv/prod.v2.txt", "/srv/prod.v2"},
      {"data.d/products", "data.d/products"},
      {"shop.d\\products", "shop.d\\products"},
      {"noext", "noext"},
      {".hidden", ""},
      {"dir/", "dir/"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(lp::WithoutExtension(c.path), c.expected) << c.path;
}

TEST(PathRules, CopyBoundedCutsAndTerminates) {
  char buf[6] = "xxxxx";
  // Six bytes hold five characters and the terminator, so the text is cut after 'e'.
  lp::CopyBounded(buf, sizeof buf, "abcdefgh");
  EXPECT_STREQ(buf, "abcde");
  lp::CopyBounded(buf, 1, "abc");
  EXPECT_STREQ(buf, "");
  // Gives the buffer known text again, so the next three calls can be seen to write nothing, not
  // even a terminator.
  std::strcpy(buf, "keep");
  lp::CopyBounded(buf, 0, "abc");
  lp::CopyBounded(buf, -4, "abc");
  lp::CopyBounded(nullptr, 8, "abc");
  EXPECT_STREQ(buf, "keep");
}
