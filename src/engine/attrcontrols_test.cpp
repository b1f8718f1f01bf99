/*
 * Expands the attribute tag for made-up products against a small attribute pool on disk and
 * compares the page text byte for byte. The fixture writes and opens the pool before each test and
 * shuts it down afterwards; Expand wraps one product and that pool in a context, calls
 * ProcessAttributes and returns what reached the page. The last test calls the display functions
 * directly, to cover their early return without a label.
 */
#include "engine/attrcontrols.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "attributes/attrdb.h"
#include "engine/tagtest_support.h"
#include "product/skulist.h"

namespace {

class AttrControls : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "shop.adb";
    // Tab-separated columns: attribute number, control type, label and comma-separated values.
    // Values are addressed by position from 1, so 2 and 3 of attribute 1 are M and L. Type 9 of
    // attribute 8 matches no case of the switch in ProcessAttributes.
    tagtest::WriteFile(path_,
                       "1\t1\tSize\tS,M,L\n"
                       "2\t2\tMessage\t\n"
                       "3\t3\tColour\tRed,Blue\n"
                       "4\t4\tExtras\tRed,Blue\n"
                       "5\t5\tEngraving\tA,B\n"
                       "6\t6\tBox\tS,M,L\n"
                       "7\t7\tMulti\tS,M,L\n"
                       "8\t9\tOdd\tX\n");
    pool_ = AD_InitAttributePool(path_.c_str());
    ASSERT_NE(pool_, nullptr);
  }
  void TearDown() override { AD_ShutdownAttributePool(pool_); }

  // Expands PAGEGEN_ATTRIBUTES for a product whose attribute list is attrs.
  std::string Expand(const char* sku, const char* attrs, int* result = nullptr) {
    // The field name differs in case from the one ProcessAttributes asks for, so the expected
    // controls also depend on FindProdAttr ignoring case. The null pair ends the record.
    ProdAttr record[] = {{const_cast<char*>("SKU"), const_cast<char*>(sku)},
                         {const_cast<char*>("TillvaneAttributes"), const_cast<char*>(attrs)},
                         {nullptr, nullptr}};
    // Moves the terminator up one place, so that the product lacks the field altogether rather
    // than holding an empty value.
    if (!attrs) record[1] = {nullptr, nullptr};
    SkuListNode node{const_cast<char*>(sku), nullptr, record, nullptr};
    PageContext ctx{run_};
    ctx.product = &node;
    ctx.attrPool = pool_;
    tagtest::CapturedPage page;
    int r = ProcessAttributes(nullptr, &page.out, &ctx, "<!-- PAGEGEN_ATTRIBUTES -->");
    if (result) *result = r;
    return page.Text();
  }

  tagtest::TempDir dir_;
  std::string path_;
  AttrPool* pool_ = nullptr;
  PageRun run_;
};

// Output for "1:2,3". DisplayListBox writes up to the end of the SELECT; the final line break
// comes from ProcessAttributes, which adds one after each non-empty entry.
const char* const kSizeSelect =
    "Size<BR>\n<SELECT SIZE=\"1\" NAME=\"Size\">\n"
    "<OPTION VALUE=\"M\" SELECTED>M</OPTION>\n"
    "<OPTION VALUE=\"L\" >L</OPTION>\n"
    "</SELECT>\n<BR>";

