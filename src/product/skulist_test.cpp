/*
 * Runs the SKU list functions against small product databases written to temporary files and
 * compares lists, records, error entries and verbose output as text. A fixture starts the built-in
 * reader and an in-memory template set for each test, and clears the process-wide state
 * afterwards. The lists read as needed are checked by building the same list in full first and
 * then walking the other through NextSkuNode. The tests with an index follow the same pattern: the
 * walk without an index gives the expected text for the walk made once the index exists.
 */
#include "product/skulist.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "product/dbaccess.h"
#include "product/listindex.h"
#include "product/testdb.h"
#include "templateset/pgtpltset.h"
#include "util/filelistnode.h"
#include "util/vprint.h"

namespace {

/// A template set built in memory: product pages by display name, an
/// optional default product page, and MaxProdPerPage.
struct TestTemplateSet {
  // Points into text and nodes below, so it is usable only as long as this struct lives.
  PG_TemplateSet set{};
  // Deques, because adding at the end leaves existing elements where they are. In a vector, growth
  // would move the nodes, and the characters of short strings with them, and leave the pointers in
  // set dangling.
  std::deque<std::string> text;
  std::deque<PG_TpltNode> nodes;

  char* Keep(const char* s) { return text.emplace_back(s).data(); }
  PG_TpltNode* Node(const char* display, const char* file) {
    PG_TpltNode& n = nodes.emplace_back();
    n = PG_TpltNode{Keep(display), Keep(file), Keep("out.html"), 0, nullptr};
    return &n;
  }
  void AddProductPage(const char* display, const char* file) {
    // Follows the address of each link, so an empty list and a filled one are appended to the same
    // way and the pages keep the order in which they were added.
    PG_TpltNode** link = &set.productPages;
    while (*link != nullptr) link = &(*link)->next;
    *link = Node(display, file);
  }
  void SetDefault(const char* file) { set.defaultProductPage = Node("Default", file); }
};

// P1, P4 and P5 name a known page, P2 names one the template set does not have and so gets the
// default page, and P3 names a page whose file is empty, which makes it an error entry. Shoes is
// spelled three ways to exercise the category comparison. Most expected lists below follow from
// these rows.
const char kProducts[] =
    "SKU\tNAME\tTILLVANETEMPLATE\tTILLVANECATEGORY\n"
    "P1\tOne\tShirt\tShoes\n"
    "P2\tTwo\tUnknown\tHats\n"
    "P3\tThree\tBlank\tshoes\n"
    "P4\tFour\tShirt\tSHOES\n"
    "P5\tFive\tShirt\tHats\n";

/// "P1=shirt.html,P2=default.html" for a list.
std::string ListText(const SkuListNode* list) {
  std::string out;
  // Follows next directly and reads nothing from the database, so for a list read as needed it
  // shows the nodes linked so far.
  for (; list != nullptr; list = list->next) {
    if (!out.empty()) out += ',';
    out += list->sku != nullptr ? list->sku : "(null)";
    out += '=';
    out += list->templateFile != nullptr ? list->templateFile : "(none)";
  }
  return out;
}

// Gives each entry as name:code; in list order, for example "P3:-15;", and an empty string for an
// empty list.
std::string ErrlistText(FileListNode* errlist) {
  std::string out;
  for (FileListNode* n = errlist; n != nullptr; n = n->next)
    out += std::string(n->name) + ":" + std::to_string(n->code) + ";";
  return out;
}

// The reader, the verbose flag and szDefaultProdPageTmplt belong to the process, not to the
// fixture, so they are reset around each test to keep one test's settings from showing in the
// next.
class SkuList : public testing::Test {
 protected:
  void SetUp() override {
    // Ends whatever reader is still active before the built-in one is chosen with an empty name.
    ShutdownProdAPI();
    ASSERT_EQ(InitProdAPI(""), 1);
    szDefaultProdPageTmplt[0] = '\0';
    FreeFileList(&errlist);
    tpl.AddProductPage("Shirt", "shirt.html");
    tpl.AddProductPage("Blank", "");
    tpl.SetDefault("default.html");
  }
  void TearDown() override {
    FreeFileList(&errlist);
    SetVerbose(0);
    szDefaultProdPageTmplt[0] = '\0';
    ShutdownProdAPI();
  }
  SkuListNode* Build(const TempDb& db, const char* category, const char* firstIndex, int limit) {
    return BuildAllSkuList(db.path.c_str(), "tvstore.cfg", "", "cart", &tpl.set, category, firstIndex, limit,
                           &errlist);
  }
  // The :: is needed because this member hides the free function of the same name; without it the
  // call would look for a member taking an argument and fail to compile.
  std::string ErrlistText() { return ::ErrlistText(errlist); }
  TestTemplateSet tpl;
  FileListNode* errlist = nullptr;
};

TEST_F(SkuList, FullListResolvesTemplatesAndReportsEmptyOnes) {
  TempDb db(kProducts);
  SetVerbose(1);
  testing::internal::CaptureStdout();
  SkuListNode* list = Build(db, nullptr, nullptr, 0);
  // Text still in the stdio buffer has to reach the capture before it is read and compared.
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "No template specified, skipping sku P3\n");
  // P2 falls back to the default page, while P3 is dropped although its template name is known,
  // because that page's file is empty.
  EXPECT_EQ(ListText(list), "P1=shirt.html,P2=default.html,P4=shirt.html,P5=shirt.html");
  EXPECT_EQ(ErrlistText(), "P3:-15;");
  EXPECT_STREQ(szDefaultProdPageTmplt, "default.html");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(RecordText(list->record), "SKU=P1|NAME=One|TILLVANETEMPLATE=Shirt|TILLVANECATEGORY=Shoes");
  FreeSkuList(list);
}

