#include "pages/pagekinds.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "index/idxapi.h"
#include "pages/filelist.h"
#include "product/dbaccess.h"
#include "product/skulist.h"
#include "templateset/pgtpltset.h"
#include "util/testsupport.h"
#include "util/vprint.h"

// The index session's state, set directly so that the search page can be
// generated without writing the gateway and indexer configuration.
extern int Init;
extern char gszHtmlOut[256];

namespace {

using testsupport::ReadText;
using testsupport::TempDir;
using testsupport::WriteText;

class PageKindsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetIndexSession();
    cfg = dir / "tvstore.cfg";
    outDir = dir / "www/store/";
    std::snprintf(run.szHtmlPath, sizeof run.szHtmlPath, "/store/");
    for (const char* name : {"order", "help", "about", "search"}) WriteText(dir / name + ".tpl", name);
  }
  void TearDown() override {
    PG_ShutdownTemplateSet(set);
    FreeFileList(&run.errlist);
    FreeFileList(&run.dellist);
    ResetIndexSession();
    SetVerbose(0);
  }
  // The fixture's run with its current store configuration, output directory and set.
  PageRun& Run() {
    std::snprintf(run.szConfig, sizeof run.szConfig, "%s", cfg.c_str());
    std::snprintf(run.szOutPath, sizeof run.szOutPath, "%s", outDir.c_str());
    run.pTpltSet = set;
    return run;
  }
  // Loads a template set whose template files are the .tpl files of the directory.
  void LoadSet(const std::string& lines) {
    std::string text = lines;
    for (size_t at; (at = text.find("@")) != std::string::npos;) text.replace(at, 1, dir.path + "/");
    WriteText(dir / "set.cfg", text);
    set = PG_InitTemplateSet((dir / "set.cfg").c_str());
    ASSERT_NE(set, nullptr);
  }
  int CartPage(const char* displayName) { return GenerateTillvanePage(Run(), displayName, nullptr); }
  TempDir dir;
  std::string cfg;
  std::string outDir;
  PageRun run;
  PG_TemplateSet* set = nullptr;
};

TEST_F(PageKindsTest, CategoryDatabasePath) {
  struct Case {
    const char* db;
    const char* expected;
  } cases[] = {
      {"/data/shop.db", "/data/shop.cdb"},
      {"/data/shop", "/data/shop.cdb"},
      // Only the file's own name has an extension.
      {"../data/products", "../data/products.cdb"},
      {"/v1.0/shop", "/v1.0/shop.cdb"},
  };
  for (const Case& c : cases) {
    char path[256];
    CategoryDbPath(c.db, path, sizeof path);
    EXPECT_STREQ(path, c.expected) << c.db;
  }
}

// Each cart program page records where the cart program finds it; the order
// form is on the secure server when the store has one.
TEST_F(PageKindsTest, CartPageLocations) {
  LoadSet(
      "TillvanePage1\tTake Order;@order.tpl;order.html\n"
      "TillvanePage2\tShow Cart;@help.tpl;/cart.html\n"
      "TillvanePage3\tERROR;@help.tpl;err.html\n"
      "TillvanePage4\tHelp;@help.tpl;/help.html\n");
  struct Case {
    const char* displayName;
    const char* secureStoreDir;  // null: no such line
    const char* page;
    const char* recorded;  // null: nothing recorded
  } cases[] = {
      {"Take Order", "/secure/store", "order.html", "OnlineOrderPage\t/secure/store/order.html\n"},
      {"Take Order", "/secure/store/", "order.html", "OnlineOrderPage\t/secure/store/order.html\n"},
      {"Take Order", nullptr, "order.html", "OnlineOrderPage\t/store/order.html\n"},
      {"Take Order", "", "order.html", "OnlineOrderPage\t/store/order.html\n"},
      {"Show Cart", "/secure/store", "cart.html", "PostModCartPage\t/store/cart.html\n"},
      {"ERROR", nullptr, "err.html", "ErrorPage\t/store/err.html\n"},
      {"Help", "/secure/store", "help.html", nullptr},
  };
  for (const Case& c : cases) {
    std::string base = "ShopName\tAcme\n";
    if (c.secureStoreDir) base += std::string("SecureStoreDir\t") + c.secureStoreDir + "\n";
    WriteText(cfg, base);
    unlink((outDir + c.page).c_str());
    EXPECT_EQ(CartPage(c.displayName), 0) << c.displayName;
    EXPECT_EQ(ReadText(cfg), base + (c.recorded ? c.recorded : "")) << c.displayName;
    EXPECT_NE(ReadText(outDir + c.page), "<missing>") << c.displayName;
  }
  EXPECT_EQ(CartPage("take order"), -13);  // display names are exact in the set
}

TEST_F(PageKindsTest, SitePageBelowTheOutputDirectoryAndSecure) {
  LoadSet("SitePage1\tAbout;@about.tpl;/about.html;s\n");
  EXPECT_EQ(GenerateSitePage(Run(), "About"), 0);
  EXPECT_EQ(ReadText(outDir + "about.html"), "about");
  ASSERT_NE(set->secureFiles, nullptr);
  EXPECT_STREQ(set->secureFiles->displayName, "/about.html");
  EXPECT_EQ(GenerateSitePage(Run(), "about"), -13);
}

TEST_F(PageKindsTest, SearchPage) {
  auto search = [&] { return GenerateSearchPage(Run(), nullptr); };
  LoadSet("SearchPage\tSearch;@search.tpl\n");
  SetVerbose(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(search(), -9);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Index library not initialized, store not indexed\n");
  SetVerbose(0);

  // The index page path is below the HTML root; the output directory already
  // ends in the store's part of it.
  Init = 1;
  std::snprintf(gszHtmlOut, sizeof gszHtmlOut, "/store/search.html");
  std::snprintf(run.szHtmlPath, sizeof run.szHtmlPath, "/shop/store/");
  std::snprintf(run.szHtmlAlias, sizeof run.szHtmlAlias, "/shop");
  outDir = dir / "htdocs/store/";
  EXPECT_EQ(search(), 0);
  EXPECT_EQ(ReadText(dir / "htdocs/store/search.html"), "search");

  PG_ShutdownTemplateSet(set);
  LoadSet("SearchPage\tSearch\n");
  unlink((dir / "htdocs/store/search.html").c_str());
  SetVerbose(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(search(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "No search template specified, store not indexed\n");
  SetVerbose(0);
  EXPECT_EQ(ReadText(dir / "htdocs/store/search.html"), "<missing>");
}

}  // namespace
