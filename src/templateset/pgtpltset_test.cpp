/*
 * Drives the template set through its public functions on configurations written to temporary
 * files. LoadedSet writes the text, loads it and releases the set at the end of the test;
 * displayName and walk wrap the two ways of reading display names, by position and by cursor.
 * Output buffers are often filled with "unchanged" first, so that a refused look-up can be told
 * from one that copied an empty text. The display name cursor is shared by the whole process, so
 * the order of walks within a test matters.
 */
#include "templateset/pgtpltset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "config/storecfg.h"

#include "util/testsupport.h"

namespace {

using testsupport::TempDir;

// A template set loaded from the given configuration text.
struct LoadedSet {
  TempDir dir;
  // Null when the load is refused, which is why the tests assert it before reading fields.
  PG_TemplateSet* set = nullptr;
  explicit LoadedSet(const std::string& text) {
    std::string file = dir / "vosk1.cfg";
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the load reads it.
    std::ofstream(file, std::ios::binary) << text;
    set = PG_InitTemplateSet(file.c_str());
  }
  // Accepts a null set, so a test may shut the set down itself and then clear the pointer.
  ~LoadedSet() { PG_ShutdownTemplateSet(set); }
};

std::string displayName(PG_TemplateSet* set, const char* selector, int kind, int* result) {
  // Comes back as it is when the look-up writes nothing, which the callers check along with the
  // result.
  char buf[2048] = "unchanged";
  *result = PG_TpltGetDisplayName(set, selector, buf, sizeof buf, kind);
  return buf;
}

// The first call passes the set and starts the walk, the later ones pass null to continue it. Any
// walk in progress elsewhere is abandoned, and the cursor is null afterwards.
std::vector<std::string> walk(PG_TemplateSet* set, int kind) {
  std::vector<std::string> names;
  char buf[2048];
  for (int more = PG_TpltGetNextDisplayName(set, buf, sizeof buf, kind); more;
       more = PG_TpltGetNextDisplayName(nullptr, buf, sizeof buf, kind)) {
    names.push_back(buf);
  }
  return names;
}

TEST(TemplateSet, LoadRejectsUnusableFiles) {
  TempDir dir;
  std::string empty = dir / "empty.cfg";
  std::string noItem = dir / "noitem.cfg";
  std::ofstream(empty).close();
  // A name without a tab, an empty line and a lone tab: the file has bytes but no item.
  std::ofstream(noItem) << "StyleName\n\n\t\n";
  // A directory with the name of a configuration file has to be refused as well.
  mkdir((dir / "set.cfg").c_str(), 0755);
  for (std::string path : {std::string(), dir / "missing.cfg", dir / "set.cfg", empty, noItem}) {
    SCOPED_TRACE(path);
    // The load must refuse these paths silently, without a message on standard output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(PG_InitTemplateSet(path.c_str()), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  // Tested apart from the loop because a std::string cannot be built from null.
  EXPECT_EQ(PG_InitTemplateSet(nullptr), nullptr);
  PG_ShutdownTemplateSet(nullptr);
}

TEST(TemplateSet, TextFieldsAndNumbers) {
  // "creatorname" replaces "CreatorName", since case does not count and the later line wins. The
  // last "StyleName" has no value and must not clear "Plain". "SearchPage2" is not the whole key,
  // so no search page results.
  LoadedSet t(
      "CreatorName\tOld\ncreatorname\tAnna\nCOPYRIGHT\t(c) "
      "2001\nStyleName\tPlain\nInfoPage\tvosk1/info.html\n"
      "DefaultProductGraphic\tnone.gif\nDefaultProductThumbnail\tnone_t.gif\nMaxProdPerPage\t12abc\n"
      "Ignored\tx\nSearchPage2\tNope;no.html\nStyleName\n");
  ASSERT_NE(t.set, nullptr);
  EXPECT_STREQ(t.set->creatorName, "Anna");
  EXPECT_STREQ(t.set->copyright, "(c) 2001");
  EXPECT_STREQ(t.set->styleName, "Plain");
  EXPECT_STREQ(t.set->infoPage, "vosk1/info.html");
  EXPECT_STREQ(t.set->defaultProductGraphic, "none.gif");
  EXPECT_STREQ(t.set->defaultProductThumbnail, "none_t.gif");
  EXPECT_EQ(t.set->prodsPerPage, 12);
  EXPECT_EQ(t.set->searchPage, nullptr);
  EXPECT_EQ(t.set->copyExcludes, nullptr);

  struct Case {
    const char* value;
    int expected;
  };
  // Negative and non-numeric values end at 0, trailing letters are dropped, and a number beyond
  // the int range stops at 2147483647.
  const Case cases[] = {{"-5", 0}, {"12abc", 12}, {"abc", 0}, {"99999999999", 2147483647}, {"7", 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    LoadedSet m(std::string("MaxProdPerPage\t") + c.value + "\n");
    ASSERT_NE(m.set, nullptr);
    EXPECT_EQ(m.set->prodsPerPage, c.expected);
  }
}

TEST(TemplateSet, EntryFieldsAndSeparators) {
  // Covers a doubled separator, a leading one with surplus fields at the end, a name alone, and
  // separators alone.
  LoadedSet t(
      "ProductPage1\tShirt;;shirt.html\n"
      "ProductPage2\t;Mug;mug.html;mug-out.html;sx;extra\n"
      "ProductPage3\tBare\n"
      "ProductPage4\t;;;\n");
  ASSERT_NE(t.set, nullptr);
  PG_TpltNode* n = t.set->productPages;
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n->displayName, "Shirt");
  // The double ';' counts as one separator, so the second text is the template and the output file
  // is missing.
  EXPECT_STREQ(n->templateFile, "shirt.html");
  EXPECT_EQ(n->outputFile, nullptr);
  EXPECT_EQ(n->flag, 0);
  n = n->next;
  EXPECT_STREQ(n->displayName, "Mug");
  EXPECT_STREQ(n->templateFile, "mug.html");
  EXPECT_STREQ(n->outputFile, "mug-out.html");
  // The flag is the first byte of "sx"; "extra" has no field to go to.
  EXPECT_EQ(n->flag, 's');
  n = n->next;
  EXPECT_STREQ(n->displayName, "Bare");
  EXPECT_EQ(n->templateFile, nullptr);
  n = n->next;
  // A value of separators alone still makes an entry, with all texts null, and takes a position in
  // the list.
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->displayName, nullptr);
  EXPECT_EQ(n->next, nullptr);

  char buf[256] = "unchanged";
  EXPECT_EQ(PG_TpltGetTemplateFile(t.set, "Shirt", buf, sizeof buf, PGK_PRODUCTPAGE), 1);
  EXPECT_STREQ(buf, "shirt.html");
  // An entry without output file gives 1 and an empty text, unlike a missing entry, which gives 0
  // and leaves the buffer alone.
  EXPECT_EQ(PG_TpltGetOutputFile(t.set, "Shirt", buf, sizeof buf, PGK_PRODUCTPAGE), 1);
  EXPECT_STREQ(buf, "");
  // Five bytes hold four characters and the terminator.
  EXPECT_EQ(PG_TpltGetOutputFile(t.set, "Mug", buf, 5, PGK_PRODUCTPAGE), 1);
  EXPECT_STREQ(buf, "mug-");
  // Refills the buffer to show that the two refused look-ups below do not write to it.
  strcpy(buf, "unchanged");
  // The name differs in case here; on the next line the name is right but the kind's list is
  // empty.
  EXPECT_EQ(PG_TpltGetTemplateFile(t.set, "shirt", buf, sizeof buf, PGK_PRODUCTPAGE), 0);
  EXPECT_EQ(PG_TpltGetTemplateFile(t.set, "Shirt", buf, sizeof buf, PGK_SITEPAGE), 0);
  EXPECT_STREQ(buf, "unchanged");
}

TEST(TemplateSet, SelectsByPositionNotByNameDigits) {
  // "SitePageB" comes first in the file, so it is position 1 although its letter sorts after
  // "SitePageA".
  LoadedSet t(
      "SitePageB\tSecond;b.html;b.html\nSitePageA\tFirst;a.html;a.html\n"
      "SitePage\tAbout us;vosk1/about.html;about.html;s\n");
  ASSERT_NE(t.set, nullptr);
  struct Case {
    const char* selector;
    int result;
    const char* name;
  };
  // Numbers up to 1 and text without a number all pick the first entry. "About us" is the third
  // entry's display name, yet it picks the first, because selectors are not compared with display
  // names. A position past the end gives 0 and leaves the buffer alone.
  const Case cases[] = {
      {"1", 1, "Second"},
      {"SitePage2", 1, "First"},
      {"sitepage3", 1, "About us"},
      {"SitePage4", 0, "unchanged"},
      {"", 1, "Second"},
      {"0", 1, "Second"},
      {"-3", 1, "Second"},
      {"About us", 1, "Second"},
      {"SitePage", 1, "Second"},
      {"3rd", 1, "About us"},
      {"99999999999", 0, "unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    // Starts at a value the function does not return, so both 0 and 1 must really have been
    // stored.
    int result = -1;
    EXPECT_EQ(displayName(t.set, c.selector, PGK_SITEPAGE, &result), c.name);
    EXPECT_EQ(result, c.result);
  }
  int result = -1;
  EXPECT_EQ(displayName(t.set, nullptr, PGK_SITEPAGE, &result), "Second");
  // The kind is valid but has no entries, so even position 1 fails.
  EXPECT_EQ(displayName(t.set, "1", PGK_PRODUCTPAGE, &result), "unchanged");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(PG_TpltIsSecureFile(t.set, "About us", PGK_SITEPAGE), 1);
  EXPECT_EQ(PG_TpltIsSecureFile(t.set, "First", PGK_SITEPAGE), 0);
  EXPECT_EQ(PG_TpltIsSecureFile(t.set, "Nope", PGK_SITEPAGE), 0);
}

TEST(TemplateSet, KindsOutsideTheTableAddressNoList) {
  LoadedSet t("ProductPage\tP;p.html\nSecureFile\tS\n");
  ASSERT_NE(t.set, nullptr);
  // 0 and 8 lie just outside the valid range of 1 to 7. "P" exists in the set, so the look-ups
  // fail because of the kind and not the name.
  for (int kind : {0, 8, -1}) {
    SCOPED_TRACE(kind);
    char buf[256] = "unchanged";
    EXPECT_EQ(PG_TpltGetDisplayName(t.set, "1", buf, sizeof buf, kind), 0);
    EXPECT_EQ(PG_TpltGetTemplateFile(t.set, "P", buf, sizeof buf, kind), 0);
    EXPECT_EQ(PG_TpltGetOutputFile(t.set, "P", buf, sizeof buf, kind), 0);
    EXPECT_EQ(PG_TpltIsSecureFile(t.set, "P", kind), 0);
    EXPECT_EQ(PG_TpltGetNextDisplayName(t.set, buf, sizeof buf, kind), 0);
    EXPECT_STREQ(buf, "unchanged");
  }
  // The refused walks above cleared the cursor; new walks over real lists still work.
  EXPECT_EQ(walk(t.set, PGK_PRODUCTPAGE), std::vector<std::string>{"P"});
  EXPECT_EQ(walk(t.set, PGK_SECUREFILE), std::vector<std::string>{"S"});
}

TEST(TemplateSet, LaterSingleEntriesReplaceEarlierOnes) {
  LoadedSet t(
      "DefaultProductPage\tOld;old.html\nSearchPage\tFind;find.html\n"
      "DefaultProductPage\tNew;new.html\nSearchPage\tSeek;seek.html;search.html\n");
  ASSERT_NE(t.set, nullptr);
  EXPECT_EQ(walk(t.set, PGK_DEFAULTPRODUCTPAGE), std::vector<std::string>{"New"});
  EXPECT_EQ(walk(t.set, PGK_SEARCHPAGE), std::vector<std::string>{"Seek"});
  int result = 0;
  // The selector may carry a number after the keyword, although the configuration key for this
  // kind must match whole.
  EXPECT_EQ(displayName(t.set, "DefaultProductPage1", PGK_DEFAULTPRODUCTPAGE, &result), "New");
}

TEST(TemplateSet, ShopHomeFlagControlsProductPages) {
  LoadedSet t(
      "ShopHomePage1\tHome;home.html;index.html;N\nShopHomePage2\tShop;shop.html;shop.html;Y\n"
      "ShopHomePage3\tPlain;plain.html;plain.html\nShopHomePage4\tLow;low.html;low.html;no\n");
  ASSERT_NE(t.set, nullptr);
  struct Case {
    const char* selector;
    int expected;
  };
  // Entry 4 has "no", of which only the 'n' counts. Position 9 does not exist and gives 1, while
  // the empty selector picks entry 1 with its 'N' and gives 0.
  const Case cases[] = {{"1", 0}, {"ShopHomePage2", 1}, {"3", 1}, {"4", 0}, {"9", 1}, {"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    EXPECT_EQ(PG_TpltAreThereProdPages(t.set, c.selector), c.expected);
  }
  EXPECT_EQ(PG_TpltAreThereProdPages(nullptr, "1"), 1);
}

TEST(TemplateSet, CopyExcludedDirectories) {
  LoadedSet t("CopyExcludesDirs\t;CVS;;old;\n");
  ASSERT_NE(t.set, nullptr);
  struct Case {
    const char* dir;
    int expected;
  };
  // Neither a part of a name ("ol") nor a run across separators ("CVS;old") may match, and the
  // empty segments must not match an empty name.
  const Case cases[] = {{"CVS", 1}, {"old", 1}, {"cvs", 0}, {"", 0}, {"ol", 0}, {"CVS;old", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    EXPECT_EQ(PG_TpltIsDirCopyExcluded(t.set, c.dir), c.expected);
  }
  // Without the key the text is null, which excludes nothing.
  LoadedSet none("StyleName\tx\n");
  EXPECT_EQ(PG_TpltIsDirCopyExcluded(none.set, "CVS"), 0);
}

TEST(TemplateSet, AddSecureFileKeepsOneEntryPerName) {
  LoadedSet t("SecureFile1\tcart.gif\n");
  ASSERT_NE(t.set, nullptr);
  EXPECT_EQ(PG_TpltAddSecureFile(t.set, "order.html"), 1);
  EXPECT_EQ(PG_TpltAddSecureFile(t.set, "order.html"), 1);
  EXPECT_EQ(PG_TpltAddSecureFile(t.set, "cart.gif"), 1);
  // Differs from "order.html" in case only, and so gets an entry of its own.
  EXPECT_EQ(PG_TpltAddSecureFile(t.set, "Order.html"), 1);
  // Added names follow the loaded ones in the order they were added; the repeats left no trace.
  EXPECT_EQ(walk(t.set, PGK_SECUREFILE), (std::vector<std::string>{"cart.gif", "order.html", "Order.html"}));
  EXPECT_EQ(PG_TpltAddSecureFile(nullptr, "x"), 1);
}

TEST(TemplateSet, DisplayNameWalkIsProcessWideAndEndsWithItsSet) {
  LoadedSet t("TillvanePage1\tOrder;o.html\nTillvanePage2\tCart;c.html\nSitePage\tAbout;a.html\n");
  ASSERT_NE(t.set, nullptr);
  char buf[2048];
  ASSERT_EQ(PG_TpltGetNextDisplayName(t.set, buf, sizeof buf, PGK_TILLVANEPAGE), 1);
  EXPECT_STREQ(buf, "Order");
  // A new walk abandons the one in progress.
  EXPECT_EQ(walk(t.set, PGK_SITEPAGE), std::vector<std::string>{"About"});
  // The walk over the site pages ran to its end, so nothing is left to continue. The kind passed
  // here has no influence.
  EXPECT_EQ(PG_TpltGetNextDisplayName(nullptr, buf, sizeof buf, PGK_TILLVANEPAGE), 0);

  ASSERT_EQ(PG_TpltGetNextDisplayName(t.set, buf, sizeof buf, PGK_TILLVANEPAGE), 1);
  // The cursor stands on "Cart" at this point; releasing the set has to clear it, or the call
  // below would read freed memory.
  PG_ShutdownTemplateSet(t.set);
  // Keeps the destructor of LoadedSet from releasing the set a second time.
  t.set = nullptr;
  EXPECT_EQ(PG_TpltGetNextDisplayName(nullptr, buf, sizeof buf, PGK_TILLVANEPAGE), 0);
}

TEST(TemplateSet, PrintShowsTextsAndPageLists) {
  // The expected output leaves out "cart.gif", since secure files are not printed, the headings of
  // the two empty lists, and an OutputFile line for "Shirt", which has no output file.
  LoadedSet t(
      "CreatorName\tAnna\nStyleName\tPlain\nSitePage1\tAbout us;vosk1/about.html;about.html;s\n"
      "ProductPage1\tShirt;;shirt.html\nDefaultProductPage\tNew;new.html\nSecureFile\tcart.gif\n"
      "TillvanePage\tOrder;order.html;order.html\n");
  ASSERT_NE(t.set, nullptr);
  testing::internal::CaptureStdout();
  PrintTemplateSet(t.set);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "CreatorName: Anna\nStyleName: Plain\n"
            "\nDefaultProdPage\nDisplayName: New\nFilePath: new.html\n"
            "\nProdPages\nDisplayName: Shirt\nFilePath: shirt.html\n"
            "\nSitePages\nDisplayName: About us\nFilePath: vosk1/about.html\nOutputFile: about.html\n"
            "\nTillvanePages\nDisplayName: Order\nFilePath: order.html\nOutputFile: order.html\n");
}

TEST(TemplateSet, LoadKeepsTheCallersItemWalk) {
  CIL_List* outer = CIL_CreateList();
  CIL_AddItem(outer, "a", "1");
  CIL_AddItem(outer, "b", "2");
  char* name = nullptr;
  char* value = nullptr;
  // Leaves the caller's walk between "a" and "b" while the load runs a walk of its own.
  ASSERT_EQ(CIL_GetNextNVP(outer, &name, &value), 1);
  LoadedSet t("SitePage\tAbout;a.html\nSitePage\tMore;m.html\n");
  ASSERT_NE(t.set, nullptr);
  // Must go on with "b" from the outer list, not with anything of the loaded configuration.
  ASSERT_EQ(CIL_GetNextNVP(nullptr, &name, &value), 1);
  EXPECT_STREQ(name, "b");
  CIL_FreeList(outer);
}

TEST(TemplateSet, LargeAndOddConfigurationsLoad) {
  std::string text;
  for (int i = 0; i < 5000; ++i)
    text += "ProductPage" + std::to_string(i) + "\tP" + std::to_string(i) + ";p.html\n";
  // Adds lines without a value or without a name, and runs of 70000 separators both as a name and
  // as a value; the load has to get through them and keep the product pages intact.
  text += "SitePage\n\tSitePage\tS\n" + std::string(70000, ';') + "\tx\nSitePage9\t" +
          std::string(70000, ';') + "\n";
  LoadedSet t(text);
  ASSERT_NE(t.set, nullptr);
  EXPECT_EQ(walk(t.set, PGK_PRODUCTPAGE).size(), 5000u);
  int result = 0;
  // Names count from 0 and positions from 1, so position 5000 is "P4999".
  EXPECT_EQ(displayName(t.set, "5000", PGK_PRODUCTPAGE, &result), "P4999");
  char buf[256];
  EXPECT_EQ(PG_TpltGetTemplateFile(t.set, "P4321", buf, sizeof buf, PGK_PRODUCTPAGE), 1);
  EXPECT_STREQ(buf, "p.html");
}

}  // namespace
