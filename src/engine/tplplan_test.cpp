#include "engine/tplplan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/pagerun.h"
#include "engine/tplcache.h"
#include "product/dbaccess.h"
#include "product/skulist.h"
#include "templateset/pgtpltset.h"
#include "util/filelistnode.h"
#include "util/testsupport.h"

namespace {

struct Product {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<ProdAttr> attrs;
  std::string sku;
  SkuListNode node{};
  Product(std::string s, std::vector<std::pair<std::string, std::string>> p, bool withRecord = true)
      : pairs(std::move(p)), sku(std::move(s)) {
    for (auto& [n, v] : pairs) attrs.push_back({n.data(), v.data()});
    attrs.push_back({nullptr, nullptr});
    node.sku = sku.data();
    node.record = withRecord ? attrs.data() : nullptr;
  }
};

// A category database of two categories, Shoes (a name, a code "NA") and Hats (no values),
// and a record without a category between them.
ProdAttr* NewRecord(const char* name, const char* value) {
  auto* rec = static_cast<ProdAttr*>(std::calloc(2, sizeof(ProdAttr)));
  rec[0].name = strdup(name);
  rec[0].value = value ? strdup(value) : nullptr;
  return rec;
}

ProdAttr* CategoryItem(int32_t* cookie) {
  const char* names[] = {"Shoes", nullptr, "Hats"};
  int at = (*cookie)++;
  if (at > 2) return nullptr;
  return NewRecord(names[at] ? "TILLVANECATEGORY" : "OTHER", names[at] ? names[at] : "x");
}

ProdAttr* FirstCategory(void*, const char*, intptr_t, const char*, const char*, const char*, const char*,
                        int32_t* cookie, const char**, void*, void*) {
  *cookie = 0;
  return CategoryItem(cookie);
}

ProdAttr* NextCategory(void*, const char*, intptr_t, const char*, const char*, const char*, const char*,
                       int32_t* cookie, const char**, void*, void*) {
  return CategoryItem(cookie);
}

ProdAttr* CategoryValues(void*, const char*, const char* id, intptr_t, const char*, const char*, const char*,
                         const char*, const char** names, void*, void*) {
  if (std::strcmp(id, "Shoes") != 0) return nullptr;
  std::string field = names[0];
  if (field == "NAME") return NewRecord("NAME", "Fine shoes");
  return NewRecord(names[0], "NA");
}

intptr_t ReleaseRecord(void*, const char*, const char*, ProdAttr* rec, void*, void*) {
  for (ProdAttr* a = rec; a && a->name; ++a) {
    std::free(a->name);
    std::free(a->value);
  }
  std::free(rec);
  return 1;
}

struct Expansion {
  int rc = 0;
  std::string page;
  int counter = 0;
  int shown = 0;
  std::vector<std::pair<std::string, int>> errors;
  // The open list counts after the page: a body without its end tag leaves its list open.
  int catLists = 0;
  int prodLists = 0;
  bool operator==(const Expansion& o) const {
    return rc == o.rc && page == o.page && counter == o.counter && shown == o.shown && errors == o.errors &&
           catLists == o.catLists && prodLists == o.prodLists;
  }
};

std::vector<std::pair<std::string, int>> TakeErrors(PageRun& run) {
  std::vector<std::pair<std::string, int>> entries;
  for (FileListNode* n = run.errlist; n; n = n->next) entries.emplace_back(n->name ? n->name : "", n->code);
  FreeFileList(&run.errlist);
  return entries;
}

class TemplatePlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = {pdbRetrieve, pdbRelease, pdbRetrieveFirstItem, pdbRetrieveNextItem};
    pdbRetrieve = CategoryValues;
    pdbRelease = ReleaseRecord;
    pdbRetrieveFirstItem = FirstCategory;
    pdbRetrieveNextItem = NextCategory;
    config = dir.path + "/store.cfg";
    blocks = dir.path + "/blocks";
    ASSERT_EQ(mkdir(blocks.c_str(), 0755), 0);
    // Text blocks keep their text in files of their own there.
    testsupport::WriteText(config, "ShopName\tFern & Co\nSecureStoreDir\t/secure\nPageGenTemplateDir\t" + blocks + "\n");
    set.defaultProductGraphic = none.data();
    set.defaultProductThumbnail = none.data();
    widget.node.next = &blank.node;
    blank.node.next = &bolt.node;
  }
  void TearDown() override {
    pdbRetrieve = saved.retrieve;
    pdbRelease = saved.release;
    pdbRetrieveFirstItem = saved.first;
    pdbRetrieveNextItem = saved.next;
    FreeFileList(&scanRun.errlist);
    FreeFileList(&planRun.errlist);
  }

  PageContext Context(PageRun* run, SkuListNode* product, const char* category, int secure) {
    PageContext ctx{*run};
    ctx.catdb = &db;
    ctx.product = product;
    ctx.category = category;
    ctx.configPath = config.c_str();
    ctx.storePath = "/store/";
    ctx.skuList = &widget.node;
    ctx.tpltSet = &set;
    ctx.secure = secure;
    return ctx;
  }

  // The page the scanner writes from text: a template without a path has no plan.
  Expansion Scan(const std::string& text, const PageContext& ctx) {
    FILE* tin = testsupport::StreamOf(text);
    return Write(tin, nullptr, ctx, *ctx.run);
  }

  // The page written the way the page writer writes it: from the template's plan when it has
  // one, else through the scanner, which works the plan out.
  Expansion Planned(const std::string& path, const PageContext& ctx) {
    return Write(OpenTemplate(*ctx.run, path.c_str()), path.c_str(), ctx, *ctx.run);
  }

  Expansion Write(FILE* tin, const char* path, const PageContext& ctx, PageRun& run) {
    FILE* tout = std::tmpfile();
    char inName[] = "t.html";
    char outName[] = "p.html";
    PageStream in{tin, inName, 0, 0};
    in.path = path;
    PageStream out{tout, outName, 0, 0};
    Expansion e;
    const TemplatePlan* plan = path ? ReadyTemplatePlan(path, &ctx) : nullptr;
    e.rc = plan ? ExpandPlan(*plan, &in, &out, &ctx) : path ? ParseAndPlan(path, &in, &out, &ctx)
                                                            : ParseTemplate(&in, &out, &ctx);
    std::rewind(tout);
    e.page = testsupport::Drain(tout);
    e.counter = in.counter;
    e.shown = in.shown;
    e.errors = TakeErrors(run);
    e.catLists = run.scan.catLists;
    e.prodLists = run.scan.prodLists;
    run.scan.catLists = run.scan.prodLists = 0;
    std::fclose(tin);
    std::fclose(tout);
    return e;
  }

  struct {
    PAPI_RetrieveInfo_fn retrieve;
    PAPI_ReleaseInfo_fn release;
    PAPI_RetrieveItem_fn first;
    PAPI_RetrieveItem_fn next;
  } saved{};
  testsupport::TempDir dir;
  std::string config;
  std::string blocks;
  int db = 0;
  std::string none = "none.gif";
  PG_TemplateSet set{};
  PageRun scanRun;
  PageRun planRun;
  Product widget{"A1",
                 {{"NAME", "Widget"}, {"GRAPHIC", "my pic.gif"}, {"TILLVANECATEGORY", "Shoes"}, {"PRICE", "9.95"}}};
  Product blank{"B 2", {{"NAME", ""}, {"GRAPHIC", "NA"}, {"THUMBNAIL", "t/x y.jpg"}}};
  Product bolt{"C3", {{"NAME", "Bolt & <Nut>"}, {"TILLVANECATEGORY", "Hats"}}, false};
};

