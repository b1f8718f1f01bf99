/*
 * Checks link rewriting at two levels: the functions that rewrite a tag's attribute value as plain
 * text, and the prefix handlers that write a whole tag to a page. The first group runs on tables
 * of input and expected text with no store behind it. The handlers run inside a fixture whose
 * temporary configuration file, run settings and page context stand in for a store. A test writes
 * the configuration, adjusts the run or context, then sends a tag through the fixture's dispatcher
 * and compares the captured page. Because the handlers also consult the SCRIPT_NAME environment
 * variable, the fixture clears it before and after each test.
 */
#include "engine/links.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/pagerun.h"
#include "engine/tagtest_support.h"
#include "index/idxapi.h"
#include "product/skulist.h"
#include "util/strfuncs.h"

namespace {

using tagtest::CapturedPage;
using tagtest::TempDir;

// The value is passed as an argument and not as the format, so a percent sign in it stays literal.
// A value of size characters or more is cut to size - 1 and still terminated.
void SetSetting(char* dst, size_t size, const char* value) {
  std::snprintf(dst, size, "%s", value);
}

// One call and its outcome. An rc of 1 means that the row's attribute was found with a value, even
// when that value is left as it was; 0 means that the attribute is absent or has no '='.
struct ParseHTMLTagCase {
  const char* tag;
  int row;
  const char* alias;
  const char* storePath;
  const char* expected;
  int rc;
};

// The row numbers are positions in HTMLTagTable, so reordering its first four rows breaks these
// cases: 0 is IMG SRC, 1 is A HREF, 2 is FORM ACTION and 3 is BODY BACKGROUND. The alias is added
// only when the store path does not already start with it: alias "/shop" with path "/shop/store/"
// gives "/shop/store/page.html", and with path "/store/" it gives the same directory instead of
// doubling or losing "/shop".
TEST(ParseHTMLTag, RewritesRelativeLinksAndKeepsOthers) {
  const ParseHTMLTagCase cases[] = {
      {"<A HREF=page.html>", 1, "/shop", "/shop/store/", "<A HREF=/shop/store/page.html>", 1},
      {"<IMG SRC=pic.gif BORDER=0>", 0, "/shop", "/shop/store/", "<IMG SRC=/shop/store/pic.gif BORDER=0>", 1},
      {"<A HREF=/abs.html>", 1, "/shop", "/shop/store/", "<A HREF=/abs.html>", 1},
      {"<A HREF=mailto:x>", 1, "/shop", "/shop/store/", "<A HREF=mailto:x>", 1},
      {"<A HREF=ADDTOCART#item.html>", 1, "/shop", "/shop/store/", "<A HREF=ADDTOCART#/shop/store/item.html>",
       1},
      {"<A HREF=\"page.html\" TARGET=x>", 1, "/shop", "/shop/store/",
       "<A HREF=\"/shop/store/page.html\" TARGET=x>", 1},
      {"<A HREF = 'page.html'>", 1, "/shop", "/shop/store/", "<A HREF = '/shop/store/page.html'>", 1},
      {"<A HREF=page.html?a=b:c>", 1, "/shop", "/shop/store/", "<A HREF=/shop/store/page.html?a=b:c>", 1},
      {"<A HREF=http://x/y?q>", 1, "/shop", "/shop/store/", "<A HREF=http://x/y?q>", 1},
      {"<A HREF=NOPARSE#http://x/>", 1, "/shop", "/shop/store/", "<A HREF=NOPARSE#http://x/>", 1},
      // Link actions are matched with case: a lower-case one is part of the relative path.
      {"<A HREF=addtocart#item.html>", 1, "/shop", "/shop/store/", "<A HREF=/shop/store/addtocart#item.html>",
       1},
      {"<A HREF=\"\">", 1, "/shop", "/shop/store/", "<A HREF=\"\">", 1},
      {"<A HREF=>", 1, "/shop", "/shop/store/", "<A HREF=>", 1},
      // A link action alone is a value: what follows it is the store's directory.
      {"<FORM ACTION=\"USERPROG#\">", 2, "/shop", "/shop/store/", "<FORM ACTION=\"USERPROG#/shop/store/\">",
       1},
      {"<A NAME=top>", 1, "/shop", "/shop/store/", "<A NAME=top>", 0},
      {"<A HREF>", 1, "/shop", "/shop/store/", "<A HREF>", 0},
      {"<FORM METHOD=post ACTION=USERPROG#go.html>", 2, "", "/store/",
       "<FORM METHOD=post ACTION=USERPROG#/store/go.html>", 1},
      // A store path outside the alias is written whole after it.
      {"<BODY BACKGROUND=bg.gif>", 3, "/shop", "/store/", "<BODY BACKGROUND=/shop/store/bg.gif>", 1},
  };
  for (const auto& c : cases) {
    char out[2400];
    int rc = ParseHTMLTag(c.tag, out, sizeof out, c.row, c.storePath, c.alias);
    EXPECT_EQ(rc, c.rc) << c.tag;
    EXPECT_STREQ(out, c.expected) << c.tag;
  }
}

TEST(ParseHTMLTag, OutputIsCutToItsSize) {
  const char* alias = "/shop";
  char out[16];
  // The fill makes a write past the given size visible, since the array is four bytes longer than
  // the size passed below.
  std::memset(out, 'X', sizeof out);
  EXPECT_EQ(ParseHTMLTag("<A HREF=page.html>", out, 12, 1, "/shop/store/", alias), 1);
  // Size 12 leaves 11 characters and the terminator: the 8 of "<A HREF=" and the first 3 of the
  // rewritten value. The result is still 1, because the value was reached before the cut.
  EXPECT_STREQ(out, "<A HREF=/sh");
  EXPECT_EQ(out[12], 'X');

  // The text before the value does not fit: the tag is copied, cut.
  EXPECT_EQ(ParseHTMLTag("<A TITLE=long HREF=page.html>", out, 12, 1, "/store/", alias), 0);
  // The value would start after 19 characters, beyond the 11 that fit, so the return value is 0
  // although the tag does have an HREF.
  EXPECT_STREQ(out, "<A TITLE=lo");

  // A value far longer than the rewriting buffers is cut, never overrun.
  std::string tag = "<A HREF=" + std::string(5000, 'v') + ">";
  // The vector is exactly as long as the size passed, so a memory checker would catch a write one
  // byte too far.
  std::vector<char> big(2400, 'X');
  EXPECT_EQ(ParseHTMLTag(tag.c_str(), big.data(), 2400, 1, "/store/", alias), 1);
  EXPECT_EQ(std::strlen(big.data()), 2399u);
}

// A value that starts with a slash or a backslash counts as absolute and is copied. Size 8 keeps 7
// characters, "/shop/s". With an empty alias, a store path without a leading slash is used as it
// stands and gets none added.
TEST(ParseURL, PlacesRelativeValuesUnderTheAliasAndStorePath) {
  const char* alias = "/shop";
  char out[64];
  ParseURL("a.html", out, sizeof out, "/shop/store/", alias);
  EXPECT_STREQ(out, "/shop/store/a.html");
  ParseURL("\\win.html", out, sizeof out, "/shop/store/", alias);
  EXPECT_STREQ(out, "\\win.html");
  ParseURL("a.html", out, 8, "/shop/store/", alias);
  EXPECT_STREQ(out, "/shop/s");
  alias = "";
  ParseURL("a.html", out, sizeof out, "store/", alias);
  EXPECT_STREQ(out, "store/a.html");
}

// The tag name matches in any case, and a newline serves as the white space after it. That white
// space keeps "<ABBR" from matching the row for A. A return of 1 says that a row applied, not that
// the text changed: "<A NAME=top>" gives 1 here, while ParseHTMLTag gives 0 for the same tag.
TEST(HTMLTagTableTest, AppliesTheFirstRowFollowedByWhiteSpace) {
  struct Case {
    const char* tag;
    int applies;
    const char* expected;
  };
  const Case cases[] = {
      {"<a href=x.html>", 1, "<a href=/store/x.html>"},
      {"<A\nHREF=x.html>", 1, "<A\nHREF=/store/x.html>"},
      {"<AREA SHAPE=rect HREF=m.html>", 1, "<AREA SHAPE=rect HREF=/store/m.html>"},
      {"<ABBR TITLE=x.html>", 0, "<ABBR TITLE=x.html>"},
      {"<A>", 0, "<A>"},
      {"<FRAME SRC=f.html>", 1, "<FRAME SRC=/store/f.html>"},
      {"<BASE HREF=b/>", 1, "<BASE HREF=/store/b/>"},
      {"<A NAME=top>", 1, "<A NAME=top>"},
  };
  for (const auto& c : cases) {
    char buf[2400];
    // The rewriting happens in place and may lengthen the tag, so the literal is copied into a
    // buffer with room to grow.
    std::snprintf(buf, sizeof buf, "%s", c.tag);
    EXPECT_EQ(HTMLTagTableTest(buf, sizeof buf, "/store/", ""), c.applies) << c.tag;
    EXPECT_STREQ(buf, c.expected) << c.tag;
  }
}

// An unquoted value ends at white space or '>', and its dashes are dropped, so that the end of a
// comment is not taken as part of it: "-->" gives an empty value and "-5" gives "5". A quoted
// value keeps its spaces. Callers must tell an empty string, where '=' was present, from null,
// where it was not.
TEST(GetTagAttrValue, ReadsTheValueAfterTheFirstEquals) {
  struct Case {
    const char* text;
    const char* expected;  // null: no value
  };
  const Case cases[] = {
      {"Name=CardType>", "CardType"},
      {"MaxPerPage=12 -->", "12"},
      {"MaxPerPage=-5", "5"},
      {"Next=\"Next page\" -->", "Next page"},
      {"Name='a b'>", "a b"},
      {"Name = \n x y", "x"},
      {"Name=\"\" Other=\"z\"", ""},
      {"Name=", ""},
      {"Name=-->", ""},
      {"no equals here", nullptr},
      {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    char* v = GetTagAttrValue(c.text);
    if (!c.expected) {
      EXPECT_EQ(v, nullptr) << (c.text ? c.text : "(null)");
    } else {
      // Stops the test here on null, because the comparison and the message after it need a value.
      ASSERT_NE(v, nullptr) << c.text;
      EXPECT_STREQ(v, c.expected) << c.text;
    }
    // The caller owns the returned text, which is released with free; null is allowed there.
    std::free(v);
  }
}

// Numbering local to these tests. A new handler needs a value here and a case both in PrefixOf and
// in the fixture's Run.
enum Handler { kCategory, kProduct, kSSL, kNonSSL, kExit, kEnter, kSearch, kWais, kTillvane };

const char* PrefixOf(Handler h) {
  switch (h) {
    case kCategory:
      return "PG_CATEGORYFILE#";
    case kProduct:
      return "PG_PRODUCTFILE#";
    case kSSL:
      return "PG_SSLSWITCH#";
    case kNonSSL:
      return "PG_NONSSLSWITCH#";
    case kExit:
      return "PG_STOREEXITURL#";
    case kEnter:
      return "PG_STOREENTERURL#";
    case kSearch:
      return "PG_SEARCHPAGE#";
    case kWais:
      return "PG_WWWWAIS#";
    case kTillvane:
      return "PG_TILLVANE#";
  }
  return "";
}

/// A store with its configuration file "shop.cfg" in a temporary directory.
class LinkHandlers : public ::testing::Test {
 protected:
  // The order of the members matters: cfg is built from dir, and ctx from run. Later changes to
  // run reach the handlers through ctx, which the tests rely on when they set run.dynamic or the
  // alias.
  TempDir dir;
  std::string cfg = dir / "shop.cfg";
  SkuListNode product{};
  std::vector<ProdAttr> record;
  PageRun run;
  PageContext ctx{run};

  void SetUp() override {
    // A value inherited from the environment would take the place of the configured CGI directory
    // in the expected links.
    unsetenv("SCRIPT_NAME");
    // This name ends the path of the store entry and cart links below.
    SetSetting(run.szShopHomeName, sizeof run.szShopHomeName, "index.html");
    ctx.configPath = cfg.c_str();
    ctx.storePath = "/store/";
  }
  void TearDown() override { unsetenv("SCRIPT_NAME"); }

  // The product and its record keep the caller's pointers, so both strings must outlive their use.
  // A null category leaves the attribute out of the record altogether, which differs from an empty
  // one.
  void SetProduct(const char* sku, const char* category) {
    product.sku = const_cast<char*>(sku);
    record.clear();
    if (category) record.push_back({const_cast<char*>("TILLVANECATEGORY"), const_cast<char*>(category)});
    // The entry with a null name ends the record. It goes in before data() is taken, since a later
    // push_back could move the array.
    record.push_back({nullptr, nullptr});
    product.record = record.data();
    ctx.product = &product;
  }

  /// What the handler writes for the tag, the prefix found anywhere in any case.
  std::string Run(Handler h, const char* tag, int* rc = nullptr) {
    CapturedPage page;
    // The handlers expect a pointer into the tag itself, which tells them where the prefix stands
    // between the text before and after it.
    const char* prefix = lp::strcasestr(tag, PrefixOf(h));
    EXPECT_NE(prefix, nullptr) << tag;
    // Without a prefix no handler is called; the marker text makes the caller's comparison fail.
    if (!prefix) return "<no prefix>";
    int r = 0;
    switch (h) {
      case kCategory:
        r = DoCategoryFileLink(&page.out, tag, prefix, &ctx);
        break;
      case kProduct:
        r = DoProductFileLink(&page.out, tag, prefix, &ctx);
        break;
      case kSSL:
        r = DoSSLSwitch(&page.out, tag, prefix, &ctx);
        break;
      case kNonSSL:
        r = DoNonSSLSwitch(&page.out, tag, prefix, &ctx);
        break;
      case kExit:
        // This handler takes the configuration path alone, not the page context.
        r = DoStoreExitURL(&page.out, tag, prefix, ctx.configPath);
        break;
      case kEnter:
        r = DoStoreEnterURL(&page.out, tag, prefix, &ctx);
        break;
      case kSearch:
        r = DoSearchPageLink(&page.out, tag, prefix, &ctx);
        break;
      case kWais:
        r = DoWaisLink(&page.out, tag, prefix, &ctx);
        break;
      case kTillvane:
        r = DoTillvaneLink(&page.out, tag, prefix, &ctx);
        break;
    }
    if (rc) *rc = r;
    return page.Text();
  }
};

const char* kSecure = "https://secure.example.com";

// The secure settings are preferred and the plain ones serve in their absence:
// SecureCGIBinDirectory before CGIBinDirectory, SecureStoreDir before StoreDir, and SecureConfig
// before the configuration file's name without its extension. USERPROG# before the prefix is
// consumed and turns the query letter from L to U. The parts are joined with one slash, so a
// domain ending in "/" and "/cgi-bin/" still give "/cgi-bin/cart.cgi". NOPARSE# marks the value so
// that ParseHTMLTag leaves it alone.
TEST_F(LinkHandlers, SecureSwitchLink) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> config;
    const char* tag;
    std::string expected;
  };
  const std::string s = kSecure;
  const Case cases[] = {
      {{{"SecureDomain", s}, {"SecureCGIBinDirectory", "/cgi-bin"}, {"StoreDir", "/store"}},
       "<A HREF=USERPROG#PG_SSLSWITCH#order.html>",
       "<A HREF=NOPARSE#" + s + "/cgi-bin/Tillvane.exe/store/order.html?U+shop+%%tillvane.sessionid%%>"},
      {{{"SecureDomain", s + "/"},
        {"CGIBinDirectory", "/cgi-bin/"},
        {"SecureStoreDir", "/secure/store"},
        {"StoreDir", "/store"},
        {"SecureConfig", "sec"},
        {"TillvaneName", "cart"},
        {"TillvaneExtension", "cgi"}},
       "<A HREF=\"PG_SSLSWITCH#/order.html\" CLASS=x>",
       "<A HREF=\"NOPARSE#" + s +
           "/cgi-bin/cart.cgi/secure/store/order.html?L+sec+%%tillvane.sessionid%%\" CLASS=x>"},
      // Without a domain the CGI directory keeps its lead; a missing store directory is left out.
      {{{"CGIBinDirectory", "/cgi"}},
       "<a href=pg_sslswitch#o.html>",
       "<a href=NOPARSE#/cgi/Tillvane.exe/o.html?L+shop+%%tillvane.sessionid%%>"},
      // Nothing configured at all still gives a URL.
      {{}, "<A HREF=PG_SSLSWITCH#>", "<A HREF=NOPARSE#/Tillvane.exe/?L+shop+%%tillvane.sessionid%%>"},
  };
  for (const auto& c : cases) {
    tagtest::WriteConfig(cfg, c.config);
    // Starts at a value other than the expected 0, so that the check depends on what Run stores.
    int rc = 1;
    EXPECT_EQ(Run(kSSL, c.tag, &rc), c.expected) << c.tag;
    EXPECT_EQ(rc, 0);
  }
}

