#include "engine/catpagememo.h"

#include <cstdio>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/pagerun.h"
#include "util/testsupport.h"

namespace {

using testsupport::ListNames;
using testsupport::ReadText;
using testsupport::TempDir;
using testsupport::WriteText;

int writes = 0;

// What the page writer records of a file it writes, as the memo reads it from the run: the
// file in the capture of the write under way, once in the written-file list, and a file the
// list already names as a rewrite.
void Record(PageRun& run, const char* file) {
  if (run.writtenCapture != nullptr) run.writtenCapture->files.emplace_back(file);
  if (!FileListAddOnce(&run.dellist, file)) ++run.rewrites;
}

// A category page of two files, its text numbering the write.
int FakeCategoryPage(const char*, const char* outputPath, const PageContext* ctx) {
  ++writes;
  for (const std::string& file : {std::string(outputPath), std::string(outputPath) + "1"}) {
    WriteText(file, "write " + std::to_string(writes));
    Record(*ctx->run, file.c_str());
  }
  return 0;
}

TEST(CategoryPageMemo, WritesOncePerContextUntilTheRunReplacesOneOfItsFiles) {
  TempDir dir;
  std::string page = dir / "c-A.html";
  std::string other = dir / "p-B.html";
  PageRun run;
  PageContext ctx{run};
  ctx.writePage = FakeCategoryPage;
  writes = 0;

  EXPECT_EQ(WriteCategoryPage("cat.html", page.c_str(), &ctx), 0);
  WriteText(other, "x");
  Record(run, other.c_str());
  Record(run, other.c_str());  // a file rewritten: the memo looks at its files again
  WrittenCapture outer;
  run.writtenCapture = &outer;
  EXPECT_EQ(WriteCategoryPage("cat.html", page.c_str(), &ctx), 0);
  run.writtenCapture = nullptr;
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(outer.files, (std::vector<std::string>{page, page + "1"})) << "a kept write counts as written";
  EXPECT_EQ(ListNames(run.dellist), (std::vector<std::string>{page, page + "1", other}));

  // Another page of the run writes over the continuation file: the category page is written again.
  WriteText(page + "1", "replaced by a longer text");
  Record(run, (page + "1").c_str());
  EXPECT_EQ(WriteCategoryPage("cat.html", page.c_str(), &ctx), 0);
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(ReadText(page + "1"), "write 2");
  // A different template is a different page.
  EXPECT_EQ(WriteCategoryPage("other.html", page.c_str(), &ctx), 0);
  EXPECT_EQ(writes, 3);
  // So is one whose links name another shop home page.
  std::snprintf(run.szShopHomeName, sizeof run.szShopHomeName, "%s", "home.html");
  EXPECT_EQ(WriteCategoryPage("other.html", page.c_str(), &ctx), 0);
  EXPECT_EQ(writes, 4);
  EXPECT_EQ(ListNames(run.dellist), (std::vector<std::string>{page, page + "1", other}));
  FreeFileList(&run.dellist);
}

// Every part of the context and of the run's state that a page's bytes depend on tells writes
// apart: a page written once is written again after any one of them changed.
TEST(CategoryPageMemo, EachByteChangingPartOfTheContextIsAnotherPage) {
  TempDir dir;
  std::string page = dir / "c-A.html";
  PageRun run;
  const PageContext base = [&run] {
    PageContext ctx{run};
    ctx.writePage = FakeCategoryPage;
    ctx.outDir = "/out/";
    ctx.storePath = "/store/";
    ctx.configPath = "shop.cfg";
    return ctx;
  }();
  struct Case {
    const char* name;
    void (*change)(PageContext&);
  };
  const Case cases[] = {
      {"secure", [](PageContext& c) { c.secure = 1; }},
      {"output directory", [](PageContext& c) { c.outDir = "/other/"; }},
      {"store path", [](PageContext& c) { c.storePath = "/shop/"; }},
      {"category database", [](PageContext& c) { c.dbPath = "cats.cdb"; }},
      {"product API configuration", [](PageContext& c) { c.apiConfig = "api.cfg"; }},
      {"cart directory", [](PageContext& c) { c.cartDir = "/cart"; }},
      {"invocation depth", [](PageContext& c) { c.run->scan.depth = 1; }},
      {"open category list", [](PageContext& c) { c.run->scan.catLists = 1; }},
      {"open product list", [](PageContext& c) { c.run->scan.prodLists = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run.scan = {};
    writes = 0;
    PageContext changed = base;
    ASSERT_EQ(WriteCategoryPage("cat.html", page.c_str(), &base), 0);
    ASSERT_EQ(WriteCategoryPage("cat.html", page.c_str(), &base), 0);
    EXPECT_EQ(writes, 1) << "the same context is the same page";
    c.change(changed);
    EXPECT_EQ(WriteCategoryPage("cat.html", page.c_str(), &changed), 0);
    EXPECT_EQ(writes, 2);
    run.scan = {};
  }
  FreeFileList(&run.dellist);
}

}  // namespace
