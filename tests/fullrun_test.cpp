// Whole runs of leafpress on small fixture stores: the pages of each run
// mode, compared byte for byte, the deletion list across runs, copying, and
// pages produced on demand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e_support.h"

using e2e::Exists;
using e2e::ReadFile;
using e2e::WriteFile;

namespace {

/// A store with three products, a paged product list on the shop home page,
/// product pages, two site pages, two cart program pages and assets.
struct Shop {
  // Declared before the paths built from it. When a test's Shop goes out of scope, the binary's
  // link, the templates and the generated pages all go with this directory.
  e2e::TempDir dir;
  // The program changes into the directory of this path at start-up, so relative names in the
  // configuration start at dir/bin: "../data/products.txt" is the file that Products() writes to
  // dir/data.
  std::string bin;
  std::string pages;  // the store's output directory

  // extraConfig is appended as it stands, so it must hold whole lines, each a name, a tab, a value
  // and a newline.
  explicit Shop(const std::string& extraConfig = "") {
    bin = e2e::InstallBinary(dir.path);
    // The runs pass dir/htdocs with -o, and the StoreDir value "/store" is added below it. The two
    // must stay in step with this path.
    pages = dir / "htdocs/store";
    WriteFile(dir / "bin/tvstore.cfg", "AllowPagegen\tYes\nPageGenDynamicProductPages\tNo\n"
                                       "ShoppingCartDirectory\t" + dir.path + "/cart\n"
                                       "PageGenTmpltSet\tshop\nStoreDir\t/store\n"
                                       "ProductDatabase\t../data/products.txt\n"
                                       "PageGenTemplateDir\t" + dir.path + "/templates\n"
                                       "ShopName\tTest Shop\nCGIBinDirectory\t/cgi-bin\n"
                                       "PageGenProg\t/cgi-bin/leafpress\n" + extraConfig);
    Products({{"A1", "Widget", "9.95"}, {"B2", "Gadget", "19.50"}, {"C3", "Gizmo", "5.00"}});
    // After the tab come a name, a template and, except for product pages, an output file,
    // separated by semicolons. Product pages get their file name from the SKU, as in p-A1.html.
    // The help page's leading slash still means the store directory: it is expected at pages +
    // "/help/index.html".
    WriteFile(dir / "templates/shop.cfg",
              "ShopHomePage1\tHome;shop/home.html;index.html\n"
              "ProductPage1\tProduct;shop/product.html\n"
              "TillvanePage1\tTake Order;shop/order.html;order.html\n"
              "TillvanePage2\tShow Cart;shop/cart.html;cart.html\n"
              "SitePage1\tAbout;shop/about.html;about.html\n"
              "SitePage2\tHelp;shop/help.html;/help/index.html\n"
              "CopyExcludesDirs\tCVS\n");
    // The list markers and the item between them share one line, so three products come out as
    // "[A1][B2][C3]" without line breaks.
    WriteFile(
        dir / "templates/shop/home.html",
        "<html><!-- PAGEGEN_STORENAME -->\n"
        "<!-- PAGEGEN_PRODUCTLIST_BEGIN -->[%%PRODUCT.SKU%%]<!-- PAGEGEN_PRODUCTLIST_END -->\n</html>\n");
    // The first line ends in CR LF on purpose: ProductPage() expects a bare LF, so these
    // comparisons also check that the CR is dropped.
    WriteFile(dir / "templates/shop/product.html",
              "<p>%%PRODUCT.NAME%% %%PRODUCT.PRICE%%</p>\r\n<a href=\"PG_PRODUCTFILE#\">self</a>\n");
    WriteFile(dir / "templates/shop/order.html", "<p>order</p>\n");
    WriteFile(dir / "templates/shop/cart.html", "<p>cart</p>\n");
    WriteFile(dir / "templates/shop/about.html", "<p>about <!-- PAGEGEN_STORENAME --></p>\n");
    WriteFile(dir / "templates/shop/help.html", "<p>help</p>\n");
    WriteFile(dir / "templates/shop/images/logo.gif", "GIF89a-logo");
    // The CVS files, one inside a copied directory and one at the top, and the readme are there to
    // be left out. The exact file lists in the tests fail if one of them reaches the store.
    WriteFile(dir / "templates/shop/images/CVS/Entries", "cvs");
    WriteFile(dir / "templates/shop/CVS/Root", "cvs");
    WriteFile(dir / "templates/shop/readme.txt", "not an asset");
  }

