/*
 * Expands small templates held in strings and compares the page, the result code and the run's
 * error list with the expected ones. Expand is the usual path: text to input stream,
 * ParseTemplate, page read back from a temporary file. Tests that need a failing stream, nested
 * category pages or a memory figure call ParseTemplate on streams of their own. The fixture owns
 * the run, and its contexts point into it, so errors and scanner counters carry over from one
 * expansion to the next within a test. Tests that need a category database swap the global pdb
 * function pointers for fakes and put them back before they end.
 */
#include "engine/scanner.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/pagerun.h"
#include "engine/tagtext.h"
#include "product/dbaccess.h"
#include "product/skulist.h"
#include "templateset/pgtpltset.h"
#include "util/filelistnode.h"
#include "util/testsupport.h"
#include "util/vprint.h"

namespace {

/// A product record built from literal pairs; the strings live in the object.
struct Record {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<ProdAttr> attrs;
  explicit Record(std::vector<std::pair<std::string, std::string>> p) : pairs(std::move(p)) {
    // The attributes point into the strings of pairs, so pairs must not change after this loop.
    // Moving a Record keeps the pointers good, because the vector hands over its storage; a copy
    // would still point into the source's strings.
    for (auto& [n, v] : pairs) attrs.push_back({n.data(), v.data()});
    // The pair of null pointers ends the record: readers such as FakeRelease walk it until a null
    // name.
    attrs.push_back({nullptr, nullptr});
  }
};

// One product with the list node that the scanner sees. The node points into sku and record of
// this very object, so a Product must stay where it was built; node.next starts null and the tests
// link it themselves.
struct Product {
  Record record;
  std::string sku;
  SkuListNode node{};
  Product(std::string s, std::vector<std::pair<std::string, std::string>> p)
      : record(std::move(p)), sku(std::move(s)) {
    node.sku = sku.data();
    node.record = record.attrs.data();
  }
};

struct Expansion {
  int rc;
  std::string page;
};

/// Expands text as a template file with the given context; the page goes to a temporary file.
Expansion Expand(const std::string& text, const PageContext& ctx) {
  FILE* tin = testsupport::StreamOf(text);
  FILE* tout = std::tmpfile();
  char inName[] = "t.html";
  char outName[] = "p.html";
  // Only the first four members are given; the rest keep their defaults, so there is no resume
  // point, known template path, plan recorder, copy or digest.
  PageStream in{tin, inName, 0, 0};
  PageStream out{tout, outName, 0, 0};
  int rc = ParseTemplate(&in, &out, &ctx);
  // The stream was last written to, and the C library requires a reposition before it is read.
  std::rewind(tout);
  std::string page = testsupport::Drain(tout);
  std::fclose(tin);
  std::fclose(tout);
  return {rc, page};
}

std::vector<std::pair<std::string, int>> ErrList(const PageRun& run) {
  std::vector<std::pair<std::string, int>> entries;
  // A std::string must not be made from a null pointer, so an entry without a name shows up as an
  // empty string.
  for (FileListNode* n = run.errlist; n; n = n->next) entries.emplace_back(n->name ? n->name : "", n->code);
  return entries;
}

class ScannerTest : public ::testing::Test {
 protected:
  // The error and deletion lists hang off the run as plain pointers and are freed here. The
  // verbose setting is not part of the run and would otherwise stay on for the tests that follow.
  void TearDown() override {
    FreeFileList(&run.errlist);
    FreeFileList(&run.dellist);
    SetVerbose(0);
  }
  // Hides the free function of the same name inside the tests, which is why the call needs the
  // leading colons.
  std::vector<std::pair<std::string, int>> ErrList() { return ::ErrList(run); }
  PageRun run;
  // Its values cover the ways a product field can come out: PRICE as it stands, EMPTY and NAV (an
  // NA in lower case) as one blank, and GRAPHIC with a blank that has to be escaped.
  Product widget{
      "A1", {{"NAME", "Widget"}, {"PRICE", "9.95"}, {"EMPTY", ""}, {"NAV", "na"}, {"GRAPHIC", "my pic.gif"}}};
  PG_TemplateSet set{};
  // Product, category, database handle and product list stay null, so each test switches on just
  // the kinds of fields and tags it is about. The context points to run and set of the fixture and
  // must not outlive it.
  PageContext Context() {
    PageContext ctx{run};
    ctx.storePath = "/store/";
    ctx.tpltSet = &set;
    return ctx;
  }
};

struct Case {
  const char* name;
  std::string text;
  std::string expected;
};

// Takes the array by reference so that its length is deduced. Each case must end with result 0, so
// templates that give a warning such as -18 need a test of their own.
template <size_t N>
void ExpectPages(const Case (&cases)[N], const PageContext& ctx) {
  for (const Case& c : cases) {
    Expansion e = Expand(c.text, ctx);
    EXPECT_EQ(e.rc, 0) << c.name;
    EXPECT_EQ(e.page, c.expected) << c.name;
  }
}

// A marker that closes a non-field may open the next field: in %%FOO%%PRODUCT.NAME%% the text
// %%FOO is written as it is and the second %% starts PRODUCT.NAME, giving %%FOOWidget. Both ends
// of a field must be written the same way, plain or encoded. A CR is dropped outside tags but kept
// inside them.
TEST_F(ScannerTest, ProductFieldsAndNonFields) {
  // The two 3000-byte runs must come out unchanged, and the field right behind each must still be
  // substituted, so giving up on a long tag or field loses neither bytes nor the scanner's place.
  const std::string longTag = "<p title=\"" + std::string(3000, 'x') + "\">";
  const std::string longField = "%%" + std::string(3000, 'y');
  const Case cases[] = {
      {"present", "Price: %%PRODUCT.PRICE%% only", "Price: 9.95 only"},
      {"keyword any case", "%%product.price%%", "9.95"},
      {"absent", "Price: %%PRODUCT.WEIGHT%% only", "Price:   only"},
      {"empty", "[%%PRODUCT.EMPTY%%]", "[ ]"},
      {"NA any case", "[%%PRODUCT.NAV%%]", "[ ]"},
      {"encoded", "%25%25PRODUCT.NAME%25%25", "Widget"},
      {"encoded in HREF", "<A HREF=\"x?%25%25PRODUCT.NAME%25%25\">go</A>", "<A HREF=\"x?Widget\">go</A>"},
      {"mixed plain-encoded", "%%PRODUCT.NAME%25%25", "%%PRODUCT.NAME%25%25"},
      {"mixed encoded-plain", "%25%25PRODUCT.NAME%%", "%25%25PRODUCT.NAME%%"},
      {"non-field marker reused", "%%FOO%%PRODUCT.NAME%%", "%%FOOWidget"},
      {"double percent", "50%% off", "50%% off"},
      {"double percent then tag", "50%% off <b>now</b>", "50%% off <b>now</b>"},
      {"single percent", "100% sure", "100% sure"},
      {"encoded start abandoned", "%2x %25y %25%2z", "%2x %25y %25%2z"},
      {"field in A HREF", "<A HREF=\"%%PRODUCT.NAME%%\">x</A>", "<A HREF=\"Widget\">x</A>"},
      {"CR outside and inside tags", "a\r\nb<p\r\nclass=x>c\r\n", "a\nb<p\r\nclass=x>c\n"},
      {"comment with >", "<!-- a > b -->c", "<!-- a > b -->c"},
      {"doctype", "<!DOCTYPE HTML><p>", "<!DOCTYPE HTML><p>"},
      {"field inside comment", "<!-- %%PRODUCT.NAME%% -->", "<!-- Widget -->"},
      {"over-long tag", longTag + "%%PRODUCT.NAME%%", longTag + "Widget"},
      {"over-long field", longField + "%%PRODUCT.NAME%%", longField + "Widget"},
      {"unclosed tag at end", "a<p class=%%x", "a<p class=%%x"},
  };
  PageContext ctx = Context();
  ctx.product = &widget.node;
  ExpectPages(cases, ctx);
}

TEST_F(ScannerTest, FieldsWithoutProductOrCategoryStay) {
  // The last field is the encoded form, which must stay encoded when it is not substituted. The
  // result is 0 here, unlike a category field that was looked up in a database and found without
  // value, which gives -18.
  const std::string text = "%%PRODUCT.NAME%% %%CATEGORY.NAME%% %25%25PRODUCT.NAME%25%25";
  PageContext ctx = Context();
  ctx.category = "Shoes";  // no category database: category fields are not fields
  Expansion e = Expand(text, ctx);
  EXPECT_EQ(e.rc, 0);
  EXPECT_EQ(e.page, text);
}

TEST_F(ScannerTest, TemplateWithoutMarkupIsCopied) {
  std::string text;
  for (int i = 0; i < 5000; ++i) {
    // Cycles through the 90 characters from blank to y. The two that can start a tag or a field
    // are replaced below by a newline, while a lone > or - stays in as ordinary text.
    char c = static_cast<char>(' ' + i % 90);
    text += (c == '<' || c == '%') ? '\n' : c;
  }
  Expansion e = Expand(text, Context());
  EXPECT_EQ(e.page, text);
}

TEST_F(ScannerTest, ImageFieldsDefaultAndEscape) {
  std::string graphic = "images/none.gif";
  std::string thumb = "t.gif";
  // GRAPHIC is absent and THUMBNAIL is NA: both count as having no image and lead to the default.
  Product bare{"B2", {{"NAME", "Bare"}, {"THUMBNAIL", "NA"}}};
  PageContext ctx = Context();
  ctx.product = &bare.node;

  set.defaultProductGraphic = graphic.data();
  set.defaultProductThumbnail = thumb.data();
  Expansion e = Expand("<IMG SRC=\"%%PRODUCT.GRAPHIC%%\"><IMG SRC=\"%%PRODUCT.thumbnail%%\">", ctx);
  EXPECT_EQ(e.page, "<IMG SRC=\"/store/images/none.gif\"><IMG SRC=\"/store/t.gif\">");
  // Each default image leaves two entries with code -19: the field exactly as the template wrote
  // it, hence the lower-case thumbnail, and then the SKU of the product.
  std::vector<std::pair<std::string, int>> expected = {
      {"%%PRODUCT.GRAPHIC%%", -19}, {"B2", -19}, {"%%PRODUCT.thumbnail%%", -19}, {"B2", -19}};
  EXPECT_EQ(ErrList(), expected);
  FreeFileList(&run.errlist);

  // With no default image either, the field becomes the usual single blank, which the escaping of
  // image fields turns into %20. Nothing is noted on the error list in this case.
  set.defaultProductGraphic = nullptr;
  e = Expand("[%%PRODUCT.GRAPHIC%%]", ctx);
  EXPECT_EQ(e.page, "[%20]");
  EXPECT_TRUE(ErrList().empty());

  // A product's own image is escaped too; other values are not.
  ctx.product = &widget.node;
  e = Expand("%%PRODUCT.GRAPHIC%%|%%PRODUCT.NAME%%", ctx);
  EXPECT_EQ(e.page, "my%20pic.gif|Widget");
}

TEST_F(ScannerTest, SecurePageUsesSecureStoreDirForDefaults) {
  // The directory is given without a trailing slash; the expected path shows that one is put
  // between it and the image name.
  testsupport::TempFile cfg("SecureStoreDir\t/secure/store\n");
  std::string graphic = "images/none.gif";
  set.defaultProductGraphic = graphic.data();
  Product bare{"B2", {{"NAME", "Bare"}}};
  PageContext ctx = Context();
  ctx.product = &bare.node;
  ctx.configPath = cfg.path.c_str();
  ctx.secure = 1;
  EXPECT_EQ(Expand("%%PRODUCT.GRAPHIC%%", ctx).page, "/secure/store/images/none.gif");
  // The configuration still names the secure directory, so the flag alone decides which prefix is
  // used.
  ctx.secure = 0;
  EXPECT_EQ(Expand("%%PRODUCT.GRAPHIC%%", ctx).page, "/store/images/none.gif");
}

TEST_F(ScannerTest, LongValuesNeverOverrunTheBuffers) {
  std::string huge(5000, 'v');
  std::string longImage(600, 'i');
  set.defaultProductGraphic = longImage.data();
  Product big{"C3", {{"DESC", huge}}};
  PageContext ctx = Context();
  ctx.product = &big.node;
  // Outside a comment a long value is written whole, also right after a tag's start.
  EXPECT_EQ(Expand("<p title=\"%%PRODUCT.DESC%%\">", ctx).page, "<p title=\"" + huge + "\">");
  // On-demand pages have the links in their tags rewritten, so this takes the long value through
  // that path as well; it must still come out whole.
  run.dynamic = DYN_PAGE_REQUEST;
  EXPECT_EQ(Expand("<A HREF=\"%%PRODUCT.DESC%%\">", ctx).page, "<A HREF=\"" + huge + "\">");
  run.dynamic = 0;
  // Inside a comment the value is cut to 511 bytes; the comment still closes.
  Expansion e = Expand("<!-- %%PRODUCT.DESC%% -->after", ctx);
  EXPECT_EQ(e.page, "<!-- " + huge.substr(0, 511) + " -->after");
  // The opening, the 2300 filler bytes and the blank make 5 + 2300 + 1 = 2306 bytes before the
  // field. The checks cover those bytes and the last 9, the length of the closing text, and leave
  // open how much of the value fits between them.
  std::string nearFull = "<!-- " + std::string(2300, 'c') + " %%PRODUCT.DESC%% -->after";
  e = Expand(nearFull, ctx);
  EXPECT_EQ(e.page.substr(0, 2306), nearFull.substr(0, 2306));
  EXPECT_EQ(e.page.substr(e.page.size() - 9), " -->after");
  // The default image path is cut to its 256-byte buffer: store path and 248 bytes.
  e = Expand("%%PRODUCT.GRAPHIC%%", ctx);
  EXPECT_EQ(e.page, "/store/" + longImage.substr(0, 255 - 7));
}

// A non-field inside a comment must not keep the comment open: the tags after
// it are still recognised (here the stray list end comment is removed).
TEST_F(ScannerTest, AbandonedFieldTextClosesTheComment) {
  Product other{"Z9", {{"NAME", "Other"}}};
  const Case cases[] = {
      {"percent pair", "<!-- 50%% off -->text<!-- PAGEGEN_PRODUCTLIST_END -->end<b>x</b>",
       "<!-- 50%% off -->textend<b>x</b>"},
      {"two pairs", "<!-- 50%% off --> and 20%% more<!-- PAGEGEN_PRODUCTLIST_END --><b>x</b>",
       "<!-- 50%% off --> and 20%% more<b>x</b>"},
      {"product field without product", "<!-- %%PRODUCT.NAME%% -->text<!-- PAGEGEN_PRODUCTLIST_END -->end",
       "<!-- %%PRODUCT.NAME%% -->textend"},
      {"comment ends at end of template", "a<!-- 5%% -->", "a<!-- 5%% -->"},
  };
  PageContext ctx = Context();
  // A list must be present, because without one a list end comment is copied to the page and the
  // output could not show whether it was recognised. The product stays null, which makes the
  // product field of the third case a non-field.
  ctx.skuList = &other.node;
  ExpectPages(cases, ctx);
}

TEST_F(ScannerTest, ListEndOutsideBlock) {
  const std::string text = "a<!-- PAGEGEN_PRODUCTLIST_END -->b";
  PageContext ctx = Context();
  EXPECT_EQ(Expand(text, ctx).page, text);
  ctx.skuList = &widget.node;
  EXPECT_EQ(Expand(text, ctx).page, "ab");
  // The stray end tag is removed but must not count as closing a block, or the counter would drop
  // below zero.
  EXPECT_EQ(run.scan.prodLists, 0);
}

TEST_F(ScannerTest, CategoryListWithoutDatabase) {
  Expansion e = Expand("a<!-- PAGEGEN_CATEGORYLIST_BEGIN -->b", Context());
  // The page stops in front of the begin tag: neither the tag nor the text behind it is written
  // once the handler's result ends the expansion.
  EXPECT_EQ(e.rc, -17);
  EXPECT_EQ(e.page, "a");
}

TEST_F(ScannerTest, NestingLimit) {
  SetVerbose(1);
  // Sets the counter by hand instead of nesting for real. At 10001 the invocation is refused
  // before it writes anything; at 10000 it still runs. In both cases the counter must end at the
  // value it started with.
  run.scan.depth = 10001;
  testing::internal::CaptureStdout();
  Expansion e = Expand("text", Context());
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(e.rc, -50);
  EXPECT_EQ(e.page, "");
  EXPECT_EQ(printed, "Tags nested too deeply\n");
  EXPECT_EQ(run.scan.depth, 10001);
  run.scan.depth = 10000;
  EXPECT_EQ(Expand("text", Context()).rc, 0);
  EXPECT_EQ(run.scan.depth, 10000);
}

TEST_F(ScannerTest, ReadErrorAndMissingInput) {
  PageContext ctx = Context();
  FILE* wo = std::tmpfile();
  testsupport::TempFile file("");
  // A stream opened only for writing reports an error when read, not an end of file, which
  // separates result -10 from an empty template.
  FILE* writeOnly = std::fopen(file.path.c_str(), "w");  // reading from it fails
  PageStream in{writeOnly, nullptr, 0, 0};
  PageStream out{wo, nullptr, 0, 0};
  EXPECT_EQ(ParseTemplate(&in, &out, &ctx), -10);
  std::fclose(writeOnly);
  // An input without a file counts as nothing to expand and gives 0, not a read error.
  PageStream none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(ParseTemplate(&none, &out, &ctx), 0);
  std::fclose(wo);
  // Shows that the read error path also takes back its step of the nesting counter.
  EXPECT_EQ(run.scan.depth, 0);
}

// --- category fields through a small in-memory category database ---

int gReleased = 0;

// Builds a record with one attribute; calloc leaves the second entry zero, which ends the record.
// Everything comes from the C allocator because FakeRelease gives it back with free.
ProdAttr* MakeRecord(const char* name, const char* value) {
  auto* rec = static_cast<ProdAttr*>(std::calloc(2, sizeof(ProdAttr)));
  rec[0].name = strdup(name);
  rec[0].value = value ? strdup(value) : nullptr;
  return rec;
}

// A category database that knows only Shoes and looks only at the first name asked for. It offers
// a proper value, the value NA, and an attribute whose value is null; for another category there
// is no record at all.
ProdAttr* FakeRetrieve(void*, const char*, const char* id, intptr_t, const char*, const char*, const char*,
                       const char*, const char** names, void*, void*) {
  if (std::strcmp(id, "Shoes") != 0) return nullptr;
  std::string field = names[0];
  if (field == "NAME") return MakeRecord("NAME", "Fine shoes");
  if (field == "CODE") return MakeRecord("CODE", "NA");
  if (field == "NOTHING") return MakeRecord("NOTHING", nullptr);
  return MakeRecord(names[0], "NA");
}

intptr_t FakeRelease(void*, const char*, const char*, ProdAttr* rec, void*, void*) {
  // A null record is not counted, so gReleased holds the number of records really given back.
  if (!rec) return 0;
  ++gReleased;
  for (ProdAttr* a = rec; a->name; ++a) {
    std::free(a->name);
    std::free(a->value);
  }
  std::free(rec);
  return 1;
}

TEST_F(ScannerTest, CategoryFields) {
  // The pointers are global, so they must be restored at the end. The checks below are EXPECT and
  // not ASSERT, since a failing ASSERT would leave the test before it gets there.
  PAPI_RetrieveInfo_fn savedRetrieve = pdbRetrieve;
  PAPI_ReleaseInfo_fn savedRelease = pdbRelease;
  pdbRetrieve = FakeRetrieve;
  pdbRelease = FakeRelease;
  // Only its address matters: a non-null handle makes category fields count as fields, and the
  // fakes never look at it.
  int db = 0;
  struct CatCase {
    const char* category;
    std::string text;
    std::string expected;
    int rc;
    std::vector<std::pair<std::string, int>> errs;
    int released;
  };
  // All three failures give -18 and one error entry but write different text: NA is written as it
  // stands, a null value writes nothing, and a missing record leaves the field as the template has
  // it. Where a record was found it must be released exactly once.
  const CatCase cases[] = {
      {"Shoes", "[%%CATEGORY.NAME%%]", "[Fine shoes]", 0, {}, 1},
      {"Shoes", "[%25%25category.NAME%25%25]", "[Fine shoes]", 0, {}, 1},
      {"Shoes", "[%%CATEGORY.CODE%%] more", "[NA] more", -18, {{"%%CATEGORY.CODE%%", -18}}, 1},
      {"Shoes", "[%%CATEGORY.NOTHING%%]", "[]", -18, {{"%%CATEGORY.NOTHING%%", -18}}, 1},
      {"Boots", "[%%CATEGORY.NAME%%]", "[%%CATEGORY.NAME%%]", -18, {{"%%CATEGORY.NAME%%", -18}}, 0},
  };
  for (const CatCase& c : cases) {
    gReleased = 0;
    PageContext ctx = Context();
    ctx.catdb = &db;
    ctx.category = c.category;
    Expansion e = Expand(c.text, ctx);
    EXPECT_EQ(e.page, c.expected) << c.text;
    EXPECT_EQ(e.rc, c.rc) << c.text;
    EXPECT_EQ(ErrList(), c.errs) << c.text;
    EXPECT_EQ(gReleased, c.released) << c.text;
    FreeFileList(&run.errlist);
  }
  pdbRetrieve = savedRetrieve;
  pdbRelease = savedRelease;
}

}  // namespace