// Rows differ in which products count. With first index 2, P1 and P2 are skipped and P3 does not
// qualify, so the list starts at P4. With category hats and first index 1, only P2 and P5 count,
// which leaves P5.
TEST_F(SkuList, FirstIndexCategoryAndLimit) {
  struct Case {
    const char* what;
    const char* category;
    const char* firstIndex;
    int limit;
    int onDemand;  // an on-demand page: the driver always asks for a limited list
    int perPage;
    const char* expected;
  } cases[] = {
      {"first index skips products with a template", nullptr, "2", 0, 0, 0, "P4,P5"},
      {"empty and negative first index skip nothing", "", "-3", 0, 0, 0, "P1,P2,P4,P5"},
      {"category compares ignoring case", "SHOES", nullptr, 0, 0, 0, "P1,P4"},
      {"first index counts only the category", "hats", "1", 0, 0, 0, "P5"},
      {"on-demand page holds MaxProdPerPage + 1", nullptr, nullptr, 0, 1, 2, "P1,P2,P4"},
      {"limit flag holds MaxProdPerPage + 1", nullptr, nullptr, 1, 0, 1, "P1,P2"},
      {"limit after the first index", nullptr, "1", 1, 0, 1, "P2,P4"},
      {"no limit without flag or on-demand page", nullptr, nullptr, 0, 0, 1, "P1,P2,P4,P5"},
      {"MaxProdPerPage 0 is no limit", nullptr, nullptr, 1, 1, 0, "P1,P2,P4,P5"},
  };
  TempDb db(kProducts);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tpl.set.prodsPerPage = c.perPage;
    // The row's two flags both end up as the limit argument. With perPage 2 the list holds 2 + 1
    // products, P1, P2 and P4; P3 takes no place in that count.
    SkuListNode* list = Build(db, c.category, c.firstIndex, c.limit || c.onDemand);
    std::string skus;
    for (SkuListNode* n = list; n != nullptr; n = n->next)
      skus += (skus.empty() ? "" : ",") + std::string(n->sku);
    EXPECT_EQ(skus, c.expected);
    FreeSkuList(list);
  }
}

TEST_F(SkuList, ProductsWithoutCategoryPassTheFilter) {
  TempDb db("SKU\tTILLVANETEMPLATE\nA1\tShirt\nB2\tShirt\n");
  SkuListNode* list = Build(db, "Shoes", nullptr, 0);
  EXPECT_EQ(ListText(list), "A1=shirt.html,B2=shirt.html");
  FreeSkuList(list);
}

