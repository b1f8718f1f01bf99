// The template language in whole runs: paged product lists, category lists
// with category pages, text blocks across runs, on-demand list pages and
// attribute controls, pages compared byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e_support.h"

using e2e::Exists;
using e2e::ReadFile;
using e2e::WriteFile;

namespace {

// Pads to two digits, so 7 gives K07 and text order equals numeric order up to 99.
std::string Sku(int i) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "K%02d", i);
  return buf;
}

/// A store whose products K01.. all belong to the category Shoes; the
/// category database also knows Hats, which has no products.
struct ListStore {
  e2e::TempDir dir;
  std::string bin;
  // The output root htdocs that Full passes with -o, followed by the StoreDir /store of the
  // configuration.
  std::string pages;

  // Lays out the whole store on disk but runs nothing. Each line of extraConfig must end in a
  // newline, or the PageGenTmpltSet line written after it would be joined to it.
  ListStore(int products, const std::string& homeTemplate, const std::string& extraConfig = "") {
    bin = e2e::InstallBinary(dir.path);
    pages = dir / "htdocs/store";
    // The first line of a name wins: extra lines may set what the defaults leave out.
    std::string dynamicPages = extraConfig.find("PageGenDynamicProductPages") == std::string::npos
                                   ? "PageGenDynamicProductPages\tNo\n"
                                   : "";
    // The default for PageGenDynamicProductPages stands ahead of extraConfig, so it has to be left
    // out when extraConfig names that key; otherwise its No would win over the caller's Yes.
    WriteFile(dir / "bin/tvstore.cfg", "AllowPagegen\tYes\n" + dynamicPages + extraConfig +
                                           "PageGenTmpltSet\tt\nStoreDir\t/store\n"
                                           "ProductDatabase\t../data/products.txt\n"
                                           "PageGenTemplateDir\t" +
                                           dir.path +
                                           "/templates\n"
                                           "CGIBinDirectory\t/cgi-bin\nPageGenProg\t/cgi-bin/leafpress\n");
    std::string db = "SKU\tNAME\tTILLVANECATEGORY\tTILLVANETEMPLATE\tTILLVANEATTRIBUTES\n";
    // The last column picks attributes and their values by number, counted from 1: 1:2,3 takes M
    // and L from the sizes S,M,L, and 3:1,2 takes Red and Blue.
    for (int i = 1; i <= products; ++i)
      db += Sku(i) + "\tShoe " + std::to_string(i) + "\tShoes\tProduct\t1:2,3|3:1,2\n";
    WriteFile(dir / "data/products.txt", db);
    WriteFile(dir / "data/products.cdb", "TILLVANECATEGORY\tNAME\nShoes\tAll shoes\nHats\tAll hats\n");
    WriteFile(dir / "data/products.adb", "1\t1\tSize\tS,M,L\n3\t3\tColour\tRed,Blue\n");
    // The home entry names its output file, index.html. The product entry names none, and its
    // pages come out as p-K01.html and so on.
    WriteFile(dir / "templates/t.cfg",
              "ShopHomePage1\tHome;t/home.html;index.html\nProductPage1\tProduct;t/product.html\n");
    WriteFile(dir / "templates/t/home.html", homeTemplate);
    WriteFile(dir / "templates/t/product.html", "<form><!-- PAGEGEN_ATTRIBUTES --></form>\n");
    // Not listed in t.cfg: the on-demand tests name it with -t.
    WriteFile(
        dir / "templates/t/list.html",
        "<!-- PAGEGEN_PRODUCTLIST_BEGIN MaxPerPage=10 -->%%PRODUCT.SKU%% <!-- PAGEGEN_PRODUCTLIST_END -->\n");
    // Reached through CategoryTemplate in a home template. With MaxPerPage=0 the list is not cut
    // into pages.
    WriteFile(dir / "templates/t/cat.html",
              "<h1>%%CATEGORY.NAME%%</h1><!-- PAGEGEN_PRODUCTLIST_BEGIN MaxPerPage=0 -->%%PRODUCT.SKU%% "
              "<!-- PAGEGEN_PRODUCTLIST_END -->\n");
  }

  e2e::RunResult Leafpress(const std::vector<std::string>& args) {
    return e2e::RunWithStoreConfig(bin, args);
  }
  e2e::RunResult Full() { return Leafpress({"-o", dir / "htdocs"}); }
  std::string Page(const std::string& name) { return ReadFile(pages + "/" + name); }
};

// The expected list body for an inclusive range, with the space that the templates put after each
// SKU: Skus(1, 3) is "K01 K02 K03 ".
std::string Skus(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += Sku(i) + " ";
  return s;
}

