#include "engine/catlistmemo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/pagerun.h"
#include "engine/tplcache.h"
#include "engine/tplplan.h"
#include "leafpress/results.h"
#include "product/dbaccess.h"
#include "product/skulist.h"
#include "util/filelistnode.h"
#include "util/testsupport.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteText;

// The category pages asked for, as the page writer would be asked: each write names its page
// and category on the run's failed-page list (a memo's repeat of a write names them again).
int RecordedCategoryPage(const char*, const char* outputPath, const PageContext* ctx) {
  std::string entry = std::string(outputPath) + " " + (ctx->category ? ctx->category : "-");
  FileListAdd(&ctx->run->errlist, entry.c_str(), LP_FIELD_WITHOUT_VALUE);
  return LP_FIELD_WITHOUT_VALUE;
}

struct Page {
  int rc = 0;
  std::string text;
  std::vector<std::string> listed;  // the failed-page list after the page
  bool operator==(const Page&) const = default;
};

class CategoryListMemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitProdAPI(""), 1);
    catdb = dir / "cats.cdb";
    WriteText(catdb, "TILLVANECATEGORY\tTITLE\nKitchen\tAll of kitchen\nBath\tAll of bath\nGarden\tNA\n");
    WriteText(dir / "dept.html", "<H1>%%CATEGORY.TITLE%%</H1>");
  }
  void TearDown() override {
    FreeFileList(&memoRun.errlist);
    FreeFileList(&scanRun.errlist);
  }

  PageContext Context(PageRun* run, void* db, SkuListNode* product, const char* storePath) {
    PageContext ctx{*run};
    ctx.catdb = db;
    ctx.product = product;
    ctx.dbPath = catdb.c_str();
    ctx.configPath = "";
    ctx.outDir = outDir.c_str();
    ctx.storePath = storePath;
    ctx.skuList = &widget;
    ctx.writePage = RecordedCategoryPage;
    return ctx;
  }

  // A page of the template at path as the page writer writes it: from its plan when it has one.
  // Without a path the scanner writes it, with neither plans nor kept lists.
  Page Write(const std::string& text, const char* path, const PageContext& ctx) {
    FILE* tin = path ? OpenTemplate(*ctx.run, path) : testsupport::StreamOf(text);
    FILE* tout = std::tmpfile();
    char inName[] = "t.html";
    char outName[] = "p.html";
    PageStream in{tin, inName, 0, 0};
    in.path = path;
    PageStream out{tout, outName, 0, 0};
    const TemplatePlan* plan = path ? ReadyTemplatePlan(path, &ctx) : nullptr;
    Page page;
    page.rc = plan   ? ExpandPlan(*plan, &in, &out, &ctx)
              : path ? ParseAndPlan(path, &in, &out, &ctx)
                     : ParseTemplate(&in, &out, &ctx);
    std::rewind(tout);
    page.text = testsupport::Drain(tout);
    page.listed = testsupport::ListNames(ctx.run->errlist);
    FreeFileList(&ctx.run->errlist);
    std::fclose(tin);
    std::fclose(tout);
    EXPECT_EQ(out.copy, nullptr);
    EXPECT_EQ(ctx.run->scan.catLists, 0);
    return page;
  }

  TempDir dir;
  std::string catdb;
  std::string outDir = dir.path + "/";
  PageRun memoRun;
  PageRun scanRun;
  char sku1[3] = "A1";
  char sku2[3] = "B2";
  char nameKey[5] = "NAME";
  char name1[7] = "Widget";
  char name2[5] = "Bolt";
  ProdAttr rec1[2] = {{nameKey, name1}, {nullptr, nullptr}};
  ProdAttr rec2[2] = {{nameKey, name2}, {nullptr, nullptr}};
  SkuListNode bolt{sku2, nullptr, rec2, nullptr};
  SkuListNode widget{sku1, nullptr, rec1, &bolt};
};