namespace {

// --- list blocks: the read position after the begin tag, warnings, nesting ---

struct TwoProducts {
  Product b{"B", {{"NAME", "Bolt"}}};
  Product a{"A", {{"NAME", "Axle"}}};
  // The walk starts at a, so the pages show Axle before Bolt.
  TwoProducts() { a.node.next = &b.node; }
};

// The scanner reads in chunks and may have read past the begin tag when it is recognised, yet the
// body must start right behind that tag for both products. A wrong position would lose or repeat
// bytes around the brackets.
TEST_F(ScannerTest, ProductListBodyStartsAfterTheBeginTag) {
  TwoProducts list;
  const std::string block = "[%%PRODUCT.NAME%%]<!-- PAGEGEN_PRODUCTLIST_END -->after";
  // The begin comment closes inside text that first looked like a field, and
  // for some paddings it straddles the boundary of a read chunk.
  for (const std::string& begin : {std::string("<!-- PAGEGEN_PRODUCTLIST_BEGIN -->"),
                                   std::string("<!-- PAGEGEN_PRODUCTLIST_BEGIN 5%% -->")}) {
    // The two begin tags are 34 and 38 bytes long. After 985 bytes of padding they end at 1019 and
    // 1023, after 998 at 1032 and 1036.
    for (size_t pad : {0u, 985u, 998u}) {
      PageContext ctx = Context();
      ctx.skuList = &list.a.node;
      std::string padding(pad, '.');
      Expansion e = Expand(padding + begin + block, ctx);
      EXPECT_EQ(e.rc, 0) << begin << pad;
      EXPECT_EQ(e.page, padding + "[Axle][Bolt]after") << begin << pad;
      EXPECT_EQ(run.scan.prodLists, 0);
    }
  }
}

// Makes each category lookup come back empty.
ProdAttr* NoRecord(void*, const char*, const char*, intptr_t, const char*, const char*, const char*,
                   const char*, const char**, void*, void*) {
  return nullptr;
}

// A category field without value in a list body is a warning: the page is completed.
TEST_F(ScannerTest, MissingCategoryFieldInListBodyCompletesThePage) {
  PAPI_RetrieveInfo_fn saved = pdbRetrieve;
  pdbRetrieve = NoRecord;
  TwoProducts list;
  int db = 0;
  PageContext ctx = Context();
  ctx.skuList = &list.a.node;
  ctx.catdb = &db;
  ctx.category = "Shoes";
  // The context has a category, so the list shows only products that belong to it, and both
  // records need the attribute that says so.
  list.a.record = Record({{"NAME", "Axle"}, {"TILLVANECATEGORY", "Shoes"}});
  list.b.record = Record({{"NAME", "Bolt"}, {"TILLVANECATEGORY", "Shoes"}});
  // The new record brought its own attribute array, and the node still points to the old one until
  // it is set again.
  list.a.node.record = list.a.record.attrs.data();
  list.b.node.record = list.b.record.attrs.data();
  Expansion e = Expand(
      "<!-- PAGEGEN_PRODUCTLIST_BEGIN -->%%PRODUCT.NAME%%%%CATEGORY.X%%;<!-- PAGEGEN_PRODUCTLIST_END "
      "-->after",
      ctx);
  pdbRetrieve = saved;
  // The warning from the first product's body must neither stop the list nor get lost: Bolt and
  // the text behind the block are written, and the whole page still returns -18.
  EXPECT_EQ(e.rc, -18);
  EXPECT_EQ(e.page, "Axle%%CATEGORY.X%%;Bolt%%CATEGORY.X%%;after");
}

// A category page's product list holds the products of its category, named in any case (the
// page's own name without trailing blanks); a category that only begins like it, or shares its
// first letter, is another. Records name the category in different places and cases.
TEST_F(ScannerTest, CategoryProductListHoldsItsCategoryInAnyCase) {
  using Attr = std::pair<std::string, std::string>;
  const std::vector<std::pair<const char*, std::vector<Attr>>> rows = {
      {"A", {{"NAME", "Axle"}, {"TILLVANECATEGORY", "Shoes"}}},
      {"B", {{"NAME", "Bolt"}, {"TILLVANECATEGORY", "socks"}}},
      {"C", {{"TILLVANECATEGORY", "SHOES"}, {"NAME", "Cog"}}},
      {"D", {{"NAME", "Dial"}, {"TILLVANECATEGORY", "Shoesx"}}},
      {"E", {{"NAME", "Edge"}, {"tillvanecategory", "sHoEs"}}},
      {"F", {{"NAME", "Fan"}, {"TILLVANECATEGORY", "Hats"}}},
      {"G", {{"NAME", "Gear"}, {"TILLVANECATEGORY", ""}}},
  };
  std::deque<Product> products;  // the nodes point into their products: none may move
  for (const auto& [sku, attrs] : rows) products.emplace_back(sku, attrs);
  for (size_t i = 0; i + 1 < products.size(); ++i) products[i].node.next = &products[i + 1].node;
  PageContext ctx = Context();
  ctx.skuList = &products.front().node;
  // With the trailing blanks ignored, A, C and E match, E even with its attribute name in lower
  // case. D is longer, B only shares the first letter, F is different and G is empty.
  ctx.category = "Shoes  ";
  Expansion e =
      Expand("<!-- PAGEGEN_PRODUCTLIST_BEGIN -->%%PRODUCT.NAME%%;<!-- PAGEGEN_PRODUCTLIST_END -->.", ctx);
  EXPECT_EQ(e.rc, 0);
  EXPECT_EQ(e.page, "Axle;Cog;Edge;.");
}

// Counts how often a category list was started, which is once for each category page in the
// endless chain.
int32_t gFirstCalls = 0;

// Starts each list with the same single category; LoopNext then ends it at once, so a level of the
// chain opens just one further page.
ProdAttr* LoopFirst(void*, const char*, intptr_t, const char*, const char*, const char*, const char*,
                    int32_t*, const char**, void*, void*) {
  ++gFirstCalls;
  return MakeRecord("TILLVANECATEGORY", "Loop");
}

ProdAttr* LoopNext(void*, const char*, intptr_t, const char*, const char*, const char*, const char*, int32_t*,
                   const char**, void*, void*) {
  return nullptr;
}

// A category page as the page writer makes it, asked for through the context's seam: its
// template scanned into a page of its own (here a temporary file).
int ScanCategoryPage(const char* templatePath, const char*, const PageContext* ctx) {
  // Input and output stay open while ParseTemplate goes down to the next category page, so each
  // level holds two descriptors. When they run out, -7 or -8 travels back up through the levels,
  // each closing its own pair.
  FILE* tin = std::fopen(templatePath, "rb");
  if (tin == nullptr) return -7;
  FILE* tout = std::tmpfile();
  if (tout == nullptr) {
    std::fclose(tin);
    return -8;
  }
  PageStream in{tin, nullptr, 0, 0};
  PageStream out{tout, nullptr, 0, 0};
  int rc = ParseTemplate(&in, &out, ctx);
  std::fclose(tin);
  std::fclose(tout);
  return rc;
}

// A category template whose category list writes its own category page again
// nests without end; the scanner stops the chain cleanly.
TEST_F(ScannerTest, EndlessChainOfCategoryPagesStops) {
  testsupport::TempDir tmp;
  const std::string& dir = tmp.path;
  std::string cat = dir + "/cat.html";
  // The list names its own file as the template of its category pages, so writing the page for
  // Loop meets the same list again.
  testsupport::WriteText(cat, "<!-- PAGEGEN_CATEGORYLIST_BEGIN CategoryTemplate=" + cat +
                                  " -->x<!-- PAGEGEN_CATEGORYLIST_END -->");

  auto savedFirst = pdbRetrieveFirstItem;
  auto savedNext = pdbRetrieveNextItem;
  auto savedRelease = pdbRelease;
  pdbRetrieveFirstItem = LoopFirst;
  pdbRetrieveNextItem = LoopNext;
  pdbRelease = FakeRelease;
  int db = 0;
  std::string outDir = dir + "/";
  PageContext ctx = Context();
  ctx.catdb = &db;
  ctx.outDir = outDir.c_str();
  ctx.writePage = ScanCategoryPage;
  gFirstCalls = 0;
  // The nesting message is printed only in verbose mode.
  SetVerbose(1);
  testing::internal::CaptureStdout();
  FILE* tin = std::fopen(cat.c_str(), "rb");
  FILE* tout = std::tmpfile();
  PageStream in{tin, nullptr, 0, 0};
  PageStream out{tout, nullptr, 0, 0};
  int rc = ParseTemplate(&in, &out, &ctx);
  std::string printed = testing::internal::GetCapturedStdout();
  std::fclose(tin);
  std::fclose(tout);
  pdbRetrieveFirstItem = savedFirst;
  pdbRetrieveNextItem = savedNext;
  pdbRelease = savedRelease;

  // Either the nesting limit ends it, or, with few descriptors, a page that
  // cannot be opened any more.
  EXPECT_TRUE(rc == -50 || rc == -7 || rc == -8) << rc;
  if (rc == -50) {
    EXPECT_NE(printed.find("Tags nested too deeply\n"), std::string::npos);
  }
  // Makes sure the chain really went deep and was not refused on one of its first levels.
  EXPECT_GT(gFirstCalls, 100);
  // Each level must undo its own step even though it was left with a failure.
  EXPECT_EQ(run.scan.depth, 0);
}

}  // namespace