// Random templates made of the pieces that the scanner and the plans decide on, each written
// for products and categories that differ in every way the plan's steps look at, give the same
// page, result, paging and error list from the plan as from the scanner.
TEST_F(TemplatePlanTest, PagesFromAPlanAreThePagesTheScannerWrites) {
  const char* pieces[] = {"<", ">", "%", "%%", "%25", "%25%25", "5", "-", "--", "<!--", "-->", "x", "yy ",
                          "\r", "\n", "<SCRIPT>", "</SCRIPT>", "<P>", "PG_", "PRODUCT.",
                          "%%PRODUCT.NAME%%", "%25%25PRODUCT.GRAPHIC%25%25", "%%PRODUCT.THUMBNAIL%%",
                          "%%PRODUCT.PRICE%%", "%%CATEGORY.NAME%%", "%%CATEGORY.CODE%%",
                          "<A HREF=\"", "\">", "<A HREF=\"PG_PRODUCTFILE#\">", "<A HREF=\"PG_CATEGORYFILE#top\">",
                          "<!-- PAGEGEN_STORENAME -->", "<!-- PAGEGEN_STORENAME ", "<!-- PAGEGEN_CURRENCYSYMBOL -->",
                          "<!-- PAGEGEN_PRODUCTLIST_BEGIN MaxPerPage=2 -->", "<!-- PAGEGEN_PRODUCTLIST_END -->",
                          "<!-- PAGEGEN_CATEGORYLIST_BEGIN -->", "<!-- PAGEGEN_CATEGORYLIST_END -->",
                          "<IMG SRC=\"%%PRODUCT.THUMBNAIL%%\" ALT=\"%%PRODUCT.NAME%%\">"};
  std::mt19937 rng(11);
  TemplateCacheScope keep(planRun);
  const PlanCounts before = TemplatePlanCounts();
  SkuListNode* products[] = {&widget.node, &blank.node, &bolt.node, nullptr};
  const char* categories[] = {nullptr, "Shoes", "Hats"};
  const int rounds = 1500;
  for (int round = 0; round < rounds; ++round) {
    std::string text;
    for (int k = static_cast<int>(rng() % 30); k > 0; --k) text += pieces[rng() % std::size(pieces)];
    const std::string path = dir.path + "/t" + std::to_string(round) + ".html";
    testsupport::WriteText(path, text);
    const int secure = round % 2;
    for (int page = 0; page < 8; ++page) {
      SkuListNode* product = products[rng() % std::size(products)];
      const char* category = categories[rng() % std::size(categories)];
      Expansion scanned = Scan(text, Context(&scanRun, product, category, secure));
      Expansion planned = Planned(path, Context(&planRun, product, category, secure));
      ASSERT_TRUE(planned == scanned) << "template: " << text << "\npage " << page << "\nscanner: " << scanned.page
                                      << " (" << scanned.rc << ")\nplan: " << planned.page << " (" << planned.rc
                                      << ")";
      ASSERT_EQ(scanRun.scan.depth, 0);
      ASSERT_EQ(planRun.scan.depth, 0);
    }
  }
  // Most of the pages and list bodies came from plans: the comparison was not of the scanner
  // with itself.
  EXPECT_GT(TemplatePlanCounts().made - before.made, rounds / 2);
  EXPECT_GT(TemplatePlanCounts().used - before.used, rounds * 2);
}