TEST_F(SkuList, NothingToList) {
  // The products file has four qualifying products, so first index 4 is the smallest that leaves
  // nothing to list.
  TempDb products(kProducts);
  TempDb empty("");
  TempDb noSku("NAME\tTILLVANETEMPLATE\nOne\tShirt\n");
  struct Case {
    const char* what;
    const char* db;
    const char* firstIndex;
    const char* message;
  } cases[] = {
      {"database cannot be opened", "/nonexistent/products.txt", nullptr, "Error opening database\n"},
      {"database without records", empty.path.c_str(), nullptr, "Error reading database\n"},
      {"first index beyond the products", products.path.c_str(), "4",
       "No template specified, skipping sku \nNo more products for product list\n"},
      {"no product has a SKU", noSku.path.c_str(), nullptr, ""},
  };
  SetVerbose(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStdout();
    SkuListNode* list = BuildAllSkuList(c.db, "", "", "", &tpl.set, nullptr, c.firstIndex, 0, &errlist);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    EXPECT_EQ(list, nullptr);
    // The list is expected to be null here, so this also exercises freeing an empty list.
    FreeSkuList(list);
  }
  EXPECT_EQ(ErrlistText(), "");
}

TEST_F(SkuList, UnknownTemplateWithoutDefaultLeavesProductOut) {
  // Without a default page P2's unknown template cannot be resolved at all. That is a different
  // outcome from P3's empty file name: P2 is left out with a message but gets no -15 entry.
  tpl.set.defaultProductPage = nullptr;
  TempDb db(kProducts);
  SetVerbose(1);
  testing::internal::CaptureStdout();
  SkuListNode* list = Build(db, "Hats", nullptr, 0);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error resolving template display name\n");
  EXPECT_EQ(ListText(list), "P5=shirt.html");
  EXPECT_EQ(ErrlistText(), "");
  FreeSkuList(list);
}

TEST_F(SkuList, EveryPathClosesThePluginHandle) {
  // SetUp has already started the built-in reader, so it is shut down before the plugin is loaded
  // in its place.
  ShutdownProdAPI();
  ASSERT_EQ(InitProdAPI(LP_PLUGIN_MEMDB), 1);
  // The plugin exports its count of open handles. It is looked up in the library that InitProdAPI
  // loaded, so it counts the handles opened by the calls under test.
  auto openHandles = reinterpret_cast<int (*)()>(dlsym(hProdApiLib, "memdb_OpenHandles"));
  ASSERT_NE(openHandles, nullptr);
  struct Case {
    const char* category;
    const char* firstIndex;
    int limit;
    const char* expected;
  } cases[] = {
      {nullptr, nullptr, 0, "M1=default.html,M2=default.html,T1=default.html"},
      {"bath", nullptr, 0, "T1=default.html"},
      {nullptr, "9", 0, ""},
      {nullptr, nullptr, 1, "M1=default.html,M2=default.html"},
  };
  // Matters only to the row with limit 1, which then holds 1 + 1 products; the first row still
  // lists all three.
  tpl.set.prodsPerPage = 1;
  for (const Case& c : cases) {
    SkuListNode* list = BuildAllSkuList("prod", "cfg", "libcfg", "cart", &tpl.set, c.category, c.firstIndex,
                                        c.limit, &errlist);
    EXPECT_EQ(ListText(list), c.expected);
    // Checked before the list is freed: the handle must be closed when the build returns, also
    // when the category or the first index leaves products out.
    EXPECT_EQ(openHandles(), 0);
    FreeSkuList(list);
  }
  SkuListNode* named = NewSkuListNode("t1");
  EXPECT_EQ(FindSkuData(named, "prod", "cfg", "libcfg", "cart", &tpl.set, &errlist), 0);
  EXPECT_EQ(openHandles(), 0);
  // The product is found under another case, and the node keeps the spelling it was made with.
  EXPECT_EQ(ListText(named), "t1=default.html");
  ASSERT_NE(FindProdAttr(named->record, "LIBCONFIG"), nullptr);
  EXPECT_STREQ(FindProdAttr(named->record, "LIBCONFIG")->value, "libcfg");
  FreeSkuList(named);
}

SkuListNode* NamedList(std::initializer_list<const char*> skus) {
  SkuListNode* head = nullptr;
  // Holds the address of the link to fill next, so nodes are appended in argument order without a
  // special case for the first. A null SKU is passed on as it is, for the tests of nodes without
  // one.
  SkuListNode** link = &head;
  for (const char* sku : skus) {
    *link = NewSkuListNode(sku);
    link = &(*link)->next;
  }
  return head;
}

