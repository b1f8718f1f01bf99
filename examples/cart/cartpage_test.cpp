/*
 * Checks the cart's link rewriting and request parsing by direct calls, with no web server or CGI
 * environment. The link tests share one fixed context, so their expected URLs can be written out
 * in full. The request test builds its own contexts, preset with marker values that show which
 * fields a query left alone. Most checks run over tables and print the input, or the number of
 * words, when a row fails.
 */
#include "cartpage.h"

#include <gtest/gtest.h>

namespace {

// The values show up in the expected strings: "?tvstore+S42" from store and session, "/store/" in
// front of relative targets. A change here changes those strings too.
cart::CartContext Context() {
  cart::CartContext ctx;
  ctx.script = "/cgi-bin/tillvane.cgi";
  ctx.cgiDir = "/cgi-bin";
  ctx.store = "tvstore";
  ctx.session = "S42";
  ctx.affiliate = "none";
  ctx.pageDir = "/store/";
  return ctx;
}

// The rows take each branch of RewriteLink: absolute, relative and full URL targets, an empty
// target, NOPARSE#, and programs inside and outside the CGI directory. The last two show that a
// prefix in lower case and a link with no prefix come back unchanged.
TEST(CartLinks, EachKindOfPrefixBecomesAFollowableUrl) {
  struct Case {
    const char* value;
    const char* expected;
  } cases[] = {
      {"ADDTOCART#/store/p-A1.html", "/cgi-bin/tillvane.cgi/ADDTOCART/store/p-A1.html?tvstore+S42"},
      {"ADDTOCART#p-A1.html", "/cgi-bin/tillvane.cgi/ADDTOCART/store/p-A1.html?tvstore+S42"},
      {"ADDTOCART#http://127.0.0.1:8080/store/p-A1.html?x=1",
       "/cgi-bin/tillvane.cgi/ADDTOCART/store/p-A1.html?tvstore+S42"},
      {"CLEARCART#", "/cgi-bin/tillvane.cgi/CLEARCART?tvstore+S42"},
      {"PWAY_WALLET#/store/pay.html", "/cgi-bin/tillvane.cgi/PWAY_WALLET/store/pay.html?tvstore+S42"},
      {"WALLET#/store/pay.html", "/cgi-bin/tillvane.cgi/WALLET/store/pay.html?tvstore+S42"},
      {"NOPARSE#http://127.0.0.1:8080/cgi-bin/tillvane.cgi/store/order.html?U+tvstore+%%tillvane.sessionid%%",
       "http://127.0.0.1:8080/cgi-bin/tillvane.cgi/store/order.html?U+tvstore+%%tillvane.sessionid%%"},
      // A program beside the cart runs through it, so that its page is rewritten too.
      {"USERPROG#/cgi-bin/leafpress?-p+-c+tvstore.cfg+A1",
       "/cgi-bin/tillvane.cgi/cgi-bin/leafpress?-p+-c+tvstore.cfg+A1"},
      {"USERPROG#cgi-bin/wwwwais?configure=%2E%2E/swish//tvstore.wcf",
       "/cgi-bin/tillvane.cgi/cgi-bin/wwwwais?configure=%2E%2E/swish//tvstore.wcf"},
      {"PWAY_USERPROG#/cgi-bin/leafpress?-p", "/cgi-bin/tillvane.cgi/cgi-bin/leafpress?-p"},
      {"USERPROG#/cgi-bin/tillvane.cgi/store/x.html", "/cgi-bin/tillvane.cgi/store/x.html"},
      {"USERPROG#/store/about.html", "/store/about.html"},
      {"USERPROG#http://other.example/x", "http://other.example/x"},
      {"addtocart#/store/p.html", "addtocart#/store/p.html"},
      {"/store/plain.html", "/store/plain.html"},
  };
  for (const Case& c : cases) EXPECT_EQ(cart::RewriteLink(c.value, Context()), c.expected) << c.value;
}

TEST(CartLinks, PageRewritesAttributeValuesAndFillsPlaceholders) {
  // Mixes double, single and missing quotes, a '=' inside a value, a prefix in a comment and in
  // plain text, and a placeholder in mixed case. The prefixes in the comment and in the text must
  // survive.
  std::string page =
      "<a href=\"ADDTOCART#/store/p-A1.html\">Buy</a> <A "
      "HREF=NOPARSE#http://h/x?L+tvstore+%%tillvane.sessionid%%>"
      "<form action='USERPROG#/cgi-bin/leafpress?-p+-c+tvstore.cfg+A1' method=post>"
      "<!-- <a href=\"ADDTOCART#kept\"> --> ADDTOCART#text <a "
      "href=\"x?E+tvstore+%%Tillvane.cart.AffiliateID%%\">";
  std::string expected =
      "<a href=\"/cgi-bin/tillvane.cgi/ADDTOCART/store/p-A1.html?tvstore+S42\">Buy</a> <A "
      "HREF=http://h/x?L+tvstore+S42>"
      "<form action='/cgi-bin/tillvane.cgi/cgi-bin/leafpress?-p+-c+tvstore.cfg+A1' method=post>"
      "<!-- <a href=\"ADDTOCART#kept\"> --> ADDTOCART#text <a href=\"x?E+tvstore+none\">";
  EXPECT_EQ(cart::RewritePage(page, Context()), expected);
}

// The unclosed quote runs to the end of the input, so its link is still rewritten but no quote or
// '>' is added. A lone '<' and an empty unquoted value come back as they were.
TEST(CartLinks, UnclosedTagsAndQuotesAreCopied) {
  EXPECT_EQ(cart::RewritePage("<a href=\"ADDTOCART#p.html", Context()),
            "<a href=\"/cgi-bin/tillvane.cgi/ADDTOCART/store/p.html?tvstore+S42");
  EXPECT_EQ(cart::RewritePage("text <", Context()), "text <");
  EXPECT_EQ(cart::RewritePage("<a href=>", Context()), "<a href=>");
}

TEST(CartRequest, QueryWordsAndPaths) {
  EXPECT_EQ(cart::QueryWords("L+tvstore+S1"), (std::vector<std::string>{"L", "tvstore", "S1"}));
  // A decoded "%2B" does not split its word, and the two malformed escapes stay as text.
  EXPECT_EQ(cart::QueryWords("a%2Bb+%zz+%4"), (std::vector<std::string>{"a+b", "%zz", "%4"}));
  EXPECT_EQ(cart::QueryWords("U%20tvstore%20S1"), (std::vector<std::string>{"U", "tvstore", "S1"}));
  EXPECT_TRUE(cart::QueryWords("").empty());

  EXPECT_TRUE(cart::IsCleanUrlPath("/store/p-A1.html"));
  EXPECT_TRUE(cart::IsCleanUrlPath("/store/"));
  // Besides dot segments, the rows cover a missing leading slash, an empty first segment, a
  // backslash, the empty path, a line break and the byte 0x7f.
  for (const char* bad :
       {"store/x", "/store/../etc/passwd", "/./x", "//x", "/a\\b", "", "/a\r\nLocation: x", "/a\x7f"})
    EXPECT_FALSE(cart::IsCleanUrlPath(bad)) << bad;

  // The last three fields are what the context must hold afterwards. "keep", "" and "none" are the
  // starting values, so they mean that the field was not touched.
  struct QueryCase {
    std::vector<std::string> words;
    size_t first;
    const char* store;
    const char* session;
    const char* affiliate;
  } queries[] = {
      {{}, 1, "keep", "", "none"},
      {{"L", "shop", "S9"}, 1, "shop", "S9", "none"},
      {{"E", "shop", "AFF1"}, 1, "shop", "", "AFF1"},
      {{"shop", "S9"}, 0, "shop", "S9", "none"},
      {{"L", "../x", "%%tillvane.sessionid%%"}, 1, "keep", "", "none"},
      {{"L"}, 1, "keep", "", "none"},
  };
  for (const QueryCase& q : queries) {
    cart::CartContext ctx;
    ctx.store = "keep";
    ctx.affiliate = "none";
    cart::TakeQueryWords(q.words, q.first, &ctx);
    EXPECT_EQ(ctx.store, q.store) << q.words.size();
    EXPECT_EQ(ctx.session, q.session) << q.words.size();
    EXPECT_EQ(ctx.affiliate, q.affiliate) << q.words.size();
  }

  EXPECT_TRUE(cart::IsPlainWord("tvstore"));
  // An unfilled session placeholder is no plain word because of its '%', so a link followed from
  // an unprocessed page does not set a session.
  for (const char* bad : {"", ".hidden", "a/b", "a b", "%%tillvane.sessionid%%"})
    EXPECT_FALSE(cart::IsPlainWord(bad)) << bad;

  std::string action, target;
  ASSERT_TRUE(cart::SplitActionPath("/ADDTOCART/store/p.html", &action, &target));
  EXPECT_EQ(action, "ADDTOCART");
  EXPECT_EQ(target, "/store/p.html");
  // The same strings are used again, so this also shows that the target of the call before is
  // cleared.
  ASSERT_TRUE(cart::SplitActionPath("/CLEARCART", &action, &target));
  EXPECT_EQ(target, "");
  // The rows are a page path, two prefixes that are not cart actions, a name with its own '#', and
  // a name in the wrong case.
  for (const char* notAction :
       {"/store/p.html", "/NOPARSE/x", "/USERPROG/x", "/ADDTOCART#/x", "/addtocart/x"})
    EXPECT_FALSE(cart::SplitActionPath(notAction, &action, &target)) << notAction;

  EXPECT_EQ(cart::HtmlEscape("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;");
}

}  // namespace