// The tag's text is kept up to the link action that is consumed. With USERPROG#GEOGRAPHY# the cut
// is at GEOGRAPHY#, so USERPROG# survives in the output; in the opposite order both disappear. A
// search page prefix as the target is replaced by the alias and the search page, without the store
// directory.
TEST_F(LinkHandlers, NonSecureSwitchLink) {
  tagtest::WriteConfig(cfg, {{"NonSecureDomain", "http://www.example.com"},
                             {"CGIBinDirectory", "/cgi-bin"},
                             {"StoreDir", "store"}});
  SetSetting(run.szHtmlAlias, sizeof run.szHtmlAlias, "/shop");
  const char* searchPage = GetIndexHtmlOut();
  const std::string base = "NOPARSE#http://www.example.com/cgi-bin/Tillvane.exe";
  struct Case {
    const char* tag;
    std::string expected;
  };
  const Case cases[] = {
      {"<A HREF=PG_NONSSLSWITCH#cat.html>",
       "<A HREF=" + base + "/store/cat.html?L+shop+%%tillvane.sessionid%%>"},
      {"<A HREF=\"USERPROG#PG_NONSSLSWITCH#/cart.html\">",
       "<A HREF=\"" + base + "/store/cart.html?U+shop+%%tillvane.sessionid%%\">"},
      // GEOGRAPHY# chooses the query even when USERPROG# is there too.
      {"<A HREF=GEOGRAPHY#USERPROG#PG_NONSSLSWITCH#geo.html>",
       "<A HREF=" + base + "/store/geo.html?R+shop+%%tillvane.sessionid%%>"},
      {"<A HREF=USERPROG#GEOGRAPHY#PG_NONSSLSWITCH#geo.html>",
       "<A HREF=USERPROG#" + base + "/store/geo.html?R+shop+%%tillvane.sessionid%%>"},
      {"<A HREF=PG_NONSSLSWITCH#PG_SEARCHPAGE#>",
       "<A HREF=" + base + "/shop" + (searchPage ? searchPage : "") + "?L+shop+%%tillvane.sessionid%%>"},
      // Without '=' there is neither target nor rest.
      {"<!-- PG_NONSSLSWITCH# -->", "<!-- " + base + "?L+shop+%%tillvane.sessionid%%"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(kNonSSL, c.tag), c.expected) << c.tag;
}

// The exit link leads to a plain page and so has no program or query. The entry link names the
// program and carries the affiliate placeholder, and the cart link has neither domain nor
// placeholder.
TEST_F(LinkHandlers, StoreExitEntryAndCartLinks) {
  tagtest::WriteConfig(cfg, {{"NonSecureDomain", "http://www.example.com"},
                             {"CGIBinDirectory", "/cgi-bin"},
                             {"StoreDir", "/store"}});
  int rc = 0;
  EXPECT_EQ(Run(kExit, "<A HREF=PG_STOREEXITURL#/index.html>", &rc),
            "<A HREF=NOPARSE#http://www.example.com/store/index.html>");
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(
      Run(kEnter, "<A HREF=\"PG_STOREENTERURL#\">", &rc),
      "<A HREF=\"NOPARSE#http://www.example.com/cgi-bin/Tillvane.exe/store/index.html?E+shop+%%Tillvane.cart."
      "AffiliateID%%\">");
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(Run(kTillvane, "<A HREF=PG_TILLVANE#>"),
            "<A HREF=/cgi-bin/Tillvane.exe/store/index.html?E+shop>");

  // The running program's own directory wins over the configured one.
  setenv("SCRIPT_NAME", "/cgi-local/leafpress", 1);
  // Only the directory of SCRIPT_NAME is taken: "/cgi-local/leafpress" gives "/cgi-local",
  // followed by the store's own program name.
  EXPECT_EQ(Run(kTillvane, "<A HREF=PG_TILLVANE#>"),
            "<A HREF=/cgi-local/Tillvane.exe/store/index.html?E+shop>");

  // No domain, a relative store directory and store path.
  tagtest::WriteConfig(cfg, {{"StoreDir", "store"}});
  // A store path without a leading slash is left out of the entry and cart links, so the home page
  // follows the program name directly.
  ctx.storePath = "store/";
  EXPECT_EQ(Run(kExit, "<A HREF=PG_STOREEXITURL#index.html>"), "<A HREF=NOPARSE#store/index.html>");
  EXPECT_EQ(Run(kEnter, "<A HREF=PG_STOREENTERURL#>"),
            "<A HREF=NOPARSE#/cgi-local/Tillvane.exe/index.html?E+shop+%%Tillvane.cart.AffiliateID%%>");
  setenv("SCRIPT_NAME", "leafpress", 1);
  EXPECT_EQ(Run(kTillvane, "<A HREF=PG_TILLVANE#>"), "<A HREF=leafpress/Tillvane.exe/index.html?E+shop>");
}

// The page and gateway names come from the index library, so the expected text asks the same
// functions and takes null as empty. The alias goes before the search page but not before the
// gateway URL.
TEST_F(LinkHandlers, SearchLinks) {
  SetSetting(run.szHtmlAlias, sizeof run.szHtmlAlias, "/shop");
  const char* searchPage = GetIndexHtmlOut();
  const char* gateway = GetIndexSelfURL();
  EXPECT_EQ(Run(kSearch, "<A HREF=\"PG_SEARCHPAGE#\">"),
            std::string("<A HREF=\"/shop") + (searchPage ? searchPage : "") + "\">");
  EXPECT_EQ(Run(kWais, "<FORM ACTION=PG_WWWWAIS#>"),
            std::string("<FORM ACTION=") + (gateway ? gateway : "") + ">");
}

// The same category takes two forms: "Red Shoes" becomes "c-Red_Shoes.html" as a file name, and
// "Red%20Shoes" in the query of an on-demand page. For that URL only the last part of PageGenProg
// is used, under CGIBinDirectory.
TEST_F(LinkHandlers, CategoryLinks) {
  tagtest::WriteConfig(cfg, {{"CGIBinDirectory", "/cgi-bin"}, {"PageGenProg", "/usr/lib/cgi-bin/leafpress"}});
  ctx.category = "Red Shoes";
  EXPECT_EQ(Run(kCategory, "<A HREF=PG_CATEGORYFILE#>"), "<A HREF=/store/c-Red_Shoes.html>");
  ctx.storePath = "store/";
  EXPECT_EQ(Run(kCategory, "<A HREF=\"PG_CATEGORYFILE#\">"), "<A HREF=\"c-Red_Shoes.html\">");

  run.dynamic = DYN_LIST_PAGES;
  EXPECT_EQ(Run(kCategory, "<A HREF=PG_CATEGORYFILE#>"),
            "<A HREF=USERPROG#/cgi-bin/leafpress?-c+shop.cfg+-f+0+-C+Red%20Shoes>");

  // Without a category argument the product's category serves; "NA" is no category.
  run.dynamic = 0;
  ctx.category = nullptr;
  ctx.storePath = "/store/";
  SetProduct("A1", "Hats");
  EXPECT_EQ(Run(kCategory, "<A HREF=PG_CATEGORYFILE#>"), "<A HREF=/store/c-Hats.html>");
  // With no usable category the whole tag is dropped and the result is still 0. The cast is needed
  // because all elements of the braced list must deduce to the same type.
  for (const char* none : {"na", "", static_cast<const char*>(nullptr)}) {
    SetProduct("A1", none);
    int rc = 1;
    EXPECT_EQ(Run(kCategory, "<A HREF=PG_CATEGORYFILE#>", &rc), "");
    EXPECT_EQ(rc, 0);
  }
}

TEST_F(LinkHandlers, ProductLinks) {
  tagtest::WriteConfig(cfg, {{"CGIBinDirectory", "/cgi-bin/"}, {"PageGenProg", "leafpress"}});
  SetProduct("A1 X", nullptr);
  EXPECT_EQ(Run(kProduct, "<A HREF=PG_PRODUCTFILE#>"), "<A HREF=/store/p-A1_X.html>");
  ctx.storePath = "";
  EXPECT_EQ(Run(kProduct, "<A HREF=PG_PRODUCTFILE#>"), "<A HREF=p-A1_X.html>");
  // With both flags set, a product link takes the product form, with -p and the SKU, and not the
  // list form.
  run.dynamic = DYN_PRODUCT_PAGES | DYN_LIST_PAGES;
  SetProduct("A1", nullptr);
  EXPECT_EQ(Run(kProduct, "<A HREF='pg_productfile#'>"),
            "<A HREF='USERPROG#/cgi-bin/leafpress?-p+-c+shop.cfg+A1'>");
}

TEST_F(LinkHandlers, LongConfiguredValuesAreWrittenWhole) {
  // Far longer than the 2400-byte tag buffers used above, so passing the domain through a buffer
  // of that kind would show up as a cut link.
  const std::string domain = "https://" + std::string(30000, 'd');
  tagtest::WriteConfig(cfg, {{"SecureDomain", domain}, {"NonSecureDomain", domain}, {"StoreDir", "/store"}});
  // No CGI directory is configured, so only its "/" follows the domain's.
  EXPECT_EQ(Run(kSSL, "<A HREF=PG_SSLSWITCH#o.html>"),
            "<A HREF=NOPARSE#" + domain + "//Tillvane.exe/store/o.html?L+shop+%%tillvane.sessionid%%>");
  EXPECT_EQ(Run(kExit, "<A HREF=PG_STOREEXITURL#x.html>"), "<A HREF=NOPARSE#" + domain + "/store/x.html>");
}

}  // namespace