TEST_F(SkuList, CopySkuDataMatchesCaseSensitively) {
  TempDb db(kProducts);
  SkuListNode* full = Build(db, nullptr, nullptr, 0);
  // Covers a SKU in the wrong case, one that is absent and a null one between two that match, so a
  // node without a match must not end the copying.
  SkuListNode* named = NamedList({"p1", "P2", "X9", nullptr, "P4"});
  EXPECT_EQ(CopySkuData(named, full), 1);
  FreeSkuList(full);  // the copies stand on their own
  EXPECT_EQ(ListText(named), "p1=(none),P2=default.html,X9=(none),(null)=(none),P4=shirt.html");
  SkuListNode* p2 = named->next;
  EXPECT_EQ(RecordText(p2->record), "SKU=P2|NAME=Two|TILLVANETEMPLATE=Unknown|TILLVANECATEGORY=Hats");
  EXPECT_EQ(named->record, nullptr);
  EXPECT_EQ(p2->next->record, nullptr);

  // A full node without a record gives a record of only the terminator;
  // copying again replaces what the node had.
  SkuListNode* bare = NamedList({"P2"});
  EXPECT_EQ(CopySkuData(named, bare), 1);
  EXPECT_EQ(p2->templateFile, nullptr);
  ASSERT_NE(p2->record, nullptr);
  EXPECT_EQ(p2->record[0].name, nullptr);
  FreeSkuList(bare);
  FreeSkuList(named);
}

TEST_F(SkuList, FindSkuDataLooksEachSkuUp) {
  TempDb db(kProducts);
  SkuListNode* named = NamedList({"p1", "P3", "X9", nullptr, "P2"});
  SetVerbose(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(FindSkuData(named, db.path.c_str(), "", "", "", &tpl.set, &errlist), 0);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "No template specified, skipping sku P3\nNo template specified, skipping sku X9\n");
  // Unlike CopySkuData, the lookup finds p1 as P1. P3 and X9 stay in the list without a template,
  // and the null SKU is passed over with neither message nor error entry.
  EXPECT_EQ(ListText(named), "p1=shirt.html,P3=(none),X9=(none),(null)=(none),P2=default.html");
  EXPECT_EQ(RecordText(named->record), "SKU=P1|NAME=One|TILLVANETEMPLATE=Shirt|TILLVANECATEGORY=Shoes");
  EXPECT_EQ(named->next->record, nullptr);
  EXPECT_EQ(named->next->next->record, nullptr);
  EXPECT_EQ(ErrlistText(), "P3:-15;X9:-15;");
  FreeSkuList(named);

  SetVerbose(0);
  SkuListNode* one = NamedList({"P1"});
  // The node must come through the failed open unchanged, still without a record and still the
  // caller's to free.
  EXPECT_EQ(FindSkuData(one, "/nonexistent/products.txt", "", "", "", &tpl.set, &errlist), -14);
  EXPECT_EQ(one->record, nullptr);
  FreeSkuList(one);
}

// The list and records as a walk through NextSkuNode sees them, with another walk of the
// reader (a category list) read between its steps.
std::string WalkText(SkuListNode* list, const TempDb& other) {
  ProductDb cats(other.path.c_str(), "tvstore.cfg", "", "cart");
  // The category walk's own position, kept apart from the product walk's, so interleaving the two
  // shows whether either disturbs the other.
  int32_t cookie = 0;
  ProdAttr* cat = cats.First(&cookie);
  std::string out;
  for (SkuListNode* node = list; node != nullptr; node = NextSkuNode(node)) {
    out += (node->sku ? node->sku : "(null)") + std::string("=") + (node->templateFile ? node->templateFile : "") +
           "[" + RecordText(node->record) + "] ";
    if (cat != nullptr) {
      // Each category record is given back before the next is read.
      cats.Release("", cat);
      cat = cats.Next(&cookie);
    }
  }
  // When the product list ends before the three categories do, or is empty from the start, one
  // category record is still held here.
  if (cat != nullptr) cats.Release("", cat);
  return out;
}