TEST_F(TemplatePlanTest, TemplatesThatDecideFromPageToPageHaveNoPlan) {
  struct Case {
    const char* text;
    bool plan;
  };
  const Case cases[] = {
      {"<TITLE>%%PRODUCT.NAME%%</TITLE> <A HREF=\"PG_PRODUCTFILE#\">x</A> <!-- PAGEGEN_STORENAME -->", true},
      {"<IMG SRC=\"%%PRODUCT.GRAPHIC%%\"> %%CATEGORY.NAME%%", true},
      {"<!-- %%PRODUCT.NAME%% -->", false},  // the field's value becomes part of the comment
      {"<!-- PAGEGEN_PRODUCTLIST_BEGIN -->%%PRODUCT.NAME%%<!-- PAGEGEN_PRODUCTLIST_END -->", false},
      {"a <!-- PAGEGEN_PRODUCTLIST_END --> b", false},  // an end tag means something inside a list only
      {"<!-- PAGEGEN_TEXT_BEGIN -->x<!-- PAGEGEN_TEXT_END -->", false},
      // A department list on a product page is a step of the page's plan, but not of a body's.
      {"%%PRODUCT.NAME%% <!-- PAGEGEN_CATEGORYLIST_BEGIN -->[%%CATEGORY.NAME%%]<!-- PAGEGEN_CATEGORYLIST_END --> end",
       true},
      {"<!-- PAGEGEN_PRODUCTLIST_BEGIN --><!-- PAGEGEN_CATEGORYLIST_BEGIN -->%%CATEGORY.NAME%%"
       "<!-- PAGEGEN_CATEGORYLIST_END --><!-- PAGEGEN_PRODUCTLIST_END -->",
       false},
  };
  auto keep = std::make_unique<TemplateCacheScope>(planRun);
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = dir.path + "/c" + std::to_string(n++) + ".html";
    testsupport::WriteText(path, c.text);
    for (SkuListNode* product : {&widget.node, &blank.node}) {
      // Each page from the same start: a text block's first page keeps its text in a file.
      std::filesystem::remove_all(blocks);
      ASSERT_EQ(mkdir(blocks.c_str(), 0755), 0);
      Expansion planned = Planned(path, Context(&planRun, product, "Shoes", 0));
      std::filesystem::remove_all(blocks);
      ASSERT_EQ(mkdir(blocks.c_str(), 0755), 0);
      EXPECT_TRUE(planned == Scan(c.text, Context(&scanRun, product, "Shoes", 0))) << c.text;
    }
    PageContext ctx = Context(&planRun, &bolt.node, "Shoes", 0);
    EXPECT_EQ(ReadyTemplatePlan(path.c_str(), &ctx) != nullptr, c.plan) << c.text;
    // Pages made on demand never use one.
    planRun.dynamic = DYN_PAGE_REQUEST;
    EXPECT_EQ(ReadyTemplatePlan(path.c_str(), &ctx), nullptr) << c.text;
    planRun.dynamic = 0;
  }
  // The plans end with the run's templates.
  PageContext ctx = Context(&planRun, &bolt.node, "Shoes", 0);
  const std::string first = dir.path + "/c0.html";
  ASSERT_NE(ReadyTemplatePlan(first.c_str(), &ctx), nullptr);
  keep.reset();
  EXPECT_EQ(ReadyTemplatePlan(first.c_str(), &ctx), nullptr);
}

