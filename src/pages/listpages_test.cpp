// List pages as the page writer makes them with the scanner's list handlers: paged product
// lists, category lists and the category pages they write through the page seam.
#include "engine/lists.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/paths.h"
#include "engine/pagerun.h"
#include "engine/tagtest_support.h"
#include "pages/pagewriter.h"
#include "product/dbaccess.h"
#include "product/skulist.h"
#include "templateset/pgtpltset.h"

namespace fs = std::filesystem;

namespace {

// A fake category database: one record per entry, keyed by TILLVANECATEGORY;
// a field that an entry lacks reads as "NA", as the built-in reader answers.
struct FakeCategory {
  const char* name;  ///< null: the record has no TILLVANECATEGORY
  std::map<std::string, std::string> fields;
};
// The whole fake database. The cookie of the walk is an index into it, and the fakes read it
// directly and ignore the handle they are passed, so setting ctx_.catdb to its address serves only
// as a non-null handle.
std::vector<FakeCategory> gCategories;
// Counts the records handed back through FakeRelease; null ones are not counted. SetUp resets it,
// so a test can compare it with the records it expects to have been fetched.
int gReleased = 0;

// Builds an attribute array on the heap. The extra element that calloc zeroes is the terminator
// with a null name, so an empty attrs still gives a valid, empty record. Names and values are
// copied with strdup, so the record does not depend on gCategories; it is given up through
// FakeRelease.
ProdAttr* NewRecord(const std::vector<std::pair<std::string, std::string>>& attrs) {
  auto* rec = static_cast<ProdAttr*>(std::calloc(attrs.size() + 1, sizeof(ProdAttr)));
  for (size_t i = 0; i < attrs.size(); ++i)
    rec[i] = {strdup(attrs[i].first.c_str()), strdup(attrs[i].second.c_str())};
  return rec;
}

// Serves both walk functions. An index outside gCategories ends the walk with null and leaves the
// cookie as it was, so asking again after the end gives null again. The cookie moves only when a
// record is returned.
ProdAttr* CategoryAt(int32_t index, int32_t* cookie) {
  if (index < 0 || index >= static_cast<int32_t>(gCategories.size())) return nullptr;
  *cookie = index;
  const FakeCategory& c = gCategories[index];
  std::vector<std::pair<std::string, std::string>> attrs;
  if (c.name) attrs.push_back({"TILLVANECATEGORY", c.name});
  // The fields come in the map's order, sorted by name, not in the order a test lists them.
  for (const auto& f : c.fields) attrs.push_back(f);
  return NewRecord(attrs);
}

ProdAttr* FakeFirst(void*, const char*, intptr_t, const char*, const char*, const char*, const char*,
                    int32_t* cookie, const char**, void*, void*) {
  return CategoryAt(0, cookie);
}
// The cookie holds the index of the record given last, so the next one is at cookie + 1: after the
// record at 0 it asks for 1, and with three categories index 3 ends the walk.
ProdAttr* FakeNext(void*, const char*, intptr_t, const char*, const char*, const char*, const char*,
                   int32_t* cookie, const char**, void*, void*) {
  return CategoryAt(*cookie + 1, cookie);
}
// Looks a category up by exact, case-sensitive name; the first match wins and an unknown id gives
// null. The record holds just the requested names, in their order. TILLVANECATEGORY itself would
// read as "NA" here unless a test puts it among the fields, since the name is kept apart from
// them. A null names list gives an empty record.
ProdAttr* FakeRetrieve(void*, const char*, const char* id, intptr_t, const char*, const char*, const char*,
                       const char*, const char** names, void*, void*) {
  for (const FakeCategory& c : gCategories) {
    if (!c.name || std::strcmp(c.name, id) != 0) continue;
    std::vector<std::pair<std::string, std::string>> attrs;
    for (; names && *names; ++names) {
      auto f = c.fields.find(*names);
      attrs.push_back({*names, f == c.fields.end() ? "NA" : f->second});
    }
    return NewRecord(attrs);
  }
  return nullptr;
}
intptr_t FakeRelease(void*, const char*, const char*, ProdAttr* rec, void*, void*) {
  if (rec) ++gReleased;
  FreeProdRecord(rec);
  return 0;
}

// A SKU list of products P1..Pn built in the test; the records live in the fixture.
struct Products {
  // The nodes point into these vectors and own nothing, so a Products must outlive each use of its
  // list. A copy would not do: its nodes would still point into the object it was copied from.
  std::vector<std::vector<ProdAttr>> records;
  std::vector<std::string> texts;
  std::vector<SkuListNode> nodes;
  /// category(i) gives the category of product i (1-based); null leaves the attribute out.
  template <typename Category>
  Products(int count, Category category) {
    // Room is reserved before the first push because records and nodes keep pointers to the
    // characters. A short string such as "P1" usually stores them inside the string object, so a
    // reallocation of the vector would leave those pointers dangling.
    texts.reserve(count * 2);
    records.resize(count);
    // Sized up front for the same reason: each node takes the address of the one after it, before
    // that one is filled in.
    nodes.resize(count);
    for (int i = 1; i <= count; ++i) {
      texts.push_back("P" + std::to_string(i));
      std::vector<ProdAttr>& rec = records[i - 1];
      rec.push_back({const_cast<char*>("SKU"), texts.back().data()});
      // The category text is not copied, so the callback has to return text that outlives the
      // list, such as a literal.
      if (const char* c = category(i))
        rec.push_back({const_cast<char*>("TillvaneCategory"), const_cast<char*>(c)});
      rec.push_back({nullptr, nullptr});
      // rec.data() is taken only after the last push_back, since growth moves the array. With
      // count 3, i = 1 links nodes[0] to nodes[1], i = 2 links nodes[1] to nodes[2], and i = 3
      // ends the list with null.
      nodes[i - 1] = {texts.back().data(), nullptr, rec.data(), i < count ? &nodes[i] : nullptr};
    }
  }
  SkuListNode* head() { return nodes.empty() ? nullptr : &nodes[0]; }
};

// Runs the real page writer on templates in a temporary directory, with the four global database
// functions replaced by the fakes above. As those pointers are global, TearDown has to put them
// back, or later tests in the same program would read the fake categories. Tests steer a run
// through ctx_, set_ and run_, then compare the return code and the files below outDir_.
class Lists : public ::testing::Test {
 protected:
  void SetUp() override {
    // Category lists write their category pages through this pointer, so the tests get real files
    // from them.
    ctx_.writePage = GenerateHtmlPage;
    dir_ = tmp_.path;
    cfg_ = dir_ + "/shop.cfg";
    tagtest::WriteFile(cfg_, "CGIBinDirectory\t/cgi-bin\nPageGenProg\t/usr/local/bin/leafpress\n");
    // Must come before the four assignments that follow, otherwise the fakes would be saved and
    // restored as the originals. The values go by position into the members of saved_: first,
    // next, retrieve, release.
    saved_ = {pdbRetrieveFirstItem, pdbRetrieveNextItem, pdbRetrieve, pdbRelease};
    pdbRetrieveFirstItem = FakeFirst;
    pdbRetrieveNextItem = FakeNext;
    pdbRetrieve = FakeRetrieve;
    pdbRelease = FakeRelease;
    gCategories.clear();
    gReleased = 0;
    ctx_.configPath = cfg_.c_str();
    ctx_.storePath = "/store/";
    ctx_.tpltSet = &set_;
    // The trailing slash matters: Generate and Page append the file name directly. The directory
    // is not made here, which is why PageFiles allows for its absence.
    outDir_ = dir_ + "/out/";
    ctx_.outDir = outDir_.c_str();
  }
  void TearDown() override {
    pdbRetrieveFirstItem = saved_.first;
    pdbRetrieveNextItem = saved_.next;
    pdbRetrieve = saved_.retrieve;
    pdbRelease = saved_.release;
    // run_ is shared by all Generate calls of a test, so its lists are released once, at the end.
    FreeFileList(&run_.errlist);
    FreeFileList(&run_.dellist);
  }