TEST_F(AttrControls, EachTypeWritesItsControl) {
  struct Case {
    const char* attrs;
    std::string expected;
  } cases[] = {
      {"1:2,3", kSizeSelect},
      {"7:2,3",
       "Multi<BR>\n<SELECT SIZE=\"5\" NAME=\"Multi\" MULTIPLE>\n"
       "<OPTION VALUE=\"M\" SELECTED>M</OPTION>\n<OPTION VALUE=\"L\" >L</OPTION>\n</SELECT>\n<BR>"},
      {"6:3",
       "Box<BR>\n<SELECT SIZE=\"5\" NAME=\"Box\">\n<OPTION VALUE=\"L\" SELECTED>L</OPTION>\n</SELECT>\n<BR>"},
      {"3:1,2",
       "Colour<BR>\n"
       "<INPUT TYPE=\"RADIO\" NAME=\"Colour\" VALUE=\"Red\" CHECKED>Red<BR>\n"
       "<INPUT TYPE=\"RADIO\" NAME=\"Colour\" VALUE=\"Blue\" >Blue<BR>\n<BR>"},
      {"4:1,2",
       "Extras<BR>\n"
       "<INPUT TYPE=\"CHECKBOX\" NAME=\"Red\" CHECKED>Red<BR>\n"
       "<INPUT TYPE=\"CHECKBOX\" NAME=\"Blue\" >Blue<BR>\n<BR>"},
      {"2:1", "Message<BR><TEXTAREA ROWS=\"12\" COLS=\"65\" NAME=\"Message\"></TEXTAREA>\n<BR>"},
      {"5:", "Engraving<BR><INPUT TYPE=\"TEXT\" SIZE=\"15\" NAME=\"Engraving\">\n<BR>"},
      {"5:1,2", "Engraving<BR><INPUT TYPE=\"TEXT\" SIZE=\"15\" NAME=\"Engraving\">\n<BR>"},
  };
  for (const Case& c : cases) {
    int result = 99;
    EXPECT_EQ(Expand("A1", c.attrs, &result), c.expected) << c.attrs;
    EXPECT_EQ(result, 0) << c.attrs;
  }
}

// In "1:9,,2,3" the 9 is past the three values and the empty piece reads as 0, so neither is
// visited; M is then the first value found and takes the preselection.
TEST_F(AttrControls, ValuesAndAttributesThePoolLacks) {
  struct Case {
    const char* attrs;
    std::string expected;
  } cases[] = {
      // No value exists: the SELECT stays empty.
      {"1:9", "Size<BR>\n<SELECT SIZE=\"1\" NAME=\"Size\">\n</SELECT>\n<BR>"},
      // Missing and empty pieces are skipped; the first existing value is the preselected one.
      {"1:9,,2,3", kSizeSelect},
      // No value list at all.
      {"1", "Size<BR>\n<SELECT SIZE=\"1\" NAME=\"Size\">\n</SELECT>\n<BR>"},
      // Unknown type, unknown attribute: no control, the line break stays.
      {"8:1", "<BR>"},
      {"99:1,2", "<BR>"},
      // Empty entries are skipped entirely; entries are written in order.
      {"5:||1:2,3|",
       std::string("Engraving<BR><INPUT TYPE=\"TEXT\" SIZE=\"15\" NAME=\"Engraving\">\n<BR>") + kSizeSelect},
      // A list that does not start with a digit is no attribute list.
      {"none", ""},
      {"|1:2", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand("A1", c.attrs), c.expected) << c.attrs;
}

// Covers an empty SKU, an absent attribute field and a null product; each returns 0 before the
// pool is consulted.
TEST_F(AttrControls, NoProductOrNoSkuWritesNothing) {
  EXPECT_EQ(Expand("", "1:2,3"), "");
  EXPECT_EQ(Expand("A1", nullptr), "");

  PageContext ctx{run_};
  ctx.attrPool = pool_;
  tagtest::CapturedPage page;
  EXPECT_EQ(ProcessAttributes(nullptr, &page.out, &ctx, "<!-- PAGEGEN_ATTRIBUTES -->"), 0);
  EXPECT_EQ(page.Text(), "");
}

// Attribute 42 is not in the pool, and a null pool yields no label either. The label is fetched
// before the first write, so no partial control appears.
TEST_F(AttrControls, DisplayOperationsWriteNothingWithoutLabel) {
  tagtest::CapturedPage page;
  DisplayListBox(&page.out, pool_, 42, "1", 1, 0);
  DisplayButtons(&page.out, pool_, 42, "1", 3);
  DisplayTextArea(&page.out, pool_, 42, "");
  DisplayEntryField(&page.out, pool_, 42, "");
  DisplayListBox(&page.out, nullptr, 1, "1", 1, 0);
  EXPECT_EQ(page.Text(), "");
}

}  // namespace