TEST_F(SkuList, ListReadAsNeededIsTheLimitedListOfAnOnDemandPage) {
  TempDb db(kProducts);
  TempDb cats("CATEGORY\tTITLE\nShoes\tAll shoes\nHats\tAll hats\nBags\tAll bags\n");
  struct Case {
    const char* category;
    const char* firstIndex;
  } cases[] = {{nullptr, nullptr}, {"shoes", nullptr}, {nullptr, "2"}, {"Hats", "1"}, {nullptr, "9"}, {"None", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.category ? c.category : "-") + " " + (c.firstIndex ? c.firstIndex : "-"));
    // MaxProdPerPage is 0 in this test, so the limit flag cuts nothing off and the expected text
    // covers every qualifying product.
    SkuListNode* all = Build(db, c.category, c.firstIndex, 1);
    std::string expected = WalkText(all, cats);
    std::string expectedErrors = ErrlistText();
    // Noted before the list is freed, since the pointer's value may not be used afterwards.
    bool none = all == nullptr;
    FreeSkuList(all);
    FreeFileList(&errlist);
    SkuListNode* asNeeded = BuildSkuListAsNeeded(db.path.c_str(), "tvstore.cfg", "", "cart", &tpl.set, c.category,
                                                 c.firstIndex, &errlist);
    EXPECT_EQ(asNeeded == nullptr, none);
    EXPECT_EQ(WalkText(asNeeded, cats), expected);
    // Has to follow the walk. P3 stands between P2 and P4, so its entry appears only when
    // NextSkuNode moves on from P2.
    EXPECT_EQ(ErrlistText(), expectedErrors) << "a walk to the end records what the whole list does";
    FreeSkuList(asNeeded);
    FreeFileList(&errlist);
  }
  // A list freed before its walk ends stops reading; the next one is read as needed again.
  SkuListNode* first = BuildSkuListAsNeeded(db.path.c_str(), "tvstore.cfg", "", "cart", &tpl.set, nullptr,
                                            nullptr, &errlist);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->next, nullptr) << "only the first product is read at first";
  FreeSkuList(first);
  SkuListNode* again = BuildSkuListAsNeeded(db.path.c_str(), "tvstore.cfg", "", "cart", &tpl.set, nullptr,
                                            nullptr, &errlist);
  EXPECT_EQ(again->next, nullptr);
  EXPECT_EQ(WalkText(again, cats).substr(0, 3), "P1=");
  // ListText sees the whole list because the walk just before it has linked the remaining nodes.
  EXPECT_EQ(ListText(again), "P1=shirt.html,P2=default.html,P4=shirt.html,P5=shirt.html");
  FreeSkuList(again);
}

}  // namespace

// A database large enough to be indexed, whose records share their categories in every case,
// pass the filter without a category, give templates of every kind and stand among blank lines.
std::string IndexedProducts(bool withCategory, const char* otherTemplate) {
  std::string db = withCategory ? "SKU\tTILLVANETEMPLATE\tTILLVANECATEGORY\tNOTE\n" : "SKU\tTILLVANETEMPLATE\tNOTE\n";
  const char* categories[] = {"Shoes", "shoes", "Hats", "SHOES", "Bags", "Hats"};
  const std::string note(120, 'n');
  for (int i = 0; i < 640; ++i) {
    // True for 7 of the 640 records (5, 102, 199 and so on up to 587), which leaves 633 products
    // that can be listed.
    std::string sku = i % 97 == 5 ? "" : "S" + std::to_string(i);  // a record without a SKU
    std::string tpl = i % 50 == 7 ? otherTemplate : "Shirt";
    db += sku + "\t" + tpl;
    // From record 300 on only the first three names are used, so Bags occurs 50 times, all in the
    // first part of the file, while Shoes and Hats run to the end.
    if (withCategory) db += std::string("\t") + (i < 300 ? categories[i % 6] : categories[i % 3]);
    // Every 31st record has no note and is followed by two blank lines, one ended by LF and one by
    // CR LF, so record offsets cannot be had by counting lines.
    db += i % 31 == 0 ? "\n\n\r\n" : "\t" + note + "\n";
  }
  return db;
}

class IndexedSkuList : public SkuList {
 protected:
  // The SKUs and template files of the list from firstIndex as a walk reads them, up to most.
  std::string Walked(const std::string& db, const char* category, const char* firstIndex, int most) {
    // Empties the error list first, so the text returned holds just this walk's entries.
    FreeFileList(&errlist);
    SkuListNode* list =
        BuildSkuListAsNeeded(db.c_str(), "tvstore.cfg", "", "cart", &tpl.set, category, firstIndex, &errlist);
    std::string out;
    int n = 0;
    // The step runs before the count is tested: with most at 12, a thirteenth product is read but
    // not written out. Error entries met on the way to it are therefore part of the result.
    for (SkuListNode* node = list; node != nullptr && n < most; node = NextSkuNode(node), ++n)
      out += std::string(node->sku) + "=" + node->templateFile + ",";
    FreeSkuList(list);
    return out + "|" + ErrlistText();
  }
};