TEST_F(TemplatePlanTest, ListBodiesAreWrittenFromTheirPlans) {
  const std::string text =
      "<UL><!-- PAGEGEN_PRODUCTLIST_BEGIN MaxPerPage=5 --><LI><A HREF=\"PG_PRODUCTFILE#\">%%PRODUCT.NAME%%</A>"
      "<!-- PAGEGEN_PRODUCTLIST_END --></UL><!-- PAGEGEN_CATEGORYLIST_BEGIN -->[%%CATEGORY.NAME%%]"
      "<!-- PAGEGEN_CATEGORYLIST_END --> end";
  const std::string path = dir.path + "/list.html";
  testsupport::WriteText(path, text);
  TemplateCacheScope keep(planRun);
  const PlanCounts before = TemplatePlanCounts();
  for (int page = 0; page < 3; ++page) {
    Expansion planned = Planned(path, Context(&planRun, nullptr, nullptr, 0));
    Expansion scanned = Scan(text, Context(&scanRun, nullptr, nullptr, 0));
    EXPECT_EQ(planned.page, scanned.page);
    EXPECT_EQ(planned.rc, -18);  // Hats has no name
    EXPECT_TRUE(planned == scanned);
  }
  EXPECT_EQ(scanRun.errlist, nullptr);
  // One plan for each list's body; every expansion after the first comes from it
  // (3 products and 2 categories on each of the 3 pages).
  EXPECT_EQ(TemplatePlanCounts().made - before.made, 2);
  EXPECT_EQ(TemplatePlanCounts().used - before.used, 3 * 5 - 2);
}

// Records of one database share their attribute names: the hint finds an attribute where the
// last record had it, and only there when the names before it are the same ones.
TEST(AttrHint, FindsWhatFindProdAttrFinds) {
  char price[] = "PRICE";
  char name[] = "NAME";
  char lowerName[] = "name";
  char otherName[] = "NAME";
  char a[] = "a", b[] = "b", c[] = "c";
  ProdAttr shared1[] = {{price, a}, {name, b}, {lowerName, c}, {nullptr, nullptr}};
  ProdAttr shared2[] = {{price, c}, {name, a}, {nullptr, nullptr}};
  ProdAttr ownNames[] = {{otherName, c}, {price, b}, {nullptr, nullptr}};  // NAME first, by another pointer
  ProdAttr shorter[] = {{price, b}, {nullptr, nullptr}};
  ProdAttr lowerFirst[] = {{lowerName, a}, {name, b}, {nullptr, nullptr}};
  char color[] = "COLOR";
  ProdAttr samePrefix[] = {{price, a}, {color, b}, {nullptr, nullptr}};  // another name where NAME was
  const char* wanted[] = {"NAME", "name", "PRICE", "COLOR"};
  AttrHint hints[4];
  AttrHint shared;  // one hint asked for each name in turn
  for (ProdAttr* record : {shared1, shared2, ownNames, shared1, shorter, shared2, lowerFirst, shared1, samePrefix, shared2}) {
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(FindProdAttrHinted(record, wanted[k], &hints[k]), FindProdAttr(record, wanted[k])) << wanted[k];
      EXPECT_EQ(FindProdAttrHinted(record, wanted[k], &shared), FindProdAttr(record, wanted[k])) << wanted[k];
    }
  }
  // A hint per attribute, as each field of a plan has: the second record is answered from it.
  AttrHint nameHint;
  FindProdAttrHinted(shared1, "NAME", &nameHint);
  EXPECT_TRUE(nameHint.found);
  EXPECT_EQ(FindProdAttrHinted(shared2, "name", &nameHint), &shared2[1]);
  EXPECT_EQ(FindProdAttrHinted(ownNames, "NAME", &nameHint), &ownNames[0]);
  EXPECT_EQ(FindProdAttrHinted(shorter, "NAME", &nameHint), nullptr);
  EXPECT_FALSE(nameHint.found);
}

}  // namespace