// The newline follows the end marker, so it is outside the repeated body and comes once, after the
// paging links.
const char kPagedHome[] =
    "<!-- PAGEGEN_PRODUCTLIST_BEGIN MaxPerPage=10 -->%%PRODUCT.SKU%% <!-- PAGEGEN_PRODUCTLIST_END -->\n";

// 25 products at 10 a page make three files, 1 to 10, 11 to 20 and 21 to 25. The first file has no
// number, so the second page is index1.html.
TEST(ProductList, PagedOverNumberedFiles) {
  ListStore s(25, kPagedHome);
  auto r = s.Full();
  ASSERT_EQ(r.code(), 0) << r.out;
  EXPECT_EQ(s.Page("index.html"), Skus(1, 10) + "<A HREF=\"/store/index1.html\">&gt;&gt;</A>\n");
  EXPECT_EQ(s.Page("index1.html"), Skus(11, 20) +
                                       "<A HREF=\"/store/index.html\">&lt;&lt;</A>"
                                       "<A HREF=\"/store/index2.html\">&gt;&gt;</A>\n");
  EXPECT_EQ(s.Page("index2.html"), Skus(21, 25) + "<A HREF=\"/store/index1.html\">&lt;&lt;</A>\n");
  EXPECT_FALSE(Exists(s.pages + "/index3.html"));
  // The newline in the search makes the path end its line, so a longer name cannot match.
  std::string list = ReadFile(s.dir / "templates/Rbk4Tuw6");
  EXPECT_NE(list.find(s.pages + "/index2.html\n"), std::string::npos);
}

// The boundary case: a full page alone must not produce a next link, only a product left over may.
TEST(ProductList, ExactlyOnePageHasNoLinks) {
  ListStore s(10, kPagedHome);
  ASSERT_EQ(s.Full().code(), 0);
  EXPECT_EQ(s.Page("index.html"), Skus(1, 10) + "\n");
  EXPECT_FALSE(Exists(s.pages + "/index1.html"));
}

TEST(ProductList, ImagesOfThePagingLinksPointIntoTheStore) {
  ListStore s(12,
              "<!-- PAGEGEN_PRODUCTLIST_BEGIN MaxPerPage=10 Next=next.gif -->%%PRODUCT.SKU%% "
              "<!-- PAGEGEN_PRODUCTLIST_END -->\n");
  ASSERT_EQ(s.Full().code(), 0);
  // The template gives a bare next.gif; the page must carry it with StoreDir in front.
  EXPECT_EQ(s.Page("index.html"),
            Skus(1, 10) + "<A HREF=\"/store/index1.html\"><IMG SRC=\"/store/next.gif\" BORDER=0></A>\n");
}

// File names come from the TILLVANECATEGORY column and the shown text from NAME, in the order of
// the category database.
TEST(CategoryList, WritesACategoryPagePerCategory) {
  ListStore s(3,
              "<!-- PAGEGEN_CATEGORYLIST_BEGIN CategoryTemplate=t/cat.html -->"
              "[%%CATEGORY.NAME%%|<a href=\"PG_CATEGORYFILE#\">x</a>]<!-- PAGEGEN_CATEGORYLIST_END -->\n");
  auto r = s.Full();
  ASSERT_EQ(r.code(), 0) << r.out;
  EXPECT_EQ(
      s.Page("index.html"),
      "[All shoes|<a href=\"/store/c-Shoes.html\">x</a>][All hats|<a href=\"/store/c-Hats.html\">x</a>]\n");
  EXPECT_EQ(s.Page("c-Shoes.html"), "<h1>All shoes</h1>K01 K02 K03 \n");
  // Hats still gets its page; the empty list leaves only the heading and the final newline.
  EXPECT_EQ(s.Page("c-Hats.html"), "<h1>All hats</h1>\n");
}

TEST(TextBlock, CapturedOnTheFirstRunAndReplayedLater) {
  ListStore s(1, "<p><!-- PAGEGEN_TEXT_BEGIN -->Hello %%PRODUCT.SKU%% world<!-- PAGEGEN_TEXT_END --></p>\n");
  ASSERT_EQ(s.Full().code(), 0);
  // The first run moves the text out of the page and leaves the two markers around nothing.
  EXPECT_EQ(s.Page("index.html"), "<p><!-- PAGEGEN_TEXT_BEGIN --><!-- PAGEGEN_TEXT_END --></p>\n");
  // The placeholder is stored as written, not expanded.
  EXPECT_EQ(ReadFile(s.dir / "templates/index1.tmp"), "Hello %%PRODUCT.SKU%% world");

  // The template still says Hello, so finding the edited words on the page proves that the second
  // run reads this file.
  WriteFile(s.dir / "templates/index1.tmp", "Edited by the shop owner");
  ASSERT_EQ(s.Full().code(), 0);
  EXPECT_EQ(s.Page("index.html"),
            "<p><!-- PAGEGEN_TEXT_BEGIN -->Edited by the shop owner<!-- PAGEGEN_TEXT_END --></p>\n");
}