TEST_F(IndexedSkuList, EveryFirstIndexAndCategoryListsWhatTheWalkOfEveryRecordLists) {
  struct Case {
    const char* what;
    bool withCategory;
    const char* otherTemplate;  // of every 50th product
    bool withDefault;
  } cases[] = {
      {"known and unknown templates", true, "Unknown", true},
      {"no category attribute", false, "Shirt", false},
      // Not every product lists: the index is not walked.
      {"an empty template file", true, "Blank", true},
      {"an unknown template without default", true, "Unknown", false},
  };
  const char* categories[] = {nullptr, "shoes", "HATS", "Bags", "Nowhere", ""};
  testsupport::TempDir dir;
  const std::string db = dir / "products.txt";
  char index[4096];
  builtin_reader::ListIndexPath(db.c_str(), index, sizeof index);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::WriteText(db, IndexedProducts(c.withCategory, c.otherTemplate));
    tpl.set.defaultProductPage = nullptr;
    // This global keeps the default page's file once it is resolved, so it is cleared together
    // with the page; otherwise one case's default could carry over into the next.
    szDefaultProdPageTmplt[0] = '\0';
    if (c.withDefault) tpl.SetDefault("default.html");
    std::vector<std::string> walked;
    for (const char* category : categories) {
      // Steps by 1 up to 20 and above 600, and by 7 between, which goes from 20 to 601 exactly.
      // Indexes from 633 on lie past the last product.
      for (int first = 0; first <= 645; first += first < 20 || first > 600 ? 1 : 7)
        walked.push_back(Walked(db, category, std::to_string(first).c_str(), 12));
      walked.push_back(Walked(db, category, "3", 1000));  // to the end
    }
    // Comes after the walks above, which have to run without an index to serve as the expected
    // results.
    ASSERT_TRUE(builtin_reader::RefreshListIndex(db.c_str()));
    builtin_reader::ListIndex opened;
    FILE* fp = std::fopen(db.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    // Shows that the index just written is accepted for this file; without this check the
    // comparisons below could pass with no index in use.
    EXPECT_TRUE(opened.Open(db.c_str(), fp));
    std::fclose(fp);
    // Pairs each walk with its expected text by position, so the loops below must take the same
    // categories and steps as those above.
    size_t at = 0;
    for (const char* category : categories) {
      SCOPED_TRACE(category ? category : "(all)");
      for (int first = 0; first <= 645; first += first < 20 || first > 600 ? 1 : 7)
        EXPECT_EQ(Walked(db, category, std::to_string(first).c_str(), 12), walked[at++]) << "first " << first;
      EXPECT_EQ(Walked(db, category, "3", 1000), walked[at++]);
    }
    // Removed so that the next case's first walks again find no index.
    std::remove(index);
  }
}

TEST_F(IndexedSkuList, AnIndexOfAnEarlierStateIsNotWalked) {
  testsupport::TempDir dir;
  const std::string db = dir / "products.txt";
  tpl.SetDefault("default.html");
  testsupport::WriteText(db, IndexedProducts(true, "Unknown"));
  ASSERT_TRUE(builtin_reader::RefreshListIndex(db.c_str()));
  // Every record moves: the index's offsets and categories no longer fit the file.
  std::string changed = IndexedProducts(true, "Unknown");
  // Goes in right after the header line. As the new first Bags product it shifts that category by
  // one: first index 40 now starts at S238, where the earlier state had S244.
  changed.insert(changed.find('\n') + 1, "X0\tShirt\tBags\tnew first record\n");
  testsupport::WriteText(db, changed);
  // Both walks are made while the earlier index is still on disk; the same walks are repeated once
  // it is gone, and the results must agree.
  const std::string withStale[] = {Walked(db, nullptr, "100", 12), Walked(db, "bags", "40", 12)};
  char index[4096];
  builtin_reader::ListIndexPath(db.c_str(), index, sizeof index);
  std::remove(index);
  EXPECT_EQ(withStale[0], Walked(db, nullptr, "100", 12));
  EXPECT_EQ(withStale[1], Walked(db, "bags", "40", 12));
  ASSERT_TRUE(builtin_reader::RefreshListIndex(db.c_str()));
  // An index rebuilt from the changed file must give the same list again.
  EXPECT_EQ(withStale[1], Walked(db, "bags", "40", 12));
}
