/*
 * Runs the query-string, form-body, escaping and word-splitting functions over tables of inputs
 * and compares results, stored entries and leftover text. The decoders take their input from
 * process-wide state: environment variables for both, and standard input for a form body. Each
 * table case therefore sets that state before it calls the decoder. Entry arrays start zeroed, so
 * freeing slots that were never filled is harmless, and what a decoder stored before it ran out of
 * room can still be compared.
 */
#include "leafpress/form.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cgi/form.h"
#include "util/testsupport.h"

namespace {

using testsupport::CaptureStdout;
using testsupport::StreamOf;

using Fields = std::vector<std::pair<std::string, std::string>>;

// Makes body the content of standard input.
void FeedStdin(const std::string& body) {
  // freopen also clears the end-of-file flag the previous body left on stdin; GetFormEntries tests
  // that flag before its first read. A failed ASSERT_NE returns from this helper only, not from
  // the calling test.
  testsupport::TempFile in(body);
  ASSERT_NE(std::freopen(in.path.c_str(), "r", stdin), nullptr);
}

// The first count entries must have a non-null name and value, since a std::string cannot be built
// from a null pointer.
Fields Collect(FormEntry* entries, int count) {
  Fields out;
  for (int i = 0; i < count; ++i) out.emplace_back(entries[i].name, entries[i].value);
  return out;
}

TEST(GetEncodedEntries, DecodesQueryString) {
  struct Case {
    const char* query;
    int capacity;
    int result;
    Fields fields;  // the entries stored, also when the result is -2
  };
  // A field is stored only if bytes came after its last '=' or '&'. So "a=" is dropped, while
  // "flag" is kept with an empty value. In "a=1=2" the second '=' clears the value, leaving "2".
  // Names are not decoded here: "a%20b" stays as it is.
  const Case cases[] = {
      {"a=1&b=x+y%21", 10, 2, {{"a", "1"}, {"b", "x y!"}}},
      {"a=&b=2", 10, 1, {{"b", "2"}}},
      {"flag&b=2", 10, 2, {{"flag", ""}, {"b", "2"}}},
      {"a%20b=1", 10, 1, {{"a%20b", "1"}}},
      {"a+b=c+d", 10, 1, {{"a+b", "c d"}}},
      {"a=1=2", 10, 1, {{"a", "2"}}},
      {"a=1&&b=2&", 10, 2, {{"a", "1"}, {"b", "2"}}},
      {"=v", 10, 1, {{"", "v"}}},
      {"", 10, 0, {}},
      {"a=1&b=2&c=3", 3, 3, {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"a=1&b=2&c=3&d=4", 3, -2, {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"a=1", 0, -2, {}},
  };
  for (const Case& c : cases) {
    setenv("QUERY_STRING", c.query, 1);
    FormEntry entries[10] = {};
    int got = GetEncodedEntries(entries, c.capacity);
    EXPECT_EQ(got, c.result) << c.query;
    // The count comes from the expected fields, because a result of -2 does not tell how many
    // entries were stored.
    EXPECT_EQ(Collect(entries, static_cast<int>(c.fields.size())), c.fields) << c.query;
    FreeFormEntries(entries, 10);
  }
  unsetenv("QUERY_STRING");
  FormEntry entries[2] = {};
  EXPECT_EQ(GetEncodedEntries(entries, 2), 0);
}

TEST(GetEncodedEntries, LongFieldsKeepTheirFirst263Bytes) {
  std::string name(300, 'n');
  std::string value(400, 'v');
  // A field stops growing at 263 bytes, one less than kFieldBuffer. The surplus is skipped rather
  // than carried over, so "x" still arrives as the second entry.
  setenv("QUERY_STRING", (name + "=" + value + "&x=1").c_str(), 1);
  FormEntry entries[4] = {};
  ASSERT_EQ(GetEncodedEntries(entries, 4), 2);
  EXPECT_EQ(std::string(entries[0].name), std::string(263, 'n'));
  EXPECT_EQ(std::string(entries[0].value), std::string(263, 'v'));
  EXPECT_STREQ(entries[1].name, "x");
  FreeFormEntries(entries, 4);
  unsetenv("QUERY_STRING");
}

// Arguments follow the order in which GetFormEntries checks the variables; a null one stands for a
// missing variable.
struct PostEnv {
  testsupport::EnvVar method, type, length;
  PostEnv(const char* m, const char* t, const char* l)
      : method("REQUEST_METHOD", m), type("CONTENT_TYPE", t), length("CONTENT_LENGTH", l) {}
};

constexpr const char* kForm = "application/x-www-form-urlencoded";

TEST(GetFormEntries, DecodesBodyOfLengthGiven) {
  struct Case {
    std::string body;
    const char* length;  // null: as long as the body
    int capacity;
    int result;
    Fields fields;
  };
  // Unlike the query decoder, this one keeps "a=" and decodes names. It unescapes the whole field
  // before splitting at the first '=', so "k=a%3Db" becomes "k=a=b" and then "k" and "a=b". Length
  // 4 cuts "a=12345" to "a=12", and a length beyond the body just ends at end of file.
  const Case cases[] = {
      {"a%20b=1&c=x+y", nullptr, 10, 2, {{"a b", "1"}, {"c", "x y"}}},
      {"a=&b", nullptr, 10, 2, {{"a", ""}, {"b", ""}}},
      {"a=1&b=2&c=3", nullptr, 3, 3, {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"a=1&b=2&c=3&d=4", nullptr, 3, -4, {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"a=1&b=2", "0", 10, 0, {}},
      {"a=12345&b=2", "4", 10, 1, {{"a", "12"}}},
      {"a=1", "50", 10, 1, {{"a", "1"}}},
      {"", "10", 10, 0, {}},
      {"k=a%3Db", nullptr, 10, 1, {{"k", "a=b"}}},
  };
  for (const Case& c : cases) {
    std::string len = c.length != nullptr ? c.length : std::to_string(c.body.size());
    PostEnv env("POST", kForm, len.c_str());
    FeedStdin(c.body);
    FormEntry entries[10] = {};
    EXPECT_EQ(GetFormEntries(entries, c.capacity), c.result) << c.body;
    // ReadWord decrements the length before comparing it with 0. Started at 0 it would go to -1
    // and read on to the next '&', so the caller's loop must not enter it.
    if (len == "0") {
      EXPECT_EQ(std::ftell(stdin), 0) << "a zero length reads nothing";
    }
    EXPECT_EQ(Collect(entries, static_cast<int>(c.fields.size())), c.fields) << c.body;
    FreeFormEntries(entries, 10);
  }
}

TEST(GetFormEntries, RefusesWrongRequests) {
  struct Case {
    const char* method;
    const char* type;
    const char* length;
    int result;
  };
  // Method and type are compared exactly, so lower-case "post" and a type with a charset parameter
  // are both refused.
  const Case cases[] = {
      {"GET", kForm, "3", -1},    {nullptr, kForm, "3", -1},
      {"post", kForm, "3", -1},   {"POST", "application/x-www-form-urlencoded; charset=utf-8", "3", -2},
      {"POST", nullptr, "3", -2}, {"POST", kForm, nullptr, -3},
  };
  for (const Case& c : cases) {
    PostEnv env(c.method, c.type, c.length);
    FeedStdin("a=1");
    FormEntry entries[2] = {};
    EXPECT_EQ(GetFormEntries(entries, 2), c.result) << c.result;
    EXPECT_EQ(entries[0].name, nullptr);
  }
}

TEST(FormEntries, LookupsAddAndFree) {
  FormEntry entries[4] = {};
  int n = 0;
  n = AddFormEntry(entries, n, "1", "qty_1");
  n = AddFormEntry(entries, n, "2", "qty_2");
  n = AddFormEntry(entries, n, "x", "sku");
  ASSERT_EQ(n, 3);
  EXPECT_STREQ(entries[0].name, "qty_1");
  EXPECT_STREQ(entries[0].value, "1");
  EXPECT_EQ(GetEntryPtr(entries, n, "sku"), &entries[2]);
  EXPECT_EQ(GetEntryPtr(entries, n, "sk"), nullptr);
  // Only the first count entries are searched, so "sku" in slot 2 is out of reach.
  EXPECT_EQ(GetEntryPtr(entries, 2, "sku"), nullptr);
  EXPECT_EQ(GetEntryPtr(entries, 0, "qty_1"), nullptr);
  EXPECT_EQ(GetEntryPtr(nullptr, 3, "qty_1"), nullptr);
  // Both qty entries match the prefix; the lowest index wins.
  EXPECT_EQ(GetEntryPtrPrefix(entries, n, "qty"), &entries[0]);
  EXPECT_EQ(GetEntryPtrPrefix(entries, n, "s"), &entries[2]);
  EXPECT_EQ(GetEntryPtrPrefix(entries, n, "z"), nullptr);
  EXPECT_EQ(GetEntryPtrPrefix(entries, -1, "qty"), nullptr);
  FreeFormEntries(entries, 4);
  EXPECT_EQ(entries[0].name, nullptr);
}

TEST(PrintAllEntries, WritesListingPage) {
  FormEntry entries[2] = {};
  AddFormEntry(entries, 0, "1", "a");
  AddFormEntry(entries, 1, "x y", "b");
  std::string out = CaptureStdout([&] { PrintAllEntries(entries, 2); });
  EXPECT_EQ(out,
            "Content-type: text/html\n\n<HTML>\n<HEAD>\n<TITLE>Entries</TITLE>\n</HEAD>\n<BODY>\n"
            "<H1>Entries</H1>a = 1<br>\nb = x y<br>\n</BODY>\n</HTML>\n");
  // AddFormEntry overwrites a slot's pointers without freeing them, so the slots are emptied
  // before they are filled again.
  FreeFormEntries(entries, 2);

  // The client's names and values are shown as text.
  AddFormEntry(entries, 0, "<script>alert(1)</script>", "q");
  AddFormEntry(entries, 1, "\"&", "<b>");
  out = CaptureStdout([&] { PrintAllEntries(entries, 2); });
  EXPECT_EQ(out,
            "Content-type: text/html\n\n<HTML>\n<HEAD>\n<TITLE>Entries</TITLE>\n</HEAD>\n<BODY>\n"
            "<H1>Entries</H1>q = &lt;script&gt;alert(1)&lt;/script&gt;<br>\n&lt;b&gt; = &quot;&amp;<br>\n"
            "</BODY>\n</HTML>\n");
  FreeFormEntries(entries, 2);
}

TEST(UrlEscaping, EscapeUnescapeAndHexPairs) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case escapes[] = {
      {"a b/c.d", "a%20b/c.d"},     {"\xE9", "%E9"},  {"", ""}, {"~_-.*Az09", "~_-.*Az09"},
      {"a+b&c=d", "a%2Bb%26c%3Dd"}, {"\n%", "%0A%25"}};
  for (const Case& c : escapes) {
    char dst[64];
    EXPECT_EQ(escape_url(c.in, dst), dst);
    EXPECT_STREQ(dst, c.out) << c.in;
  }
  // Every byte: itself when a URL carries it as it is, else '%' and two upper-case hex digits.
  for (int c = 1; c < 256; ++c) {
    // Zero is left out of the loop because it would end the string, and strchr would find it as
    // the terminator of its list.
    const char in[2] = {static_cast<char>(c), '\0'};
    char dst[4];
    escape_url(in, dst);
    const bool plain = (c < 128 && std::isalnum(c)) || std::strchr("/~_-.*", c) != nullptr;
    char want[4];
    std::snprintf(want, sizeof want, plain ? "%c" : "%%%02X", c);
    EXPECT_STREQ(dst, want) << c;
  }
  // Unescaping leaves '+' alone and turns "%2B" into '+'. The decoders therefore call plustospace
  // first; the other way round, an escaped plus would end up as a space.
  const Case unescapes[] = {{"a%20b", "a b"}, {"%4a%4A", "JJ"}, {"%E9x", "\xE9x"}, {"+%2B", "++"},
                            {"50%", "50%"},   {"5%2", "5%2"},   {"", ""}};
  for (const Case& c : unescapes) {
    std::string s = c.in;
    unescape_url(s.data());
    EXPECT_STREQ(s.c_str(), c.out) << c.in;
  }
  // The decoded length tells a decoded NUL from the end.
  const std::pair<const char*, std::string> counted[] = {{"a%00b", std::string("a\0b", 3)},
                                                         {"%@0", std::string(1, '\0')},
                                                         {"a%20b", "a b"},
                                                         {"5%2", "5%2"},
                                                         {"", ""}};
  // Digits are not validated: in "%@0" the '@' counts as 64 - 48 = 16, and 16 * 16 + 0 = 256 is
  // masked to 0.
  for (const auto& [in, out] : counted) {
    std::string s = in;
    s.resize(lp::UnescapeUrlCounted(s.data()));
    EXPECT_EQ(s, out) << in;
  }
  EXPECT_EQ(x2c("4a"), 'J');
  EXPECT_EQ(x2c("4A"), 'J');
  EXPECT_EQ(static_cast<unsigned char>(x2c("ff")), 255);
  EXPECT_EQ(x2c("00"), '\0');

  char s[] = "a+b c+";
  plustospace(s);
  EXPECT_STREQ(s, "a b c ");
  // Not an inverse of plustospace: the space that was in the original text becomes a plus too.
  spacetoplus(s);
  EXPECT_STREQ(s, "a+b+c+");
}

TEST(Words, SplitAtStopByte) {
  struct Case {
    const char* line;
    char stop;
    const char* word;
    const char* rest;
  };
  const Case cases[] = {{"name=value", '=', "name", "value"},
                        {"novalue", '=', "novalue", ""},
                        {"=v", '=', "", "v"},
                        {"a=b=c", '=', "a", "b=c"},
                        {"", '=', "", ""}};
  for (const Case& c : cases) {
    std::string line = c.line;
    char word[32];
    // getword copies without a size limit, so word must have room for the longest line and its
    // terminator.
    getword(word, line.data(), c.stop);
    EXPECT_STREQ(word, c.word) << c.line;
    EXPECT_STREQ(line.c_str(), c.rest) << c.line;

    // getword has cut the line down to the rest, so makeword needs a fresh copy.
    line = c.line;
    char* w = makeword(line.data(), c.stop);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w, c.word) << c.line;
    EXPECT_STREQ(line.c_str(), c.rest) << c.line;
    std::free(w);
  }
}

TEST(Words, FmakewordStopsAtStopLengthOrEnd) {
  std::string big(3000, 'x');
  struct Case {
    std::string stream;
    int remaining;
    std::vector<std::string> words;
    int left;
  };
  // The stop byte uses up length too: "ab&" takes 5 to 2. So does the attempt that meets end of
  // file, hence 10 - 3 = 7 for "ab". The 3000-byte word outgrows the 1024-byte buffer twice, to
  // 2048 and then 3072.
  const Case cases[] = {
      {"ab&cd", 5, {"ab", "cd"}, 0},
      {"abcdef", 3, {"abc"}, 0},
      {"ab", 10, {"ab"}, 7},
      {big + "&y", 3002, {big, "y"}, 0},
  };
  for (const Case& c : cases) {
    FILE* f = StreamOf(c.stream);
    ASSERT_NE(f, nullptr);
    // One counter runs through all words of a stream, as each call continues where the last one
    // stopped.
    int remaining = c.remaining;
    for (const std::string& expected : c.words) {
      char* w = fmakeword(f, '&', &remaining);
      ASSERT_NE(w, nullptr);
      EXPECT_EQ(std::string(w), expected);
      std::free(w);
    }
    EXPECT_EQ(remaining, c.left) << c.stream.substr(0, 10);
    std::fclose(f);
  }
}

}  // namespace