  // Writes the template and generates out/<name> from it with the fixture's context.
  int Generate(const std::string& tmpl, const std::string& name = "list.html") {
    std::string path = dir_ + "/t.html";
    tagtest::WriteFile(path, tmpl);
    return GenerateHtmlPage(path.c_str(), (outDir_ + name).c_str(), &ctx_);
  }
  // Gives "<missing>" for a file that is not there, which lets a test check that a page was not
  // written.
  std::string Page(const std::string& name) { return tagtest::ReadFile(outDir_ + name); }
  // Names are sorted because a directory is iterated in no particular order. That is also why
  // list.html comes before list1.html in the expected lists: '.' sorts before the digits. Any
  // stray file in the directory shows up here too.
  std::vector<std::string> PageFiles() {
    std::vector<std::string> names;
    if (fs::exists(outDir_))
      for (const auto& e : fs::directory_iterator(outDir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Paging link text written for a page output named `name`.
  std::string Link(bool next, int page, const char* image, const char* category, int perPage,
                   const char* name = "name.html", const char* storePath = "/store/") {
    std::string path = dir_ + "/link.txt";
    // Only the stream and the output name are set, the rest stays zero. The name is what the file
    // links are derived from; nothing is opened under it.
    PageStream out{};
    out.fp = std::fopen(path.c_str(), "w");
    out.name = const_cast<char*>(name);
    if (next)
      CreateNext(run_, &out, page, image, storePath, cfg_.c_str(), category, perPage);
    else
      CreatePrevious(run_, &out, page, image, storePath, cfg_.c_str(), category, perPage);
    // Closing flushes the buffered text, so it must happen before the file is read back.
    std::fclose(out.fp);
    return tagtest::ReadFile(path);
  }

  // The order of the members matters, since SetUp fills them by position.
  struct {
    PAPI_RetrieveItem_fn first, next;
    PAPI_RetrieveInfo_fn retrieve;
    PAPI_ReleaseInfo_fn release;
  } saved_;
  tagtest::TempDir tmp_;
  std::string dir_, cfg_, outDir_;
  // All zero, so prodsPerPage is 0 and the template's own MaxPerPage decides, until a test sets a
  // value.
  PG_TemplateSet set_{};
  // Declared before ctx_, which is built from it. Tests set run_.dynamic and the first index here
  // and expect pages generated through ctx_ to follow.
  PageRun run_;
  PageContext ctx_{run_};
};

// The expected body for products from..to, both included: Skus(1, 3) is "[P1][P2][P3]".
std::string Skus(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "[P" + std::to_string(i) + "]";
  return s;
}

const char* const kProductList =
    "<html><!-- PAGEGEN_PRODUCTLIST_BEGIN MaxPerPage=10 -->[%%PRODUCT.SKU%%]<!-- PAGEGEN_PRODUCTLIST_END -->"
    "</html>\n";

TEST_F(Lists, DynamicProdListHref) {
  char buf[512];
  DynamicProdListHref(buf, sizeof buf, cfg_.c_str(), "Red Shoes", 0);
  // Only the last part of PageGenProg (leafpress) and of the configuration path (shop.cfg) appears
  // in the URL, behind the CGIBinDirectory. Arguments are joined by '+', so the space in the
  // category has to be written as %20.
  EXPECT_STREQ(buf, "USERPROG#/cgi-bin/leafpress?-c+shop.cfg+-C+Red%20Shoes+-f+0");
  DynamicProdListHref(buf, sizeof buf, cfg_.c_str(), nullptr, -5);
  // Without a category the -C argument is left out altogether, and the negative index -5 is raised
  // to 0.
  EXPECT_STREQ(buf, "USERPROG#/cgi-bin/leafpress?-c+shop.cfg+-f+0");
  // A filter that trimming left empty is still a category.
  DynamicProdListHref(buf, sizeof buf, cfg_.c_str(), "", 7);
  EXPECT_STREQ(buf, "USERPROG#/cgi-bin/leafpress?-c+shop.cfg+-C++-f+7");

  // The destination's size bounds the URL, whatever the category's length.
  std::string longCategory(5000, 'x');
  char small[16];
  std::memset(small, '#', sizeof small);
  // A size of 10 leaves room for nine characters and the terminating NUL, exactly "USERPROG#". The
  // buffer is larger and filled with '#', so small[10], the first byte past the given size, shows
  // any overrun.
  DynamicProdListHref(small, 10, cfg_.c_str(), longCategory.c_str(), 20);
  EXPECT_STREQ(small, "USERPROG#");
  EXPECT_EQ(small[10], '#');
  // No result to compare: the call only has to return when there is no destination.
  DynamicProdListHref(nullptr, 10, cfg_.c_str(), "x", 0);
}

TEST_F(Lists, PagingLinksToPageFiles) {
  // Pages count from 0, and page 0 carries no number in its file name. So the link back from page
  // 1 goes to name.html, not name0.html, and page 0 has no link back at all.
  struct Case {
    int page;
    const char* previous;
    const char* next;
  } cases[] = {
      {0, "", "<A HREF=\"/store/name1.html\">&gt;&gt;</A>"},
      {1, "<A HREF=\"/store/name.html\">&lt;&lt;</A>", "<A HREF=\"/store/name2.html\">&gt;&gt;</A>"},
      {2, "<A HREF=\"/store/name1.html\">&lt;&lt;</A>", "<A HREF=\"/store/name3.html\">&gt;&gt;</A>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Link(false, c.page, nullptr, nullptr, 10), c.previous) << c.page;
    EXPECT_EQ(Link(true, c.page, nullptr, nullptr, 10), c.next) << c.page;
  }
  // A relative store path is left out; a name without '.' carries no number.
  EXPECT_EQ(Link(true, 0, nullptr, nullptr, 10, "name.html", "store/"),
            "<A HREF=\"name1.html\">&gt;&gt;</A>");
  EXPECT_EQ(Link(true, 3, nullptr, nullptr, 10, "list"), "<A HREF=\"/store/list\">&gt;&gt;</A>");
}

TEST_F(Lists, PagingLinksOnDemand) {
  run_.dynamic = DYN_LIST_PAGES;
  // On demand, the links are worked out from this first product index, not from the page number:
  // with 10 per page, 10 - 10 = 0 and 10 + 10 = 20. Hence a link back is written although the page
  // passed is 0.
  std::strcpy(run_.szFirstSkuIdx, "10");
  const std::string base = "<A HREF=\"USERPROG#/cgi-bin/leafpress?-c+shop.cfg+-C+Red%20Shoes";
  EXPECT_EQ(Link(false, 0, nullptr, "Red Shoes", 10), base + "+-f+0\">&lt;&lt;</A>");
  EXPECT_EQ(Link(true, 0, nullptr, "Red Shoes", 10), base + "+-f+20\">&gt;&gt;</A>");
  // 5 - 10 would be negative; the link back starts at 0 instead.
  std::strcpy(run_.szFirstSkuIdx, "5");
  EXPECT_EQ(Link(false, 0, nullptr, "Red Shoes", 10), base + "+-f+0\">&lt;&lt;</A>");
}

TEST_F(Lists, PagingImagesRewrittenIntoStorePaths) {
  EXPECT_EQ(Link(true, 0, "next.gif", nullptr, 10),
            "<A HREF=\"/store/name1.html\"><IMG SRC=\"/store/next.gif\" BORDER=0></A>");
  EXPECT_EQ(Link(false, 1, "prev.gif", nullptr, 10),
            "<A HREF=\"/store/name.html\"><IMG SRC=\"/store/prev.gif\" BORDER=0></A>");
  // An image name longer than a tag stays inside the buffers; the link is still closed.
  std::string longImage(3000, 'i');
  std::string link = Link(true, 0, longImage.c_str(), nullptr, 10);
  // Searching backwards from position 0 can match only at the very start, so this checks the
  // prefix. What becomes of the overlong image name in between is left open.
  EXPECT_EQ(link.rfind("<A HREF=\"/store/name1.html\"><IMG SRC=\"", 0), 0u);
  EXPECT_EQ(link.substr(link.size() - 4), "</A>");
}

TEST_F(Lists, PagingImagesTakeTheirAltTextFromTheStoreConfiguration) {
  // Replaces the whole configuration, including the CGI entries from SetUp, which links to page
  // files do not need.
  tagtest::WriteFile(cfg_,
                     "PageGenNextImageAlt\tNext page\nPageGenPrevImageAlt\tBack to \"page\" <1> & co\n");
  EXPECT_EQ(Link(true, 0, "next.gif", nullptr, 10),
            "<A HREF=\"/store/name1.html\"><IMG SRC=\"/store/next.gif\" BORDER=0 ALT=\"Next page\"></A>");
  EXPECT_EQ(Link(false, 1, "prev.gif", nullptr, 10),
            "<A HREF=\"/store/name.html\"><IMG SRC=\"/store/prev.gif\" BORDER=0 "
            "ALT=\"Back to &quot;page&quot; &lt;1&gt; &amp; co\"></A>");
  // The text arrows carry no picture and so no alternative text.
  EXPECT_EQ(Link(true, 0, nullptr, nullptr, 10), "<A HREF=\"/store/name1.html\">&gt;&gt;</A>");
}

TEST_F(Lists, ProductListPagedOverFiles) {
  // 25 products at 10 per page make three files, with 10, 10 and 5 products. The first has only a
  // link forward, the last only a link back.
  Products products(25, [](int) { return nullptr; });
  ctx_.skuList = products.head();
  ASSERT_EQ(Generate(kProductList), 0);
  EXPECT_EQ(PageFiles(), (std::vector<std::string>{"list.html", "list1.html", "list2.html"}));
  EXPECT_EQ(Page("list.html"),
            "<html>" + Skus(1, 10) + "<A HREF=\"/store/list1.html\">&gt;&gt;</A></html>\n");
  EXPECT_EQ(Page("list1.html"), "<html>" + Skus(11, 20) +
                                    "<A HREF=\"/store/list.html\">&lt;&lt;</A>"
                                    "<A HREF=\"/store/list2.html\">&gt;&gt;</A></html>\n");
  EXPECT_EQ(Page("list2.html"),
            "<html>" + Skus(21, 25) + "<A HREF=\"/store/list1.html\">&lt;&lt;</A></html>\n");
  EXPECT_EQ(run_.scan.prodLists, 0);
}

TEST_F(Lists, ProductListSizes) {
  struct Case {
    int products;
    const char* tmpl;
    int perSet;
    std::vector<std::string> files;
    std::string firstPage;
  } cases[] = {
      // Exactly one page: no links.
      {10, kProductList, 0, {"list.html"}, "<html>" + Skus(1, 10) + "</html>\n"},
      // MaxPerPage=0 puts every product on one page.
      {25,
       "<html><!-- PAGEGEN_PRODUCTLIST_BEGIN MaxPerPage=0 -->[%%PRODUCT.SKU%%]<!-- PAGEGEN_PRODUCTLIST_END "
       "-->"
       "</html>\n",
       0,
       {"list.html"},
       "<html>" + Skus(1, 25) + "</html>\n"},
      // The template set's products per page win over the attribute.
      {7,
       kProductList,
       5,
       {"list.html", "list1.html"},
       "<html>" + Skus(1, 5) + "<A HREF=\"/store/list1.html\">&gt;&gt;</A></html>\n"},
  };
  for (const Case& c : cases) {
    // Files of the case before would otherwise be counted by PageFiles.
    fs::remove_all(outDir_);
    Products products(c.products, [](int) { return nullptr; });
    // Set anew in each round, as the previous list went away with its Products.
    ctx_.skuList = products.head();
    // set_ is reached through ctx_.tpltSet. In the last case 5 replaces the template's 10, so 7
    // products give two files, of 5 and 2.
    set_.prodsPerPage = c.perSet;
    EXPECT_EQ(Generate(c.tmpl), 0) << c.products;
    EXPECT_EQ(PageFiles(), c.files) << c.products;
    EXPECT_EQ(Page("list.html"), c.firstPage) << c.products;
    EXPECT_EQ(run_.scan.prodLists, 0);
  }
}

TEST_F(Lists, MaxPerPageAttributeValues) {
  // Ten products each time. At 4 per page they fill 4 + 4 + 2, three pages. The unquoted -5 gives
  // two pages, as 5 per page would, while the quoted one keeps everything on one page, as does a
  // missing attribute. The attribute's name matches in any case.
  struct Case {
    const char* attr;
    int pages;
  } cases[] = {{"MaxPerPage=4", 3}, {"MAXPERPAGE=-5", 2}, {"MaxPerPage=\"-5\"", 1}, {"", 1}};
  for (const Case& c : cases) {
    fs::remove_all(outDir_);
    Products products(10, [](int) { return nullptr; });
    ctx_.skuList = products.head();
    std::string tmpl = std::string("<!-- PAGEGEN_PRODUCTLIST_BEGIN ") + c.attr +
                       " -->%%PRODUCT.SKU%%<!-- PAGEGEN_PRODUCTLIST_END -->";
    EXPECT_EQ(Generate(tmpl), 0) << c.attr;
    EXPECT_EQ(PageFiles().size(), static_cast<size_t>(c.pages)) << c.attr;
  }
}

TEST_F(Lists, CategoryFilter) {
  Products products(6, [](int i) { return i % 2 ? "Shoes" : "Hats"; });
  ctx_.skuList = products.head();
  // Matches "Shoes" although the case differs and blanks trail: the filter is trimmed and compared
  // without regard to case. The odd products are the shoes.
  ctx_.category = "shoes \t";
  ASSERT_EQ(Generate(kProductList), 0);
  EXPECT_EQ(Page("list.html"), "<html>[P1][P3][P5]</html>\n");

  // Nothing of the category: no body, the page continues.
  ctx_.category = "Boots";
  ASSERT_EQ(Generate(kProductList), 0);
  EXPECT_EQ(Page("list.html"), "<html></html>\n");

  // A product without a category while filtering ends the list.
  Products broken(3, [](int i) { return i == 2 ? nullptr : "Shoes"; });
  ctx_.skuList = broken.head();
  ctx_.category = "Shoes";
  EXPECT_EQ(Generate(kProductList), -11);
}

TEST_F(Lists, OnDemandListPageHasNeighbourLinks) {
  run_.dynamic = DYN_LIST_PAGES;
  std::strcpy(run_.szFirstSkuIdx, "10");
  // The SKU list of an on-demand page starts at the first index: products 11..21.
  Products products(11, [](int) { return "Red Shoes"; });
  // The eleventh product, P11, is not placed on the page. With ten per page when no attribute is
  // given, it is the one left over, and the link forward to index 20 is expected along with the
  // link back to 0.
  ctx_.skuList = products.head();
  ctx_.category = "Red Shoes";
  ASSERT_EQ(Generate("<!-- PAGEGEN_PRODUCTLIST_BEGIN -->%%PRODUCT.SKU%%,<!-- PAGEGEN_PRODUCTLIST_END -->"),
            0);
  const std::string base = "<A HREF=\"USERPROG#/cgi-bin/leafpress?-c+shop.cfg+-C+Red%20Shoes";
  EXPECT_EQ(PageFiles(), std::vector<std::string>{"list.html"});
  EXPECT_EQ(Page("list.html"), "P1,P2,P3,P4,P5,P6,P7,P8,P9,P10," + base + "+-f+0\">&lt;&lt;</A>" + base +
                                   "+-f+20\">&gt;&gt;</A>");
}

const char* const kCategoryBody =
    "<!-- PAGEGEN_CATEGORYLIST_BEGIN -->(%%CATEGORY.TITLE%%)<!-- PAGEGEN_CATEGORYLIST_END -->";

TEST_F(Lists, CategoryListExpandsPerRecordAndWritesCategoryPages) {
  gCategories = {
      {"Shoes", {{"TITLE", "Fine shoes"}}}, {"Red Hats", {{"TITLE", "Hats"}}}, {"Socks", {{"TITLE", "S"}}}};
  ctx_.catdb = &gCategories;
  std::string catTemplate = dir_ + "/cat.html";
  tagtest::WriteFile(catTemplate, "Page of %%CATEGORY.TITLE%%\n");
  auto withTemplate = [&](const std::string& path) {
    return "<p><!-- PAGEGEN_CATEGORYLIST_BEGIN CategoryTemplate=\"" + path +
           "\" -->(%%CATEGORY.TITLE%%)<!-- PAGEGEN_CATEGORYLIST_END --></p>";
  };
  const std::string home = "<p>(Fine shoes)(Hats)(S)</p>";
  std::vector<std::string> catPages;
  // The expected file names come from the same function with the "c-" prefix and ".html" suffix,
  // so the test does not spell out how a name such as "Red Hats" is made safe.
  for (const FakeCategory& c : gCategories) {
    char safe[256];
    GetSafeFileName(c.name, safe, sizeof safe, "c-", ".html");
    catPages.push_back(safe);
  }

  // Three records are fetched per category: one by the walk, one for TITLE in the list body and
  // one for TITLE on the category page. Three categories make the 9 releases checked below.
  ASSERT_EQ(Generate(withTemplate(catTemplate), "home.html"), 0);
  EXPECT_EQ(Page("home.html"), home);
  EXPECT_EQ(run_.scan.catLists, 0);
  EXPECT_STREQ(run_.szTemplateFile, catTemplate.c_str());
  // Every record of the walk and of the field look-ups (body and category pages) went back.
  EXPECT_EQ(gReleased, 9);
  const char* titles[] = {"Fine shoes", "Hats", "S"};
  for (size_t i = 0; i < catPages.size(); ++i)
    EXPECT_EQ(Page(catPages[i]), std::string("Page of ") + titles[i] + "\n") << catPages[i];
  // With category pages written as files the configuration must stay untouched; the on-demand run
  // at the end of this test expects the entry.
  EXPECT_EQ(tagtest::ReadFile(cfg_).find("PageGenShopHomeListTplt"), std::string::npos);

  // A template path that names no file is ignored; the list is still expanded.
  fs::remove_all(outDir_);
  ASSERT_EQ(Generate(withTemplate(dir_ + "/none.html"), "home.html"), 0);
  EXPECT_EQ(PageFiles(), std::vector<std::string>{"home.html"});
  EXPECT_EQ(Page("home.html"), home);

  // List pages served on demand: no category page files, the store configuration names the template.
  fs::remove_all(outDir_);
  run_.dynamic = DYN_LIST_PAGES;
  ASSERT_EQ(Generate(withTemplate(catTemplate), "home.html"), 0);
  EXPECT_EQ(PageFiles(), std::vector<std::string>{"home.html"});
  EXPECT_EQ(Page("home.html"), home);
  EXPECT_NE(tagtest::ReadFile(cfg_).find("PageGenShopHomeListTplt\t" + catTemplate), std::string::npos);
}

// In a category list inside another's body, each category's links and page name that category:
// a body's name for its category is not carried to the pages of an inner list.
TEST_F(Lists, NestedCategoryListsLinkEachCategoryToItsOwnPage) {
  gCategories = {{"Shoes", {{"TITLE", "Fine shoes"}}}, {"Hats", {{"TITLE", "Hats"}}}};
  ctx_.catdb = &gCategories;
  std::string catTemplate = dir_ + "/cat.html";
  tagtest::WriteFile(catTemplate, "<A HREF=\"PG_CATEGORYFILE#\">%%CATEGORY.TITLE%%</A>");
  const std::string link = "<A HREF=\"PG_CATEGORYFILE#\">";
  // Only the inner list names a template, so the category pages come from it. The outer body has a
  // link before the inner list, which sets a category file that the inner entries must not pick
  // up.
  ASSERT_EQ(Generate("<!-- PAGEGEN_CATEGORYLIST_BEGIN -->[" + link + "o</A><!-- PAGEGEN_CATEGORYLIST_BEGIN "
                     "CategoryTemplate=\"" + catTemplate + "\" -->(" + link +
                     "i</A>)<!-- PAGEGEN_CATEGORYLIST_END -->]<!-- PAGEGEN_CATEGORYLIST_END -->",
                     "home.html"),
            0);
  // The whole inner list is expanded once per outer category and must read the same both times,
  // whichever category the outer body is at.
  const std::string inner =
      "(<A HREF=\"/store/c-Shoes.html\">i</A>)(<A HREF=\"/store/c-Hats.html\">i</A>)";
  EXPECT_EQ(Page("home.html"), "[<A HREF=\"/store/c-Shoes.html\">o</A>" + inner +
                                   "][<A HREF=\"/store/c-Hats.html\">o</A>" + inner + "]");
  EXPECT_EQ(Page("c-Shoes.html"), "<A HREF=\"/store/c-Shoes.html\">Fine shoes</A>");
  EXPECT_EQ(Page("c-Hats.html"), "<A HREF=\"/store/c-Hats.html\">Hats</A>");
  EXPECT_EQ(run_.scan.catLists, 0);
}

TEST_F(Lists, ProductListInsideCategoryList) {
  gCategories = {
      {"Shoes", {{"TITLE", "Fine shoes"}}}, {"Hats", {{"TITLE", "Hats"}}}, {"Socks", {{"TITLE", "S"}}}};
  ctx_.catdb = &gCategories;
  // Hats are P1, P2, P4 and P5, the last two spelled "HATS", which must match all the same. No
  // product is in Socks, so its item stays empty while the list goes on.
  Products products(5, [](int i) { return i <= 2 ? "Hats" : i == 3 ? "Shoes" : "HATS"; });
  ctx_.skuList = products.head();
  // ctx_.category is not set: the inner product list is filtered by the category of the record
  // being expanded around it.
  ASSERT_EQ(Generate("<ul><!-- PAGEGEN_CATEGORYLIST_BEGIN --><li>%%CATEGORY.TITLE%%:"
                     "<!-- PAGEGEN_PRODUCTLIST_BEGIN --> %%PRODUCT.SKU%%<!-- PAGEGEN_PRODUCTLIST_END --></li>"
                     "<!-- PAGEGEN_CATEGORYLIST_END --></ul>",
                     "home.html"),
            0);
  EXPECT_EQ(Page("home.html"), "<ul><li>Fine shoes: P3</li><li>Hats: P1 P2 P4 P5</li><li>S:</li></ul>");
  EXPECT_EQ(run_.scan.catLists, 0);
  EXPECT_EQ(run_.scan.prodLists, 0);
}

TEST_F(Lists, CategoryListWithoutRecords) {
  ctx_.catdb = &gCategories;
  // gCategories is empty after SetUp, so the first fetch already gives null. That fails the page
  // with -11, unlike the case below, where a record exists but has no category and the result is
  // 0.
  EXPECT_EQ(Generate(std::string("a") + kCategoryBody + "b", "home.html"), -11);
  EXPECT_EQ(Page("home.html"), "<missing>");  // a failed page never replaces its file

  // Records without a category are passed over; the page goes on after the block.
  gCategories = {{nullptr, {{"TITLE", "x"}}}};
  EXPECT_EQ(Generate(std::string("a") + kCategoryBody + "b", "home.html"), 0);
  EXPECT_EQ(Page("home.html"), "ab");
  EXPECT_EQ(run_.scan.catLists, 0);
}

TEST_F(Lists, MissingCategoryFieldDoesNotTruncateThePage) {
  gCategories = {{"Shoes", {{"TITLE", "Fine shoes"}}}, {"Hats", {}}, {"Socks", {{"TITLE", "S"}}}};
  ctx_.catdb = &gCategories;
  // Hats has no TITLE, so the fake answers "NA". The page reports -18 but is written in full, so a
  // non-zero result does not by itself mean that the file is absent.
  EXPECT_EQ(Generate(std::string("<p>") + kCategoryBody + "</p>", "home.html"), -18);
  EXPECT_EQ(Page("home.html"), "<p>(Fine shoes)(NA)(S)</p>");

  // Nor does it stop the category pages that follow the one without the field.
  std::string catTemplate = dir_ + "/cat.html";
  tagtest::WriteFile(catTemplate, "Page of %%CATEGORY.TITLE%%");
  EXPECT_EQ(Generate("<!-- PAGEGEN_CATEGORYLIST_BEGIN CategoryTemplate=\"" + catTemplate +
                         "\" -->(%%CATEGORY.TITLE%%)<!-- PAGEGEN_CATEGORYLIST_END -->end",
                     "home.html"),
            -18);
  EXPECT_EQ(Page("home.html"), "(Fine shoes)(NA)(S)end");
  EXPECT_EQ(Page("c-Hats.html"), "Page of NA");
  EXPECT_EQ(Page("c-Socks.html"), "Page of S");

  // The same in a product list body: every product is placed and the page is complete.
  gCategories = {{"Hats", {}}};
  // A filter set on the context, with no category list around the products; %%CATEGORY.TITLE%% is
  // then looked up for Hats. The field is missing for each of the three products, and none of them
  // may end the list early.
  ctx_.category = "Hats";
  Products hats(3, [](int) { return "Hats"; });
  ctx_.skuList = hats.head();
  EXPECT_EQ(Generate("<!-- PAGEGEN_PRODUCTLIST_BEGIN -->%%PRODUCT.SKU%%=%%CATEGORY.TITLE%%,"
                     "<!-- PAGEGEN_PRODUCTLIST_END -->end",
                     "home.html"),
            -18);
  EXPECT_EQ(Page("home.html"), "P1=NA,P2=NA,P3=NA,end");
}

}  // namespace
