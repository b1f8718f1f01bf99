/*
 * Pins the exact output of the two escapers with tables of input and expected text. Each test
 * loops over its own table with EXPECT_EQ, so a failing row is reported by its input and the later
 * rows still run.
 */
#include "util/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Escape, HtmlText) {
  struct Case {
    // A std::string, not a char pointer, so that the row with a NUL inside keeps all 10 of its
    // bytes.
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text, it's 100% fine", "plain text, it's 100% fine"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a & b \"quoted\"", "a &amp; b &quot;quoted&quot;"},
      {"&amp;", "&amp;amp;"},
      {std::string("nul\0byte\n\xE9", 10), std::string("nul\0byte\n\xE9", 10)},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(lp::HtmlEscaped(c.in), c.out) << c.in;
}

TEST(Escape, ScriptString) {
  struct Case {
    // Literals are split after \x07 and \x7f because a hex escape would swallow the following 'd'
    // or 'e' as another digit.
    std::string in;
    // Counts output bytes and is tested before each input character: "ab<cd" with 3 holds 2 bytes
    // at '<', takes its six-byte escape whole and stops at 8.
    size_t limit;
    std::string out;
  } cases[] = {
      {"Page generation is already running.", std::string::npos, "Page generation is already running."},
      {"C:\\dir \"x\" 'y'", std::string::npos, "C:\\\\dir \\\"x\\\" \\'y\\'"},
      {"two\nlines\r\n", std::string::npos, "two\\nlines\\r\\n"},
      {"</SCRIPT><script>", std::string::npos, "\\u003C/SCRIPT\\u003E\\u003Cscript\\u003E"},
      {"<!-- & -->", std::string::npos, "\\u003C!-- \\u0026 --\\u003E"},
      {"tab\tbell\x07"
       "del\x7f"
       "esc\x1b",
       std::string::npos, "tab\\u0009bell\\u0007del\\u007Fesc\\u001B"},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", std::string::npos, "line\\u2028para\\u2029"},
      {"\xE2\x80\xA7 \xC3\xA9 \xE2\x80", std::string::npos,
       "\xE2\x80\xA7 \xC3\xA9 \xE2\x80"},  // other UTF-8 kept
      // The copy ends once it holds limit bytes, an escape never cut.
      {"abcdef", 3, "abc"},
      {"ab<cd", 3, "ab\\u003C"},
      {"ab\"cd", 2, "ab"},
      {"ab\"cd", 3, "ab\\\""},
      {"", 3, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(lp::ScriptStringEscaped(c.in, c.limit), c.out) << c.in;
}

TEST(HtmlEscaped, MarkupCharactersBecomeReferences) {
  struct Case {
    const char* text;
    // Passed explicitly here, while the HtmlText test relies on the default.
    bool apostrophe;
    const char* expected;
  } cases[] = {
      {"Fernhill Goods", false, "Fernhill Goods"},
      {"Tom & Jerry's <\"shop\">", false, "Tom &amp; Jerry's &lt;&quot;shop&quot;&gt;"},
      {"a'b&c", true, "a&apos;b&amp;c"},
      {"&amp;", false, "&amp;amp;"},
      {"", false, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(lp::HtmlEscaped(c.text, c.apostrophe), c.expected) << c.text;
}

}  // namespace
