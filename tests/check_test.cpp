// leafpress --check on a table of broken stores, one mistake each, with the
// exact diagnostics expected; and the long options of a shell run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "engine/lists.h"

using e2e::WriteFile;

namespace {

/// A small store that --check finds clean; each case breaks one file of it.
struct CheckStore {
  // The strings below hold the files' contents in memory; nothing reaches this directory until
  // Write() runs, so a test edits the strings first and writes afterwards.
  e2e::TempDir dir;
  std::string bin;
  std::string cfg =
      "AllowPagegen\tYes\nPageGenTmpltSet\tt\nStoreDir\t/store\n"
      "ProductDatabase\t../data/products.txt\nPageGenTemplateDir\t../templates\n";
  std::string db =
      "SKU\tNAME\tTILLVANECATEGORY\tTILLVANETEMPLATE\nA1\tMug\tCups\tProduct\nB2\tJug\tCups\tProduct\n";
  std::string set = "ShopHomePage1\tHome;t/home.html;index.html\nProductPage1\tProduct;t/product.html\n";
  // The positions in this text are part of the expected results: the style sheet's address starts
  // at 1:30, the category list's attribute at 3:33 and the product list's at 4:32. The picture
  // named by a product field has no file in the store and still must draw no warning, since the
  // unbroken store is expected to give no diagnostics.
  std::string home =
      "<link rel=\"stylesheet\" href=\"/store/css/site.css\"><a href=\"index.html\">Home</a>\n"
      "<h1><!-- PAGEGEN_STORENAME --></h1>\n<!-- PAGEGEN_CATEGORYLIST_BEGIN CategoryTemplate=t/cat.html -->"
      "<a href=\"PG_CATEGORYFILE#\">%%CATEGORY.TILLVANECATEGORY%%</a><!-- PAGEGEN_CATEGORYLIST_END -->\n"
      "<!-- PAGEGEN_PRODUCTLIST_BEGIN MaxPerPage=5 -->\n"
      "<a href=\"PG_PRODUCTFILE#\"><img src=\"%%PRODUCT.NAME%%.png\">%%PRODUCT.NAME%%</a>\n"
      "<!-- PAGEGEN_PRODUCTLIST_END -->\n";
  std::string product = "<h1>%%PRODUCT.NAME%%</h1><a href=\"ADDTOCART#%%PRODUCT.SKU%%\">Add</a>\n";
  // TITLE is a column of the category database that Write() creates, not of the product database.
  std::string cat = "<h1>%%CATEGORY.TITLE%%</h1>\n";