// The value of -f is an index from 0, so 10 starts at K11. The neighbours are one page of 10 away,
// at 0 and 20.
TEST(OnDemand, ListPageOfACategoryLinksToItsNeighbours) {
  ListStore s(25, kPagedHome, "PageGenDynamicProductPages\tYes\n");
  auto r = s.Leafpress({"-C", "Shoes", "-f", "10", "-t", "t/list.html"});
  ASSERT_EQ(r.code(), 0) << r.out;
  EXPECT_EQ(r.out,
            "Content-type: text/html\n\n" + Skus(11, 20) +
                "<A HREF=\"USERPROG#/cgi-bin/leafpress?-c+tvstore.cfg+-C+Shoes+-f+0\">&lt;&lt;</A>"
                "<A HREF=\"USERPROG#/cgi-bin/leafpress?-c+tvstore.cfg+-C+Shoes+-f+20\">&gt;&gt;</A>\n");
  // The page goes to standard output only; not even the output directory is created.
  EXPECT_FALSE(Exists(s.dir / "htdocs"));
}

TEST(OnDemand, ListPageWithoutProductsShowsNoListBody) {
  ListStore s(25, kPagedHome, "PageGenDynamicProductPages\tYes\n");
  // A category without products, and a first index past the last product.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"-C", "Hats", "-f", "0", "-t", "t/list.html"},
        std::vector<std::string>{"-C", "Shoes", "-f", "99", "-t", "t/list.html"}}) {
    auto r = s.Leafpress(words);
    ASSERT_EQ(r.code(), 0) << r.out;
    EXPECT_EQ(r.out.find("PAGEGEN_PRODUCTLIST"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("%%PRODUCT"), std::string::npos) << r.out;
    // With position 0, rfind matches only at the very start, so nothing may precede the header.
    EXPECT_EQ(r.out.rfind("Content-type: text/html\n\n", 0), 0u) << r.out;
  }
  // Two newlines close the header and the third is the one after the template's end marker.
  EXPECT_EQ(s.Leafpress({"-C", "Hats", "-f", "0", "-t", "t/list.html"}).out, "Content-type: text/html\n\n\n");
}

// Size S is missing because the product picks only values 2 and 3. The first value picked, not the
// first in the database, is the preselected one.
TEST(Attributes, ControlsOnAProductPage) {
  ListStore s(1, "home\n");
  ASSERT_EQ(s.Full().code(), 0);
  EXPECT_EQ(s.Page("p-K01.html"),
            "<form>Size<BR>\n<SELECT SIZE=\"1\" NAME=\"Size\">\n<OPTION VALUE=\"M\" SELECTED>M</OPTION>\n"
            "<OPTION VALUE=\"L\" >L</OPTION>\n</SELECT>\n<BR>Colour<BR>\n"
            "<INPUT TYPE=\"RADIO\" NAME=\"Colour\" VALUE=\"Red\" CHECKED>Red<BR>\n"
            "<INPUT TYPE=\"RADIO\" NAME=\"Colour\" VALUE=\"Blue\" >Blue<BR>\n<BR></form>\n");
}

TEST(CategoryList, OnDemandListPagesRecordTheirTemplate) {
  ListStore s(2,
              "<!-- PAGEGEN_CATEGORYLIST_BEGIN CategoryTemplate=t/cat.html -->"
              "<a href=\"PG_CATEGORYFILE#\">%%CATEGORY.NAME%%</a> <!-- PAGEGEN_CATEGORYLIST_END -->\n",
              "PageGenDynamicListPages\tYes\n");
  ASSERT_EQ(s.Full().code(), 0);
  // These links carry the first index and the category but no template name, which is why the run
  // has to record it elsewhere.
  EXPECT_EQ(s.Page("index.html"),
            "<a href=\"USERPROG#/cgi-bin/leafpress?-c+tvstore.cfg+-f+0+-C+Shoes\">All shoes</a> "
            "<a href=\"USERPROG#/cgi-bin/leafpress?-c+tvstore.cfg+-f+0+-C+Hats\">All hats</a> \n");
  EXPECT_FALSE(Exists(s.pages + "/c-Shoes.html"));  // category pages are served on demand
  // The full run itself adds this line to the store's configuration, taking the value from
  // CategoryTemplate in the home template.
  EXPECT_NE(ReadFile(s.dir / "bin/tvstore.cfg").find("PageGenShopHomeListTplt\tt/cat.html\n"),
            std::string::npos);
}

}  // namespace