  struct Product {
    std::string sku, name, price;
  };
  // Replaces the whole database, so leaving a product out is how a test removes it. The last
  // column picks the page type by its name in shop.cfg; {"A1", "Widget", "9.95"} becomes
  // "A1\tWidget\t9.95\tProduct".
  void Products(const std::vector<Product>& products) {
    std::string db = "SKU\tNAME\tPRICE\tTILLVANETEMPLATE\n";
    for (const Product& p : products) db += p.sku + "\t" + p.name + "\t" + p.price + "\tProduct\n";
    WriteFile(dir / "data/products.txt", db);
  }

  e2e::RunResult Leafpress(const std::vector<std::string>& args) {
    return e2e::RunWithStoreConfig(bin, args);
  }
  e2e::RunResult Full() { return Leafpress({"-o", dir / "htdocs"}); }
  // A missing page reads as empty text, so comparing with non-empty text also proves that the page
  // exists.
  std::string Page(const std::string& name) { return ReadFile(pages + "/" + name); }
};

const char kHome[] = "<html>Test Shop\n[A1][B2][C3]\n</html>\n";

// The expected result of templates/shop/product.html; the two must change together. The link is
// built from StoreDir and the SKU: A1 gives /store/p-A1.html.
std::string ProductPage(const std::string& sku, const std::string& name, const std::string& price) {
  return "<p>" + name + " " + price + "</p>\n<a href=\"/store/p-" + sku + ".html\">self</a>\n";
}

TEST(FullRun, WritesEveryPageAndRecordsCartPages) {
  Shop s;
  auto r = s.Full();
  ASSERT_EQ(r.code(), 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(s.Page("index.html"), kHome);
  EXPECT_EQ(s.Page("p-A1.html"), ProductPage("A1", "Widget", "9.95"));
  EXPECT_EQ(s.Page("p-B2.html"), ProductPage("B2", "Gadget", "19.50"));
  EXPECT_EQ(s.Page("p-C3.html"), ProductPage("C3", "Gizmo", "5.00"));
  EXPECT_EQ(s.Page("order.html"), "<p>order</p>\n");
  EXPECT_EQ(s.Page("cart.html"), "<p>cart</p>\n");
  EXPECT_EQ(s.Page("images/logo.gif"), "GIF89a-logo");
  EXPECT_FALSE(Exists(s.pages + "/about.html"));  // site pages only with -s
  // Comparing the complete list also catches files that should not be there, which the single-page
  // checks above would miss.
  EXPECT_EQ(e2e::ListFiles(s.pages),
            (std::vector<std::string>{"cart.html", "images/logo.gif", "index.html", "order.html", "p-A1.html",
                                      "p-B2.html", "p-C3.html"}));

  // The run writes the web paths of the two cart program pages back into the store configuration.
  // This matters to the incremental tests, where a changed configuration counts as changed input.
  std::string cfg = ReadFile(s.dir / "bin/tvstore.cfg");
  EXPECT_NE(cfg.find("OnlineOrderPage\t/store/order.html\n"), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("PostModCartPage\t/store/cart.html\n"), std::string::npos) << cfg;
  EXPECT_EQ(cfg.find("PageGenShopHomeListTplt"), std::string::npos);

  // The deletion list holds one absolute path per line. A later full run uses it to remove the
  // pages of earlier runs.
  std::string list = ReadFile(s.dir / "templates/Rbk4Tuw6");
  for (const char* page : {"index.html", "p-A1.html", "p-B2.html", "p-C3.html", "order.html", "cart.html"}) {
    EXPECT_NE(list.find(s.pages + "/" + page + "\n"), std::string::npos) << page;
  }
  EXPECT_FALSE(Exists(s.dir / "bin/pgstatus.pid"));
}

TEST(FullRun, RemovedProductLosesItsPage) {
  Shop s;
  ASSERT_EQ(s.Full().code(), 0);
  // Makes sure the page was there, so that its absence later shows a removal.
  ASSERT_TRUE(Exists(s.pages + "/p-C3.html"));
  s.Products({{"A1", "Widget", "9.95"}, {"B2", "Gadget", "19.50"}});
  ASSERT_EQ(s.Full().code(), 0);
  EXPECT_FALSE(Exists(s.pages + "/p-C3.html"));
  EXPECT_EQ(s.Page("p-A1.html"), ProductPage("A1", "Widget", "9.95"));
  EXPECT_EQ(s.Page("index.html"), "<html>Test Shop\n[A1][B2]\n</html>\n");
}

TEST(IncrementalRun, KeepsThePagesWhoseInputsAreUnchangedAndSaysSo) {
  Shop s("PageGenIncremental\tyes\n");
  ASSERT_EQ(s.Full().code(), 0);
  // The first run's cart page locations changed the store configuration.
  ASSERT_EQ(s.Full().code(), 0);
  // Taken after the second run, when the configuration has settled and a record of the pages
  // exists.
  const std::string listBefore = ReadFile(s.dir / "templates/Rbk4Tuw6");
  // Just B2's price changes. The home page prints SKUs alone and would read the same, yet it is
  // expected among the written pages because the product list is one of its inputs.
  s.Products({{"A1", "Widget", "9.95"}, {"B2", "Gadget", "21.00"}, {"C3", "Gizmo", "5.00"}});
  auto r = s.Leafpress({"-v", "-o", s.dir / "htdocs"});
  ASSERT_EQ(r.code(), 0) << r.out;
  for (const char* kept : {"p-A1.html", "p-C3.html", "order.html", "cart.html"}) {
    EXPECT_TRUE(e2e::Contains(r.out, "Keeping Page: " + s.pages + "/" + kept + "\n")) << kept << r.out;
    EXPECT_FALSE(e2e::Contains(r.out, "Generating Page: " + s.pages + "/" + kept + "\n")) << kept;
  }
  for (const char* written : {"p-B2.html", "index.html"}) {
    EXPECT_TRUE(e2e::Contains(r.out, "Generating Page: " + s.pages + "/" + written + "\n")) << written;
  }
  EXPECT_EQ(s.Page("p-B2.html"), ProductPage("B2", "Gadget", "21.00"));
  EXPECT_EQ(s.Page("p-A1.html"), ProductPage("A1", "Widget", "9.95"));
  // The deletion list names kept pages too, in the order of a full run.
  EXPECT_EQ(ReadFile(s.dir / "templates/Rbk4Tuw6"), listBefore);

  // --full writes every page; a run without the switch leaves no record behind.
  r = s.Leafpress({"-v", "--full", "-o", s.dir / "htdocs"});
  EXPECT_FALSE(e2e::Contains(r.out, "Keeping Page:")) << r.out;
  EXPECT_TRUE(Exists(s.dir / "templates/Rbk4Tuw6.rec"));
  std::string cfg = ReadFile(s.dir / "bin/tvstore.cfg");
  // The 22 characters replaced are the name (18), the tab and "yes".
  cfg.replace(cfg.find("PageGenIncremental\tyes"), 22, "PageGenIncremental\tno");
  WriteFile(s.dir / "bin/tvstore.cfg", cfg);
  ASSERT_EQ(s.Full().code(), 0);
  EXPECT_FALSE(Exists(s.dir / "templates/Rbk4Tuw6.rec"));
  // Nothing can be kept here, but this run leaves a new record, which lets the next one keep A1's
  // page.
  r = s.Leafpress({"-v", "--incremental", "-o", s.dir / "htdocs"});
  EXPECT_FALSE(e2e::Contains(r.out, "Keeping Page:")) << "no record vouches for the pages";
  r = s.Leafpress({"-v", "--incremental", "-o", s.dir / "htdocs"});
  EXPECT_TRUE(e2e::Contains(r.out, "Keeping Page: " + s.pages + "/p-A1.html\n")) << r.out;
}

TEST(IncrementalRun, ARunKilledWhileItRemovesOldPagesLeavesNoRecordOfThem) {
  Shop s("PageGenIncremental\tyes\n");
  ASSERT_EQ(s.Full().code(), 0);
  // As in the test above, the second run starts from a settled configuration, so its record would
  // vouch for C3's page.
  ASSERT_EQ(s.Full().code(), 0);
  // Without C3 the next run removes its page, and is killed as it does.
  s.Products({{"A1", "Widget", "9.95"}, {"B2", "Gadget", "19.50"}});
  // RunWithStoreConfig takes no environment, so the -c argument is given by hand. The watcher
  // kills the process right after the unlink of p-C3.html succeeds. The ASAN option stops a
  // sanitizer build from refusing to start because another library is loaded ahead of its runtime.
  auto killed = e2e::RunOutsideWeb(
      s.bin, {"-c", "tvstore.cfg", "-o", s.dir / "htdocs"},
      {"LD_PRELOAD=" + std::string(LEAFPRESS_BINARY_DIR) + "/tests/faultfs/liblp_procwatch.so",
       "LP_KILL_AT_UNLINK=p-C3.html", "ASAN_OPTIONS=verify_asan_link_order=0"});
  // A status of -1 means the run was killed; an ordinary exit would mean the watcher never fired
  // and the rest of the test proved nothing.
  ASSERT_EQ(killed.status, -1) << killed.out;
  ASSERT_FALSE(Exists(s.pages + "/p-C3.html"));
  // C3 is back as it was: no record may keep a page that is gone.
  s.Products({{"A1", "Widget", "9.95"}, {"B2", "Gadget", "19.50"}, {"C3", "Gizmo", "5.00"}});
  ASSERT_EQ(s.Full().code(), 0);
  // Had the old record survived, C3's unchanged inputs would match it, the page would be "kept",
  // and this would read an empty text.
  EXPECT_EQ(s.Page("p-C3.html"), ProductPage("C3", "Gizmo", "5.00"));
}

TEST(FullRun, SkuRunWritesTheNamedProductsAndAppendsToTheDeletionList) {
  Shop s;
  ASSERT_EQ(s.Full().code(), 0);
  std::string before = ReadFile(s.dir / "templates/Rbk4Tuw6");
  // With both pages gone, whichever comes back shows what the SKU run wrote.
  unlink((s.pages + "/p-B2.html").c_str());
  unlink((s.pages + "/p-A1.html").c_str());
  auto r = s.Leafpress({"-o", s.dir / "htdocs", "A1"});
  ASSERT_EQ(r.code(), 0) << r.out;
  EXPECT_EQ(s.Page("p-A1.html"), ProductPage("A1", "Widget", "9.95"));
  EXPECT_FALSE(Exists(s.pages + "/p-B2.html"));
  EXPECT_TRUE(Exists(s.pages + "/p-C3.html"));  // nothing was deleted
  std::string after = ReadFile(s.dir / "templates/Rbk4Tuw6");
  // rfind at position 0 tests for a prefix: the old list must be intact at the front. The searches
  // below start at before.size() and so see just the appended lines.
  ASSERT_EQ(after.rfind(before, 0), 0u);
  EXPECT_NE(after.find(s.pages + "/p-A1.html\n", before.size()), std::string::npos);
  EXPECT_EQ(after.find(s.pages + "/p-B2.html\n", before.size()), std::string::npos);

  // The next full run removes the pages of both earlier runs and writes them again.
  ASSERT_EQ(s.Full().code(), 0);
  // The list still names p-B2.html, which was already gone; a listed file that is missing does not
  // fail the run.
  EXPECT_TRUE(Exists(s.pages + "/p-B2.html"));
}

TEST(FullRun, FailedPagesAreListedAndTheLastFailureIsTheResult) {
  Shop s;
  // A1 and B2 use page types that fail in different ways, while C3 uses the working one and shows
  // that the run continues.
  WriteFile(s.dir / "data/products.txt",
            "SKU\tNAME\tPRICE\tTILLVANETEMPLATE\n"
            "A1\tWidget\t9.95\tNoCategories\nB2\tGadget\t19.50\tMissing\nC3\tGizmo\t5.00\tProduct\n");
  WriteFile(s.dir / "templates/shop.cfg", ReadFile(s.dir / "templates/shop.cfg") +
                                              "ProductPage2\tNoCategories;shop/categories.html\n"
                                              "ProductPage3\tMissing;shop/missing.html\n");
  // A category list without a category database fails with -17, a template that cannot be opened with -7.
  WriteFile(s.dir / "templates/shop/categories.html",
            "<!-- PAGEGEN_CATEGORYLIST_BEGIN -->x<!-- PAGEGEN_CATEGORYLIST_END -->\n");
  auto r = s.Full();
  // B2 fails after A1, so its code wins. The shell sees -7 as status 249, and code() turns it
  // back: 249 - 256 = -7.
  EXPECT_EQ(r.code(), -7);
  EXPECT_EQ(r.out, "A1\t-17\nB2\t-7\n");
  EXPECT_EQ(s.Page("p-C3.html"), ProductPage("C3", "Gizmo", "5.00"));
  EXPECT_EQ(s.Page("order.html"), "<p>order</p>\n");  // the run goes on after a failed page
}

TEST(FullRun, SitePages) {
  Shop s;
  ASSERT_EQ(s.Full().code(), 0);
  // Dropping C3 makes the deletion visible: its page exists from the full run and must not survive
  // '-s 0'.
  s.Products({{"A1", "Widget", "9.95"}, {"B2", "Gadget", "19.50"}});
  auto all = s.Leafpress({"-o", s.dir / "htdocs", "-s", "0"});
  ASSERT_EQ(all.code(), 0) << all.out;
  EXPECT_EQ(s.Page("about.html"), "<p>about Test Shop</p>\n");
  EXPECT_EQ(s.Page("help/index.html"), "<p>help</p>\n");
  EXPECT_EQ(s.Page("index.html"), "<html>Test Shop\n[A1][B2]\n</html>\n");
  EXPECT_FALSE(Exists(s.pages + "/p-C3.html"));  // '-s 0' deletes the pages of the run before

  // With both files removed, '-s 2' must bring back SitePage2, the help page, and leave the home
  // page missing.
  unlink((s.pages + "/index.html").c_str());
  unlink((s.pages + "/help/index.html").c_str());
  auto one = s.Leafpress({"-o", s.dir / "htdocs", "-s", "2"});
  ASSERT_EQ(one.code(), 0) << one.out;
  EXPECT_EQ(s.Page("help/index.html"), "<p>help</p>\n");
  EXPECT_FALSE(Exists(s.pages + "/index.html"));
  EXPECT_TRUE(Exists(s.pages + "/about.html"));  // '-s 2' deletes nothing

  // The store has two site pages; a number beyond them is not an error.
  EXPECT_EQ(s.Leafpress({"-o", s.dir / "htdocs", "-s", "3"}).code(), 0);
}

TEST(FullRun, CopyOnlyRun) {
  Shop s;
  auto r = s.Leafpress({"-o", s.dir / "htdocs", "-d"});
  ASSERT_EQ(r.code(), 0) << r.out;
  // No page is generated, so the single asset is the whole store directory.
  EXPECT_EQ(e2e::ListFiles(s.pages), std::vector<std::string>{"images/logo.gif"});
}

TEST(FullRun, SecureFilesAreCopied) {
  Shop s;
  WriteFile(s.dir / "bin/tvstore.cfg",
            ReadFile(s.dir / "bin/tvstore.cfg") + "SecureContentPath\t" + s.dir.path + "/ssl\n");
  // A leading separator is dropped; a file never generated is reported and
  // skipped; a name that climbs out of the store is not copied.
  WriteFile(s.dir / "templates/shop.cfg", ReadFile(s.dir / "templates/shop.cfg") +
                                              "SecureFile1\t/images/logo.gif\nSecureFile2\tmissing.html\n"
                                              "SecureFile3\t../outside.html\n");
  // A real file one level above the store, so that SecureFile3 has something to find. Copied under
  // its name, it would go from ssl/../outside.html to dir/outside.html, the path checked at the
  // end.
  WriteFile(s.dir / "htdocs/outside.html", "not a store page");
  WriteFile(s.dir / "templates/shop.cfg", [&] {
    std::string c = ReadFile(s.dir / "templates/shop.cfg");
    // Adds a third field "s" to the order page's entry; the 26 characters are the template and
    // file names with their semicolon. No SecureFile line names order.html, so its copy in ssl
    // comes from this flag.
    c.replace(c.find("shop/order.html;order.html"), 26, "shop/order.html;order.html;s");
    return c;
  }());
  auto r = s.Leafpress({"-v", "-o", s.dir / "htdocs"});
  ASSERT_EQ(r.code(), 0) << r.out;
  EXPECT_EQ(ReadFile(s.dir / "ssl/order.html"), "<p>order</p>\n");
  EXPECT_EQ(ReadFile(s.dir / "ssl/images/logo.gif"), "GIF89a-logo");
  EXPECT_NE(r.out.find("File not found: " + s.pages + "/missing.html\n"), std::string::npos) << r.out;
  EXPECT_FALSE(Exists(s.dir / "outside.html"));
}

TEST(FullRun, AttributeDatabaseBesideTheProductDatabase) {
  // The product database's extension is replaced, never a '.' of its directory.
  struct Case {
    const char* db;
    const char* adb;
  };
  // In the first case the last extension alone goes: prod.v2.txt gives prod.v2.adb. The second
  // name has no extension, so ".adb" is appended; cutting at the last '.' of the whole path would
  // hit "data.d" and give data.adb.
  for (const Case& c :
       {Case{"data.d/prod.v2.txt", "data.d/prod.v2.adb"}, Case{"data.d/proddb", "data.d/proddb.adb"}}) {
    SCOPED_TRACE(c.db);
    Shop s;
    const std::string fixtureDb = "ProductDatabase\t../data/products.txt\n";
    std::string cfg = ReadFile(s.dir / "bin/tvstore.cfg");
    cfg.replace(cfg.find(fixtureDb), fixtureDb.size(), std::string("ProductDatabase\t../") + c.db + "\n");
    WriteFile(s.dir / "bin/tvstore.cfg", cfg);
    WriteFile(s.dir / c.db, "SKU\tNAME\tTILLVANETEMPLATE\tTILLVANEATTRIBUTES\nA1\tWidget\tProduct\t1:2,3\n");
    // The attribute file exists under the expected name alone, so the SELECT element, named after
    // this line's "Size", appears on the page only if the program derived that name.
    WriteFile(s.dir / c.adb, "1\t1\tSize\tS,M,L\n");
    WriteFile(s.dir / "templates/shop/product.html", "<form><!-- PAGEGEN_ATTRIBUTES --></form>\n");
    ASSERT_EQ(s.Full().code(), 0);
    EXPECT_NE(s.Page("p-A1.html").find("<SELECT SIZE=\"1\" NAME=\"Size\">"), std::string::npos)
        << s.Page("p-A1.html");
  }
}

TEST(OnDemand, ProductPageGoesToStandardOutputOnly) {
  Shop s;
  // Two SKUs are given, but the exact comparison below allows the first one's page and nothing of
  // A1.
  auto r = s.Leafpress({"-p", "B2", "A1"});
  ASSERT_EQ(r.code(), 0) << r.out;
  EXPECT_EQ(r.out, "Content-type: text/html\n\n" + ProductPage("B2", "Gadget", "19.50"));
  EXPECT_FALSE(Exists(s.dir / "htdocs"));
  EXPECT_FALSE(Exists(s.dir / "templates/Rbk4Tuw6"));
  EXPECT_FALSE(Exists(s.dir / "bin/pgstatus.pid"));
}

TEST(OnDemand, UnknownProductAnswersNotFound) {
  Shop s;
  auto r = s.Leafpress({"-p", "ZZ"});
  // Checks that the output begins with these headers and the blank line that ends them; the body
  // and the result code are left open.
  EXPECT_EQ(r.out.rfind("Status: 404 Not Found\nContent-type: text/html\n\n", 0), 0u) << r.out;
}

}  // namespace