  // The program is installed inside the temporary directory, so that its path, like those of the
  // store's files, lies below dir.path.
  CheckStore() { bin = e2e::InstallBinary(dir.path); }
  // Puts the current strings on disk. It can be called again after a change to them, and it leaves
  // alone files it does not name, such as the extra templates or pictures a case has written for
  // itself.
  void Write() {
    WriteFile(dir / "bin/tvstore.cfg", cfg);
    WriteFile(dir / "data/products.txt", db);
    WriteFile(dir / "data/products.cdb", "TILLVANECATEGORY\tTITLE\nCups\tAll cups\n");
    WriteFile(dir / "templates/t.cfg", set);
    WriteFile(dir / "templates/t/home.html", home);
    WriteFile(dir / "templates/t/product.html", product);
    WriteFile(dir / "templates/t/cat.html", cat);
    WriteFile(dir / "templates/t/css/site.css", "h1 { color: green }\n");
  }
  /// The diagnostics (standard error) of the check, with the store's directory as "@".
  e2e::RunResult Check() {
    // Writing comes first, so edits made to the strings since construction are what gets checked.
    Write();
    // The order of the redirections matters: standard error is first pointed at the captured
    // output, then standard output is discarded. The other way round both would go to /dev/null
    // and every result would be empty.
    e2e::RunResult r = e2e::RunOutsideWeb("/bin/sh", {"-c", bin + " --check -c tvstore.cfg 2>&1 >/dev/null"});
    // The temporary path differs from run to run, so it is replaced to allow exact comparison. The
    // search restarts from the beginning each time and ends because the replacement does not
    // contain the path.
    for (size_t at; (at = r.out.find(dir.path)) != std::string::npos;)
      r.out.replace(at, dir.path.size(), "@");
    return r;
  }
};

TEST(Check, CleanStoreListsItsInputs) {
  CheckStore s;
  s.Write();
  // Run directly rather than through Check(), because the list of inputs goes to standard output,
  // which Check() throws away.
  e2e::RunResult r = e2e::RunOutsideWeb(s.bin, {"--check", "-c", "tvstore.cfg"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(e2e::Contains(r.out, "store configuration: " + s.dir.path + "/bin/tvstore.cfg\n")) << r.out;
  EXPECT_TRUE(e2e::Contains(r.out, "product database: " + s.dir.path + "/data/products.txt\n")) << r.out;
  EXPECT_TRUE(e2e::Contains(r.out, "template set: " + s.dir.path + "/templates/t.cfg\n")) << r.out;
  // The same store through Check() shows that standard error stays empty, which the cases of the
  // next tests rely on: whatever they see comes from their own mistake.
  EXPECT_EQ(s.Check().out, "");
}

TEST(Check, EachMistakeIsNamedWithItsPlace) {
  // The status follows the gravest diagnostic: 2 when there is an error, 1 when there are only
  // warnings, 0 when there is nothing to report. The lambdas capture nothing, so they convert to
  // plain function pointers and the table stays a simple array.
  struct Case {
    const char* what;
    void (*breakIt)(CheckStore&);
    int status;
    const char* expected;
  } cases[] = {
      {"misspelt product field", [](CheckStore& s) { s.product = "<h1>%%PRODUCT.NAEM%%</h1>\n"; }, 2,
       "@/templates/t/product.html:1:5: error: product field 'NAEM' is not a column of the product database "
       "(did you "
       "mean "
       "'NAME'?): it comes out empty\n"},
      {"misspelt category field", [](CheckStore& s) { s.cat = "<h1>%%CATEGORY.TITEL%%</h1>\n"; }, 2,
       "@/templates/t/cat.html:1:5: error: category field 'TITEL' is not a column of the category database "
       "(did you mean "
       "'TITLE'?): it comes out empty\n"},
      {"misspelt store-wide tag", [](CheckStore& s) { s.cat = "<!-- PAGEGEN_STORNAME -->\n"; }, 2,
       "@/templates/t/cat.html:1:6: error: unknown tag 'PAGEGEN_STORNAME' (did you mean "
       "'PAGEGEN_STORENAME'?): it is "
       "left "
       "in the page\n"},
      {"misspelt link prefix", [](CheckStore& s) { s.product = "<a href=\"PG_PRODUCTFLE#\">x</a>\n"; }, 2,
       "@/templates/t/product.html:1:10: error: unknown link prefix 'PG_PRODUCTFLE#' (did you mean "
       "'PG_PRODUCTFILE#'?): "
       "the "
       "link is left as written\n"},
      {"misspelt link action", [](CheckStore& s) { s.product = "<a href=\"ADDTOCARD#A1\">x</a>\n"; }, 1,
       "@/templates/t/product.html:1:10: warning: unknown link action 'ADDTOCARD#' (did you mean "
       "'ADDTOCART#'?)\n"},
      {"misspelt list begin",
       [](CheckStore& s) {
         // One misspelt word gives two diagnostics, because the unknown begin opens no block and
         // leaves the end unmatched. The end's tag is at column 55: 33 characters of the first
         // comment, 16 of the field and 5 of "<!-- " come before it.
         s.cat = "<!-- PAGEGEN_PRODUCTLIST_BEGN -->%%PRODUCT.NAME%%<!-- PAGEGEN_PRODUCTLIST_END -->\n";
       },
       2,
       "@/templates/t/cat.html:1:6: error: unknown tag 'PAGEGEN_PRODUCTLIST_BEGN' (did you mean "
       "'PAGEGEN_PRODUCTLIST_BEGIN'?): "
       "it is left in the page\n"
       "@/templates/t/cat.html:1:55: error: 'PAGEGEN_PRODUCTLIST_END' without a 'PAGEGEN_PRODUCTLIST_BEGIN' "
       "before it\n"},
      {"misspelt list end",
       [](CheckStore& s) { s.cat = "<!-- PAGEGEN_PRODUCTLIST_BEGIN -->x<!-- PAGEGEN_PRODUCTLIST_ED -->\n"; },
       2,
       "@/templates/t/cat.html:1:41: error: unknown tag 'PAGEGEN_PRODUCTLIST_ED' (did you mean "
       "'PAGEGEN_PRODUCTLIST_END'?): "
       "it is left in the page\n"
       "@/templates/t/cat.html:1:6: error: 'PAGEGEN_PRODUCTLIST_BEGIN' without its "
       "'PAGEGEN_PRODUCTLIST_END'\n"},
      {"blocks that cross",
       [](CheckStore& s) {
         s.cat =
             "<!-- PAGEGEN_PRODUCTLIST_BEGIN -->\n<!-- PAGEGEN_TEXT_BEGIN -->\n<!-- PAGEGEN_PRODUCTLIST_END "
             "-->\n"
             "<!-- PAGEGEN_TEXT_END -->\n";
       },
       2,
       "@/templates/t/cat.html:3:6: error: 'PAGEGEN_PRODUCTLIST_END' closes the TEXT block opened at line 2: "
       "blocks must "
       "nest\n"
       "@/templates/t/cat.html:4:6: error: 'PAGEGEN_TEXT_END' closes the PRODUCTLIST block opened at line 1: "
       "blocks must "
       "nest\n"},
      {"category template naming itself",
       [](CheckStore& s) {
         // The list sits in t/cat.html and names t/cat.html as its category template, so each
         // category page would list categories with itself again. The position is that of the
         // attribute, column 33, not of the tag.
         s.cat =
             "<!-- PAGEGEN_CATEGORYLIST_BEGIN CategoryTemplate=t/cat.html -->x<!-- PAGEGEN_CATEGORYLIST_END "
             "-->\n";
       },
       2,
       "@/templates/t/cat.html:1:33: error: the category template 't/cat.html' lists categories with itself "
       "as their "
       "template: its pages would nest without end\n"},
      {"row with a column too many", [](CheckStore& s) { s.db += "C3\tBowl\tCups\tProduct\textra\n"; }, 2,
       "@/data/products.txt:4:1: error: the row has 5 columns, the name line 4\n"},
      {"duplicate SKU", [](CheckStore& s) { s.db += "A1\tMug again\tCups\tProduct\n"; }, 2,
       "@/data/products.txt:4:1: error: 'A1' is given twice (first on line 2): only the first row is "
       "found\n"},
      {"product template the set lacks", [](CheckStore& s) { s.db += "C3\tBowl\tCups\tBowl\n"; }, 2,
       "@/data/products.txt:4:1: error: product 'C3' names the template 'Bowl', which the template set "
       "lacks\n"},
      {"template file missing", [](CheckStore& s) { s.set += "SitePage1\tAbout;t/about.html;about.html\n"; },
       2,
       "@/templates/t.cfg:3:17: error: the entry 'About' names the template 't/about.html', which does not "
       "exist\n"},
      {"misspelt required key", [](CheckStore& s) { s.cfg.replace(s.cfg.find("StoreDir"), 8, "StorDir"); }, 2,
       "@/bin/tvstore.cfg:3:1: warning: unknown key 'StorDir' (did you mean 'StoreDir'?)\n"
       "@/bin/tvstore.cfg: error: required key 'StoreDir' is missing\n"},
      {"search gateway template without a page title",
       [](CheckStore& s) {
         s.cfg += "AllowIndex\ty\n";
         // Written straight to disk because Write() has no string for this file. It has one line
         // but no PageTitle, and as the whole file lacks the line, the diagnostic carries no line
         // number.
         WriteFile(s.dir / "bin/wwwwais.cfg", "SelfURL x\n");
       },
       2, "@/bin/wwwwais.cfg: error: no 'PageTitle' line: the search page gets no name and fails with -8\n"},
      {"product in a category the category database lacks",
       [](CheckStore& s) { s.db += "C3\tBowl\tBowls\tProduct\n"; }, 2,
       "@/data/products.txt:4:9: error: product 'C3' is in the category 'Bowls', which the category database "
       "lacks: its category links (PG_CATEGORYFILE#) lead to a page that is never written\n"},
      {"product category in another case than the category database's",
       [](CheckStore& s) { s.db += "C3\tBowl\tcups\tProduct\n"; }, 2,
       "@/data/products.txt:4:9: error: product 'C3' is in the category 'cups', which the category database "
       "spells 'Cups': its category links (PG_CATEGORYFILE#) lead to a page that is never written\n"},
      {"misspelt numbered template set key",
       [](CheckStore& s) { s.set += "SitePag1\tAbout;t/cat.html;about.html\n"; }, 2,
       "@/templates/t.cfg:3:1: error: unknown key 'SitePag1' (did you mean 'SitePage1'?): the template set "
       "passes over the line\n"},
      {"misspelt template set key",
       [](CheckStore& s) { s.set += "DefaultProductPag\tProduct;t/product.html\n"; }, 2,
       "@/templates/t.cfg:3:1: error: unknown key 'DefaultProductPag' (did you mean 'DefaultProductPage'?): "
       "the template set passes over the line\n"},
      {"template set line with spaces for its TAB",
       [](CheckStore& s) { s.set += "SitePage1 About;t/cat.html;about.html\n"; }, 2,
       "@/templates/t.cfg:3:10: error: 'SitePage1' and its value are separated by spaces instead of a TAB: "
       "the line sets no 'SitePage1'\n"},
      {"misspelt product list attribute",
       [](CheckStore& s) { s.home.replace(s.home.find("MaxPerPage"), 10, "MaxPerPag"); }, 2,
       "@/templates/t/home.html:4:32: error: unknown attribute 'MaxPerPag' of the product list (did you mean "
       "'MaxPerPage'?): the list ignores it\n"},
      {"misspelt category list attribute",
       [](CheckStore& s) { s.home.replace(s.home.find("CategoryTemplate"), 16, "CategoryTemplat"); }, 2,
       "@/templates/t/home.html:3:33: error: unknown attribute 'CategoryTemplat' of the category list (did "
       "you mean 'CategoryTemplate'?): the list ignores it\n"},
      {"unknown list attribute",
       [](CheckStore& s) {
         // Colour resembles no known attribute, so there is no suggestion and only a warning. The
         // slips MaxPerPag and CategoryTemplat above, which have a near match, are errors.
         s.cat = "<!-- PAGEGEN_PRODUCTLIST_BEGIN Colour=red -->x<!-- PAGEGEN_PRODUCTLIST_END -->\n";
       },
       1,
       "@/templates/t/cat.html:1:32: warning: unknown attribute 'Colour' of the product list: the list "
       "ignores it\n"},
      {"store configuration line with spaces for its TAB",
       [](CheckStore& s) { s.cfg.replace(s.cfg.find("StoreDir\t"), 9, "StoreDir  "); }, 2,
       "@/bin/tvstore.cfg:3:9: error: 'StoreDir' and its value are separated by spaces instead of a TAB: the "
       "line sets no 'StoreDir'\n"},
      {"misspelt store configuration key with spaces for its TAB",
       [](CheckStore& s) { s.cfg.replace(s.cfg.find("StoreDir\t"), 9, "StorDir "); }, 2,
       "@/bin/tvstore.cfg:3:8: error: 'StorDir' and its value are separated by spaces instead of a TAB: the "
       "line sets no 'StoreDir'\n"},
      {"missing image", [](CheckStore& s) { s.product += "<img src=\"/store/images/mug.png\">\n"; }, 1,
       "@/templates/t/product.html:2:11: warning: '/store/images/mug.png' is no file of the template set "
       "('@/templates/t/images/mug.png' does not exist) and no page of the store: it will not be found\n"},
      {"missing style sheet", [](CheckStore& s) { s.home.replace(s.home.find("site.css"), 8, "sight.css"); },
       1,
       "@/templates/t/home.html:1:30: warning: '/store/css/sight.css' is no file of the template set "
       "('@/templates/t/css/sight.css' does not exist) and no page of the store: it will not be found\n"},
      {"missing paging image",
       [](CheckStore& s) {
         // The 12 characters of "MaxPerPage=5" are replaced by themselves plus a second attribute.
         // The warning points at the value of Next, column 50, not at the attribute's name at
         // column 45.
         s.home.replace(s.home.find("MaxPerPage=5"), 12, "MaxPerPage=5 Next=images/next.png");
       },
       1,
       "@/templates/t/home.html:4:50: warning: 'images/next.png' is no file of the template set "
       "('@/templates/t/images/next.png' does not exist) and no page of the store: it will not be found\n"},
      {"link to a page the store does not write",
       [](CheckStore& s) { s.cat += "<a href=\"about.html\">About</a>\n"; }, 1,
       "@/templates/t/cat.html:2:10: warning: 'about.html' is no file of the template set "
       "('@/templates/t/about.html' does not exist) and no page of the store: it will not be found\n"},
      {"relative picture of a page in a subdirectory",
       [](CheckStore& s) {
         // The page lies in info/, so three kinds of address can be told apart: map.png is
         // relative to the page and is looked for in t/info, /store/info/pic.png counts from the
         // store's path, and the paging image counts from the store's path although it is written
         // without a slash.
         s.set += "SitePage1\tAbout;t/about.html;info/about.html\n";
         // A paging image is below the store's path wherever the page is.
         WriteFile(
             s.dir / "templates/t/about.html",
             "<img src=\"map.png\"><img src=\"/store/info/pic.png\">\n"
             "<!-- PAGEGEN_PRODUCTLIST_BEGIN Next=images/next.png -->x<!-- PAGEGEN_PRODUCTLIST_END -->\n");
         // These two files exist exactly where their addresses should lead, so a wrong base
         // directory for either would show up as an extra warning beside the one for map.png.
         WriteFile(s.dir / "templates/t/info/pic.png", "png");
         WriteFile(s.dir / "templates/t/images/next.png", "png");
       },
       1,
       "@/templates/t/about.html:1:11: warning: 'map.png' is no file of the template set "
       "('@/templates/t/info/map.png' does not exist) and no page of the store: it will not be found\n"},
      {"asset in a directory the set does not copy",
       [](CheckStore& s) { s.set += "CopyExcludesDirs\tcss\n"; }, 1,
       "@/templates/t/home.html:1:30: warning: '/store/css/site.css' is in a directory that "
       "'CopyExcludesDirs' keeps out of the store: '@/templates/t/css/site.css' is not copied, and it will "
       "not be found\n"},
      {"missing product database",
       [](CheckStore& s) { s.cfg.replace(s.cfg.find("products.txt"), 12, "nosuch.txt"); }, 2,
       "@/bin/tvstore.cfg:4:17: error: the product database '@/data/nosuch.txt' does not exist: every run "
       "ends with -2\n"},
      {"NUL bytes in a template", [](CheckStore& s) { s.cat = std::string("<h1>x\0y</h1>\n\0", 14); }, 2,
       "@/templates/t/cat.html:1:6: error: NUL byte in the template (2 in all): a template is text, and its "
       "pages would carry the bytes as they are\n"},
      {"empty product template", [](CheckStore& s) { s.product = ""; }, 2,
       "@/templates/t/product.html: error: the product template is empty: every product page written from it "
       "has no byte\n"},
  };
  // Each case gets a store of its own, so one mistake cannot carry over into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CheckStore s;
    // The mistake is made before Check(), which writes the strings to disk; made afterwards it
    // would not be seen.
    c.breakIt(s);
    e2e::RunResult r = s.Check();
    EXPECT_EQ(r.out, c.expected);
    EXPECT_EQ(r.status, c.status);
  }
}

// A store on the SQLite plug-in: fields are checked against the attributes of the records the
// plug-in gives, and a database it cannot open is named by the line that configures it.
TEST(Check, StoreThroughAPlugIn) {
  // Skipping returns from the test at once, before any case needs the library.
  if (std::string(LP_SQLITE_PLUGIN).empty()) GTEST_SKIP() << "the build has no SQLite plug-in";
  struct Case {
    const char* what;
    void (*breakIt)(CheckStore&);
    int status;
    const char* expected;
  } cases[] = {
      {"clean", [](CheckStore&) {}, 0, ""},
      {"misspelt product field", [](CheckStore& s) { s.product = "<h1>%%PRODUCT.NAEM%%</h1>\n"; }, 2,
       "@/templates/t/product.html:1:5: error: product field 'NAEM' is not a column of the product database "
       "(did you mean 'NAME'?): it comes out empty\n"},
      {"misspelt category field", [](CheckStore& s) { s.cat = "<h1>%%CATEGORY.TITEL%%</h1>\n"; }, 2,
       "@/templates/t/cat.html:1:5: error: category field 'TITEL' is not a column of the category database "
       "(did you mean 'TITLE'?): it comes out empty\n"},
      {"product in a category the category database lacks",
       [](CheckStore& s) { s.db += "C3\tBowl\tBowls\tProduct\n"; }, 2,
       "@/bin/tvstore.cfg:7:1: error: product 'C3' is in the category 'Bowls', which the category database "
       "lacks: its category links (PG_CATEGORYFILE#) lead to a page that is never written (a record of the "
       "product API library)\n"},
      {"missing SQLite file",
       [](CheckStore& s) { s.cfg.replace(s.cfg.find("products.sqlite"), 15, "nosuch.sqlite"); }, 2,
       "leafpress-sqlite: cannot open @/data/nosuch.sqlite: unable to open database file\n"
       "@/bin/tvstore.cfg:7:21: error: the product API library cannot open the product database "
       "'@/data/nosuch.sqlite': every run ends with -6\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CheckStore s;
    s.cfg += std::string("ProductAPILibrary\t") + LP_SQLITE_PLUGIN +
             "\nProductAPILibConfig\t../data/products.sqlite\n";
    // Must follow the lines just added: the last case searches for "products.sqlite", which is
    // only in them, and replacing at a position that was not found would throw.
    c.breakIt(s);
    // The import below reads data/products.txt from disk, so the files have to be there before it,
    // including any row a case has added.
    s.Write();
    // Turns the text database into the SQLite file the plug-in opens. The file is created in the
    // missing-file case too, where only the configuration names another one. A failed import ends
    // the test, as the results after it would mean nothing.
    ASSERT_EQ(e2e::RunOutsideWeb(LP_IMPORT, {"-q", "import", "sqlite:" + (s.dir / "data/products.sqlite"),
                                             s.dir / "data/products.txt"})
                  .status,
              0);
    // Check() writes the text files a second time, but not products.sqlite, so the imported
    // records stay as they are.
    e2e::RunResult r = s.Check();
    EXPECT_EQ(r.out, c.expected);
    EXPECT_EQ(r.status, c.status);
  }
}

// List blocks, category and product lists alike, nested past the limit end their page with -50
// in a run, and --check says so before; at the limit both pass. Text blocks do not count.
TEST(Check, ListNestingThatARunRejects) {
  // Three depths: the deepest allowed, the first one rejected, and one far beyond, for which
  // --check must still finish and report in the same way.
  struct Case {
    int depth;
    int checkStatus;
    int runCode;
  } cases[] = {{kListNestingLimit, 0, 0}, {kListNestingLimit + 1, 2, -50}, {100000, 2, -50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    CheckStore s;
    // One product, in the one category of the category database, leaves a single item for the
    // nested lists to go through at each level.
    s.db = "SKU\tNAME\tTILLVANECATEGORY\tTILLVANETEMPLATE\nA1\tMug\tCups\tProduct\n";
    // Even levels are category lists and odd ones product lists, so the limit is tested on the two
    // kinds counted together and not on either alone.
    auto kind = [](int i) { return i % 2 ? "PRODUCTLIST" : "CATEGORYLIST"; };
    std::string begin, end;
    // Each level takes one line, so the list at depth n opens on line n. Each also opens a text
    // block; if those counted, the limit would be reached at about half the depth.
    for (int i = 0; i < c.depth; ++i)
      begin += std::string("<!-- PAGEGEN_TEXT_BEGIN --><!-- PAGEGEN_") + kind(i) + "_BEGIN -->\n";
    // Runs backwards and closes the list before its text block, the mirror image of the opening
    // order, so that the depth is the only mistake.
    for (int i = c.depth - 1; i >= 0; --i)
      end += std::string("<!-- PAGEGEN_") + kind(i) + "_END --><!-- PAGEGEN_TEXT_END -->\n";
    s.home = begin + "x\n" + end;
    e2e::RunResult check = s.Check();
    EXPECT_EQ(check.status, c.checkStatus);
    if (c.checkStatus == 0) {
      EXPECT_EQ(check.out, "");
    } else {
      // The first list past the limit is on line limit + 1, at column 33 after the 27 characters
      // of the text block's comment and 5 of "<!-- ". The same single message is expected for
      // depth 100000: the lists further in are not reported one by one.
      EXPECT_EQ(check.out, "@/templates/t/home.html:" + std::to_string(kListNestingLimit + 1) +
                               ":33: error: list blocks nested " + std::to_string(kListNestingLimit + 1) +
                               " deep: a list inside " + std::to_string(kListNestingLimit) +
                               " others ends the page with -50 (nested too deeply)\n");
    }
    if (c.depth > kListNestingLimit + 1) continue;  // the run stops at the limit all the same
    e2e::RunResult run = e2e::RunOutsideWeb(s.bin, {"-c", "tvstore.cfg", "-o", "../htdocs"});
    // The comparison uses code() because the expected value is negative, while a process's exit
    // status holds only 0 to 255: -50 would appear there as 206.
    EXPECT_EQ(run.code(), c.runCode) << run.out;
  }
}

TEST(Check, LongOptionsOnlyAsTheFirstWordOfAShellRun) {
  CheckStore s;
  s.Write();
  e2e::RunResult help = e2e::RunOutsideWeb(s.bin, {"--help"});
  EXPECT_EQ(help.status, 0);
  // --help begins with the usage text that a run without arguments prints after its banner.
  e2e::RunResult bare = e2e::RunOutsideWeb(s.bin, {});
  // If the heading is missing, find() gives npos, which substr() would reject with an exception.
  // Limiting it to the size gives an empty string instead, and the next check then fails with the
  // output shown.
  const std::string usage = bare.out.substr(std::min(bare.out.find("\nUsage:\n"), bare.out.size()));
  // Needed before the comparison below: an empty usage text would equal the empty start of any
  // help text and the test would pass without proving anything.
  EXPECT_GT(usage.size(), 500u) << bare.out;
  EXPECT_EQ(help.out.substr(0, usage.size()), usage);
  for (const char* option : {"-c Cfg", "-o OutPath", "-v", "-b", "-s num", "-a Alias", "-d", "-p sku",
                             "-f First", "-C Cat", "-t Tmplt", "--check", "--watch"}) {
    // The two spaces before and the one after tie the match to an entry of the list, so an option
    // merely mentioned inside a sentence is less likely to satisfy it.
    EXPECT_TRUE(e2e::Contains(help.out, "  " + std::string(option) + " ")) << option;
  }
  // An unknown long option is named, with the nearest known one when it is a slip; a word
  // too long to be one is not compared and is cut.
  struct Unknown {
    std::string word, message;
  };
  // The semicolon straight after a word shows that no suggestion stands in between. --HELP shows
  // that case matters for acceptance but not for the suggestion. The long word is cut to 64
  // characters, the two dashes and 62 x, followed by three dots.
  const Unknown unknown[] = {
      {"--chek", "unknown option --chek (did you mean '--check'?)"},
      {"--HELP", "unknown option --HELP (did you mean '--help'?)"},
      {"--frobnicate", "unknown option --frobnicate;"},
      {"--" + std::string(100000, 'x'), "unknown option --" + std::string(62, 'x') + "...;"},
  };
  for (const Unknown& u : unknown) {
    // The program and the word are passed as $0 and $1 and quoted, so the shell does not interpret
    // them. exec replaces the shell, so the exit code is the program's own, and 2>&1 brings the
    // message into the captured output.
    e2e::RunResult r = e2e::RunOutsideWeb("/bin/sh", {"-c", "exec \"$0\" \"$1\" 2>&1", s.bin, u.word});
    EXPECT_EQ(r.code(), -3) << u.message;
    EXPECT_TRUE(e2e::Contains(r.out, "leafpress: " + u.message)) << r.out.substr(0, 200);
  }
  e2e::RunResult version = e2e::RunOutsideWeb(s.bin, {"--version"});
  EXPECT_EQ(version.out, "leafpress 1.0\n");
  // In a web request the word is none of the allowed ones: refused as before.
  e2e::RunResult cgi = e2e::Run(s.bin, {}, {"GATEWAY_INTERFACE=CGI/1.1", "QUERY_STRING=--help"});
  EXPECT_EQ(cgi.code(), -3);
  EXPECT_TRUE(e2e::Contains(cgi.out, "Status: 400 Bad Request")) << cgi.out;
}

}  // namespace

namespace {

// Starts leafpress --watch on the store, its output discarded; in a process group of its own
// (standing for the terminal's foreground group) when ownGroup is set. Its process id.
pid_t StartWatch(const CheckStore& s, bool ownGroup) {
  // On failure fork() gives -1, which is returned as it is; the callers check for it before they
  // use the process id.
  pid_t pid = fork();
  if (pid == 0) {
    // The group is set here and again in the parent, because either process may run first.
    // Whichever call comes first creates the group, so it exists both when the program starts and
    // when the parent sends a signal to it.
    if (ownGroup) setpgid(0, 0);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    // With this variable inherited the program could take itself for a web request, in which
    // --watch is not accepted.
    unsetenv("GATEWAY_INTERFACE");
    // The child stays in the test's working directory, so the output directory is given as a full
    // path. The final null is cast because a variadic call needs a real pointer there to mark the
    // end of the arguments.
    execl(s.bin.c_str(), s.bin.c_str(), "--watch", "-c", "tvstore.cfg", "-o", (s.dir / "htdocs").c_str(),
          static_cast<char*>(nullptr));
    // Reached only when the program could not be started. _exit() leaves without flushing the
    // output buffers copied from the test process or running its exit handlers, which would
    // otherwise act twice.
    _exit(127);
  }
  if (pid > 0 && ownGroup) setpgid(pid, pid);
  return pid;
}

// --watch: a changed template is seen and its page written again; SIGTERM ends the watch with 0.
TEST(Watch, ChangedTemplateIsWrittenAgain) {
  CheckStore s;
  s.Write();
  // StoreDir gives the /store part below the output directory, and the template set's
  // ShopHomePage1 entry the name index.html.
  std::string page = s.dir / "htdocs/store/index.html";
  pid_t pid = StartWatch(s, false);
  ASSERT_GE(pid, 0);
  // Looks every 50 ms, up to 200 times, about 10 s in all, so a quick machine does not wait longer
  // than needed.
  auto waitFor = [&](const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (e2e::Contains(e2e::ReadFile(page), text)) return true;
      usleep(50 * 1000);
    }
    return false;
  };
  // "Mug" stands in the product database and not in the template, so finding it proves that the
  // page was generated with its product list. The check does not end the test on failure, so the
  // watch is still stopped below.
  EXPECT_TRUE(waitFor("Mug")) << "the first run wrote no shop home page";
  // The added paragraph is not in the first version of the page, so the page already on disk
  // cannot satisfy the second wait.
  WriteFile(s.dir / "templates/t/home.html", s.home + "<p>changed</p>\n");
  EXPECT_TRUE(waitFor("<p>changed</p>")) << "the change was not generated within 10 s";
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Distinguishes a watch that handled SIGTERM and returned from one that the signal killed, for
  // which there is no exit status to compare.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A stop ends the run that is going on, whatever it waits for, and then the watch: Ctrl-C
// (SIGINT to the terminal's foreground group), or SIGINT or SIGTERM to the watch alone. The
// product database is a pipe that the test holds open, so that the check, or the run after
// it, waits on it for as long as the test wants.
TEST(Watch, StopEndsTheRunningRunAndTheWatch) {
  struct Case {
    const char* what;
    int signal;
    bool group;
    bool runWaits;  // the run waits (the check has passed); else the check waits
  } cases[] = {
      {"Ctrl-C while the check waits", SIGINT, true, false},
      {"Ctrl-C while the run waits", SIGINT, true, true},
      {"SIGINT to the watch while the check waits", SIGINT, false, false},
      {"SIGINT to the watch while the run waits", SIGINT, false, true},
      {"SIGTERM to the watch while the run waits", SIGTERM, false, true},
  };
  // The test writes at the end to a pipe that nobody reads. By default that would raise SIGPIPE
  // and kill the test program; ignored, it makes write() fail with EPIPE, which can be checked.
  // The previous action is put back after the loop.
  void (*pipeAction)(int) = signal(SIGPIPE, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CheckStore s;
    s.Write();
    const std::string db = s.dir / "data/products.txt";
    // The ordinary file that Write() made has to go before a pipe can take its name. Check()
    // cannot be used from here on, since it would write the database again.
    ASSERT_EQ(unlink(db.c_str()), 0);
    ASSERT_EQ(mkfifo(db.c_str(), 0644), 0);
    pid_t pid = StartWatch(s, true);
    ASSERT_GE(pid, 0);
    // The pipe opens for writing once a reader has it open.
    auto reader = [&] {
      // Opening the write end without blocking fails while no process has the pipe open for
      // reading, so success is the sign that the program has reached its database. It is tried
      // every 25 ms, up to 400 times, about 10 s.
      for (int i = 0; i < 400; ++i) {
        int fd = open(db.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) return fd;
        usleep(25 * 1000);
      }
      return -1;
    };
    // As long as this descriptor stays open and nothing is written, the reader gets neither data
    // nor an end of file, and so keeps waiting.
    int fd = reader();
    ASSERT_GE(fd, 0) << "the check never opened the database";
    if (c.runWaits) {
      close(fd);  // the check reads an empty database and ends
      fd = reader();
      ASSERT_GE(fd, 0) << "the run never opened the database";
    }
    // Leaves the program time to get from opening the pipe into the waiting read, so that the
    // signal arrives in the state the case describes.
    usleep(100 * 1000);
    auto start = std::chrono::steady_clock::now();
    // A negative process id addresses the whole group, as the terminal does on Ctrl-C; a positive
    // one reaches the watch alone, which then has to end its run itself.
    kill(c.group ? -pid : pid, c.signal);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 300 && ended == 0; ++i) {
      // WNOHANG gives 0 while the watch is still running, so the loop can give up after 300 rounds
      // of 20 ms, about 6 s, where a plain wait could hang the test.
      ended = waitpid(pid, &status, WNOHANG);
      if (ended == 0) usleep(20 * 1000);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A watch that did not stop is killed with its whole group and then collected, so nothing is
    // left behind for the next case. ended stays 0, so the check below still fails.
    if (ended == 0) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    EXPECT_EQ(ended, pid) << "the watch did not end within 6 s";
    // Stricter than the 6 s of the loop: a stop that comes late but does come is reported here
    // with the time it took.
    EXPECT_LT(seconds, 3.0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Nothing reads the pipe any more: the waiting run has ended too.
    errno = 0;
    // While a reader still had the pipe open, this one byte would be accepted and write() would
    // return 1. errno is cleared first so that the value tested belongs to this call.
    EXPECT_EQ(write(fd, "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fd);
  }
  signal(SIGPIPE, pipeAction);
}

}  // namespace

namespace {

// A shell run that cannot start names the cause on standard error, also without -v.
TEST(ShellRun, FatalStartupFailureNamesItsCause) {
  // The expected text is all of standard error, with the store's directory as "@", and code is the
  // value the run ends with. The last case is the opposite of the others: an unknown option letter
  // must neither print anything nor stop the run.
  struct Case {
    const char* what;
    // Edits go by length, so they depend on the strings in CheckStore: the first 16 bytes of the
    // store configuration are "AllowPagegen", a TAB and "Yes", and the template set's value is
    // found as a lone t between a TAB and a newline.
    void (*breakIt)(CheckStore&);
    const char* args;
    int code;
    const char* expected;
  } cases[] = {
      {"no store configuration", [](CheckStore&) {}, "-c nosuch.cfg -o ../htdocs", -2,
       "leafpress: the store configuration @/bin/nosuch.cfg does not exist or is a directory\n"},
      {"generation not allowed", [](CheckStore& s) { s.cfg.replace(0, 16, "AllowPagegen\tNo"); },
       "-c tvstore.cfg -o ../htdocs", -16,
       "leafpress: @/bin/tvstore.cfg: \"AllowPagegen\" does not allow page generation for this store\n"},
      {"no template set key",
       [](CheckStore& s) { s.cfg.replace(s.cfg.find("PageGenTmpltSet"), 15, "PageGenTmpltSat"); },
       "-c tvstore.cfg -o ../htdocs", -3,
       "leafpress: @/bin/tvstore.cfg: the required key \"PageGenTmpltSet\" (the template set) is missing\n"},
      {"no output directory", [](CheckStore&) {}, "-c tvstore.cfg", -3,
       "leafpress: no output directory: give -o and the web server's document root\n"},
      {"no product database key",
       [](CheckStore& s) { s.cfg.replace(s.cfg.find("ProductDatabase"), 15, "ProductDatabank"); },
       "-c tvstore.cfg -o ../htdocs", -3,
       "leafpress: @/bin/tvstore.cfg: the required key \"ProductDatabase\" (or \"ProductAPILibrary\") is "
       "missing\n"},
      {"product database missing",
       [](CheckStore& s) { s.cfg.replace(s.cfg.find("products.txt"), 12, "nosuch.txt"); },
       "-c tvstore.cfg -o ../htdocs", -2,
       "leafpress: the product database @/data/nosuch.txt (\"ProductDatabase\") does not exist\n"},
      {"template set missing", [](CheckStore& s) { s.cfg.replace(s.cfg.find("\tt\n"), 3, "\tnosuch\n"); },
       "-c tvstore.cfg -o ../htdocs", -5,
       "leafpress: the template set @/templates/nosuch.cfg (\"PageGenTmpltSet\") cannot be loaded\n"},
      {"unknown option letter is no error", [](CheckStore&) {}, "-c tvstore.cfg -o ../htdocs -q", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CheckStore s;
    c.breakIt(s);
    s.Write();
    // args is put into the command unquoted, so that the shell splits it into separate words. Only
    // standard error is kept, as in CheckStore::Check(), which is not used because it always runs
    // --check.
    e2e::RunResult r = e2e::RunOutsideWeb("/bin/sh", {"-c", s.bin + " " + c.args + " 2>&1 >/dev/null"});
    for (size_t at; (at = r.out.find(s.dir.path)) != std::string::npos;)
      r.out.replace(at, s.dir.path.size(), "@");
    EXPECT_EQ(r.out, c.expected);
    EXPECT_EQ(r.code(), c.code);
  }
}

}  // namespace

namespace {

// A run that ends with a page-level failure (here a product whose template file is
// missing) still removes the page of a product that left the database, as every
// run did; the page whose rewrite failed is not what it removes.
TEST(OldPages, GoAfterARunWithAPageLevelFailure) {
  CheckStore s;
  s.Write();
  // A complete first run, which writes the pages of A1 and B2 that the second run then has to deal
  // with.
  ASSERT_EQ(e2e::RunOutsideWeb(s.bin, {"-c", "tvstore.cfg", "-o", "../htdocs"}).code(), 0);
  std::string pages = s.dir / "htdocs/store";
  // Without this the check that the page is gone could pass simply because it had never been
  // written.
  ASSERT_TRUE(e2e::Exists(pages + "/p-B2.html"));
  // B2 leaves the database and C3 arrives with the template Broken, so a single run has both an
  // old page to remove and a page that fails.
  s.db = "SKU\tNAME\tTILLVANECATEGORY\tTILLVANETEMPLATE\nA1\tMug\tCups\tProduct\nC3\tBowl\tCups\tBroken\n";
  // The template set knows Broken, but its file is never written. The failure therefore belongs to
  // C3's page alone and does not keep the run from starting.
  s.set += "ProductPage2\tBroken;t/broken.html\n";
  s.Write();
  e2e::RunResult r = e2e::RunOutsideWeb(s.bin, {"-c", "tvstore.cfg", "-o", "../htdocs"});
  EXPECT_EQ(r.code(), -7);
  // One line for the product that failed, its SKU, a TAB and the code; A1, which succeeded, is not
  // listed.
  EXPECT_EQ(r.out, "C3\t-7\n");
  EXPECT_FALSE(e2e::Exists(pages + "/p-B2.html"));
  // The page of a product still in the database must survive, which shows that the removal is
  // selective and does not clear the whole directory.
  EXPECT_TRUE(e2e::Exists(pages + "/p-A1.html"));
}

}  // namespace