namespace {

TEST_F(ScannerTest, ClosedTagsReachTheirHandlers) {
  testsupport::TempFile cfg("ShopName\tAcme\n");
  const Case cases[] = {
      {"store-wide tag", "<!-- PAGEGEN_STORENAME -->!", "Acme!"},
      {"names in any case", "<!-- pagegen_StoreName -->|<!-- Pagegen_ProductList_End -->|", "Acme||"},
      {"name behind other P's", "<!-- Pp PAGE PG PPAGEGEN_STORENAME -->", "Acme"},
      {"no whole prefix", "<!-- PAGEGENSTORENAME PG-x -->", "<!-- PAGEGENSTORENAME PG-x -->"},
      {"plain comment", "<!-- note -->", "<!-- note -->"},
      // Inside a script "--" opens no comment, so the first '>' ends the tag.
      {"script",
       "<SCRIPT><!-- a > PAGEGEN_PRODUCTLIST_END --></script><!-- a > PAGEGEN_PRODUCTLIST_END -->end",
       "<SCRIPT><!-- a > PAGEGEN_PRODUCTLIST_END --></script>end"},
  };
  PageContext ctx = Context();
  ctx.configPath = cfg.path.c_str();
  // Needed for the list end tags in the cases: with a list they are removed, without one they
  // would be copied.
  ctx.skuList = &widget.node;
  ExpectPages(cases, ctx);
}

// A relative link gets the store path in front, also when its text comes from a field: /store/ is
// written first and Widget follows. A tag inside a comment is left alone.
TEST_F(ScannerTest, OnDemandPagesRewriteLinks) {
  const Case cases[] = {
      {"tag", "<IMG SRC=pic.gif BORDER=0>", "<IMG SRC=/store/pic.gif BORDER=0>"},
      {"tag up to a field", "<A HREF=%%PRODUCT.NAME%%>x", "<A HREF=/store/Widget>x"},
      {"comment", "<!-- <A HREF=x> -->", "<!-- <A HREF=x> -->"},
  };
  PageContext ctx = Context();
  ctx.product = &widget.node;
  run.dynamic = DYN_PAGE_REQUEST;
  ExpectPages(cases, ctx);
  run.dynamic = 0;
  // The same tag stays as written when the page goes to a file.
  EXPECT_EQ(Expand("<IMG SRC=pic.gif BORDER=0>", ctx).page, "<IMG SRC=pic.gif BORDER=0>");
}

// Peak resident memory, in kilobytes, of expanding a generated template of
// the given size. The expansion runs in a child process whose peak is reset
// after the fork, so that only the scanner's own use counts.
long ExpansionPeakKb(const std::string& path, size_t bytes, const PageContext& ctx) {
  const std::string unit =
      "<p class=x>Price: %%PRODUCT.PRICE%% <!-- note --> 50%% off, 100% sure</p>\n<IMG SRC=a.gif>\r\n";
  FILE* fp = std::fopen(path.c_str(), "wb");
  if (!fp) return -1;
  // Writes whole units, so the file may exceed the requested size by part of one.
  for (size_t n = 0; n < bytes; n += unit.size()) std::fwrite(unit.data(), 1, unit.size(), fp);
  std::fclose(fp);
  int fds[2];
  if (pipe(fds) != 0) return -1;
  // The child inherits whatever is still buffered. Flushing before the fork and leaving the child
  // through _exit keep that text from being printed twice.
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // On Linux, writing 5 here sets the peak resident size back to the current one. If the file
    // cannot be opened, the figure also includes the peak inherited from the parent.
    FILE* reset = std::fopen("/proc/self/clear_refs", "w");
    if (reset) {
      std::fputs("5", reset);
      std::fclose(reset);
    }
    FILE* tin = std::fopen(path.c_str(), "rb");
    FILE* tout = std::fopen("/dev/null", "w");
    PageStream in{tin, nullptr, 0, 0};
    PageStream out{tout, nullptr, 0, 0};
    if (!tin || !tout || ParseTemplate(&in, &out, &ctx) != 0) _exit(1);
    long peak = -1;
    FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    while (status && std::fgets(line, sizeof line, status)) {
      if (std::sscanf(line, "VmHWM: %ld", &peak) == 1) break;
    }
    if (write(fds[1], &peak, sizeof peak) != sizeof peak) _exit(1);
    _exit(0);
  }
  // The parent must close its copy of the write end; otherwise the read below would wait forever
  // if the child ended without writing.
  close(fds[1]);
  long peak = -1;
  if (pid < 0 || read(fds[0], &peak, sizeof peak) != sizeof peak) peak = -1;
  close(fds[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  // When the fork failed, status is still 0 and looks like a normal exit, but peak was set to -1
  // above, so the caller still sees the failure.
  return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? peak : -1;
}

TEST_F(ScannerTest, MemoryDoesNotGrowWithTheTemplate) {
  testsupport::TempFile file("");
  PageContext ctx = Context();
  ctx.product = &widget.node;
  long small = ExpansionPeakKb(file.path, 1u << 20, ctx);
  long large = ExpansionPeakKb(file.path, 10u << 20, ctx);
  ASSERT_GT(small, 0);
  ASSERT_GT(large, 0);
  // The larger template has 9 MB more, so keeping it in memory would add about 9216 kB. The 512 kB
  // leave room for variation between two runs.
  EXPECT_LT(large, small + 512) << "peak RSS: 1 MB template " << small << " kB, 10 MB template " << large
                                << " kB";
}

}  // namespace

// Page 0 keeps the name. Only a dot in the last path component counts as the start of an
// extension: v1.0/list has its dot in the directory, so page 3 leaves it unchanged.
TEST(PageNames, NumberGoesBeforeTheFileNamesExtension) {
  struct Case {
    const char* path;
    int page;
    const char* expected;
  } cases[] = {
      {"/out/list.html", 0, "/out/list.html"},
      {"/out/list.html", 2, "/out/list2.html"},
      {"v1.0/list", 3, "v1.0/list"},
      {"a.b/index.htm", 12, "a.b/index12.htm"},
      {"c-Kitchen.html", 1, "c-Kitchen1.html"},
  };
  for (const Case& c : cases) EXPECT_EQ(tagtext::NumberedPageName(c.path, c.page), c.expected) << c.path;
}

namespace {

// Runs of bytes are copied without the byte-by-byte rules: random templates made of the
// pieces those rules look at give the same page, result and error list either way.
TEST_F(ScannerTest, RunsCopiedAtOnceGiveTheSamePagesAsByteByByte) {
  const char* pieces[] = {"<",
                          ">",
                          "%",
                          "%%",
                          "%25",
                          "%25%25",
                          "5",
                          "2",
                          "-",
                          "--",
                          "<!--",
                          "-->",
                          "PRODUCT.",
                          "%%PRODUCT.NAME%%",
                          "%25%25PRODUCT.GRAPHIC%25%25",
                          "%%PRODUCT.NAV%%",
                          "<A HREF=\"",
                          "\">",
                          "x",
                          "yy ",
                          "\r",
                          "\n",
                          "<SCRIPT>",
                          "</SCRIPT>",
                          "<P>",
                          "PG_",
                          "%%CATEGORY.NAME%%",
                          "<!-- PAGEGEN_STORENAME -->",
                          "some plain text "};
  // The fixed seed gives the same sequence of random numbers on each run, so a failing round can
  // be repeated.
  std::mt19937 rng(7);
  PageContext ctx = Context();
  ctx.product = &widget.node;
  for (int round = 0; round < 10000; ++round) {
    std::string text;
    for (int k = static_cast<int>(rng() % 40); k > 0; --k) text += pieces[rng() % std::size(pieces)];
    // Now and then a run longer than the scanner's buffers.
    if (rng() % 16 == 0) text += std::string(rng() % 6000, "a%-<"[rng() % 4]);
    // Both kinds of page are tried, since on-demand pages also rewrite the links in tags.
    run.dynamic = rng() % 2 ? DYN_PAGE_REQUEST : 0;
    run.scan.bytewise = false;
    Expansion fast = Expand(text, ctx);
    // Both expansions report to the same run, so the first list is copied and then freed before
    // the second one starts.
    auto fastErrors = ErrList();
    FreeFileList(&run.errlist);
    // Turns off the copying of whole runs, which makes the byte-by-byte rules the reference for
    // the first result.
    run.scan.bytewise = true;
    Expansion slow = Expand(text, ctx);
    run.scan.bytewise = false;
    // Stops at the first difference and prints the template that caused it.
    ASSERT_EQ(fast.rc, slow.rc) << text;
    ASSERT_EQ(fast.page, slow.page) << text;
    ASSERT_EQ(fastErrors, ErrList()) << text;
    FreeFileList(&run.errlist);
  }
}

}  // namespace