// A department list on the pages of one template writes the pages that expanding it afresh
// writes: the same bytes, the category pages asked for in the same order and the same results,
// in every context; it is written from what was kept only when its body depends on nothing but
// the category, and never across databases kept in two scopes.
TEST_F(CategoryListMemoTest, KeptListsWriteWhatExpandingThemWrites) {
  struct Case {
    const char* body;
    bool kept;
  };
  const Case cases[] = {
      {"<LI><A HREF=\"PG_CATEGORYFILE#top\">%%CATEGORY.TILLVANECATEGORY%%</A>", true},
      {"[%%CATEGORY.TITLE%%]", false},  // Garden's title is NA: the page's result is -18
      {"<LI>%%CATEGORY.TILLVANECATEGORY%% for %%PRODUCT.NAME%%", false},
      {"<LI><A HREF=\"PG_PRODUCTFILE#\">%%CATEGORY.TILLVANECATEGORY%%</A>", false},
      {"<LI><!-- PAGEGEN_STORENAME --> %%CATEGORY.TILLVANECATEGORY%%", false},
  };
  const char* storePaths[] = {"/store/", "/store/", "/store/", "/other/", "/other/", "/store/"};
  int n = 0;
  for (const Case& c : cases) {
    // With and without category pages; on a page with a plan of its own (the list a step of it)
    // and on one that the scanner writes every time (a field inside a comment), going on
    // after the list from where the list left the template.
    for (const char* head : {"<P>%%PRODUCT.NAME%%</P>", "<!-- %%PRODUCT.NAME%% -->"})
      for (const char* attrs : {"", " CategoryTemplate=DEPT"}) {
        std::string begin = std::string("<!-- PAGEGEN_CATEGORYLIST_BEGIN") + attrs + " -->";
        if (size_t at = begin.find("DEPT"); at != std::string::npos) begin.replace(at, 4, dir / "dept.html");
        const std::string text = head + ("<UL>" + begin) + c.body +
                                 "<!-- PAGEGEN_CATEGORYLIST_END --></UL> <A HREF=\"PG_PRODUCTFILE#\">end</A>";
        const std::string path = dir / ("t" + std::to_string(n++) + ".html");
        WriteText(path, text);
        const CategoryListCounts before = CategoryListMemoCounts();
        // Two runs over the same database, each keeping it open for itself; the file changes
        // between them.
        for (int scope = 0; scope < 2; ++scope) {
          if (scope == 1)
            WriteText(catdb, "TILLVANECATEGORY\tTITLE\nLamps\tAll of lamps\nBath\tBaths\nGarden\tNA\n");
          KeepDatabasesOpen keepDbs;
          TemplateCacheScope keepTemplates(memoRun);
          ProductDb db(catdb.c_str(), "", "", "");
          ASSERT_NE(db.handle, nullptr);
          ASSERT_NE(SteadyDatabaseTerm(db.handle), 0u);
          int page = 0;
          for (const char* storePath : storePaths) {
            SkuListNode* product = page++ % 2 ? &bolt : &widget;
            const Page scanned = Write(text, nullptr, Context(&scanRun, db.handle, product, storePath));
            const Page written = Write(text, path.c_str(), Context(&memoRun, db.handle, product, storePath));
            EXPECT_TRUE(written == scanned)
                << text << "\npage " << page << ": " << written.text << " (" << written.rc << ", "
                << written.listed.size() << " listed)\nscanner: " << scanned.text << " (" << scanned.rc
                << ", " << scanned.listed.size() << " listed)";
            if (scope == 1) {
              EXPECT_NE(written.text.find("amps"), std::string::npos) << written.text;
            }
          }
        }
        const CategoryListCounts after = CategoryListMemoCounts();
        if (c.kept) {
          // Per run: the first page works the plans out, the second keeps the list, then one
          // more is kept for the other store path; the six pages repeat it three times.
          EXPECT_EQ(after.kept - before.kept, 2 * 2) << text;
          EXPECT_EQ(after.repeated - before.repeated, 2 * 3) << text;
        } else {
          EXPECT_EQ(after.kept, before.kept) << text;
          EXPECT_EQ(after.repeated, before.repeated) << text;
        }
      }
  }
}

// A database read through a plug-in may change at any time: its lists are expanded every time.
TEST_F(CategoryListMemoTest, OnlyTheBuiltInReadersSteadyFilesAreKeptTo) {
  EXPECT_EQ(SteadyDatabaseTerm(nullptr), 0u);
  ProductDb outside(catdb.c_str(), "", "", "");
  ASSERT_NE(outside.handle, nullptr);
  EXPECT_EQ(SteadyDatabaseTerm(outside.handle), 0u);  // opened outside any scope
  unsigned long first = 0;
  {
    KeepDatabasesOpen keep;
    ProductDb db(catdb.c_str(), "", "", "");
    first = SteadyDatabaseTerm(db.handle);
    EXPECT_NE(first, 0u);
    PAPI_RetrieveInfo_fn builtIn = pdbRetrieve;
    pdbRetrieve = [](void*, const char*, const char*, intptr_t, const char*, const char*, const char*,
                     const char*, const char**, void*, void*) -> ProdAttr* { return nullptr; };
    EXPECT_EQ(SteadyDatabaseTerm(db.handle), 0u);
    pdbRetrieve = builtIn;
  }
  KeepDatabasesOpen keep;
  ProductDb db(catdb.c_str(), "", "", "");
  EXPECT_NE(SteadyDatabaseTerm(db.handle), 0u);
  EXPECT_NE(SteadyDatabaseTerm(db.handle), first);
}

}  // namespace
