/*
 * Checks the template test by writing small templates into a temporary directory and comparing the
 * verdict with the expected one.
 */
#include "engine/pagewrites.h"

#include <gtest/gtest.h>

#include <string>

#include "util/testsupport.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteText;

TEST(PageWrites, TagsThatWriteOtherFilesAreFoundInAnyCase) {
  struct Case {
    const char* text;
    bool onlyItsOwn;
  };
  // The last case expects false for a bare mention, because the search runs over the raw text and
  // doesn't parse tags.
  const Case cases[] = {
      {"<HTML>%%NAME%% <A HREF=\"PG_CATEGORYFILE#x\">c</A></HTML>", true},
      {"<!-- PAGEGEN_PRODUCTLIST_BEGIN --> %%NAME%% <!-- PAGEGEN_PRODUCTLIST_END -->", true},
      {"<!-- PAGEGEN_STOREWELCOME --> <!-- PAGEGEN_ATTRIBUTES -->", true},
      {"<!-- PAGEGEN_CATEGORYLIST_BEGIN CategoryTemplate=c.html --> x <!-- PAGEGEN_CATEGORYLIST_END -->", false},
      {"<!-- pagegen_categorylist_begin -->", false},
      {"<!-- PAGEGEN_TEXT_BEGIN --> words <!-- PAGEGEN_TEXT_END -->", false},
      {"plain text naming PAGEGEN_Text_Begin outside any tag", false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::string path = dir.path + "/t.html";
    WriteText(path, c.text);
    // The cases share one path, so the streamed text is what tells which template failed.
    EXPECT_EQ(c.onlyItsOwn, WritesOnlyItsOwnPage(path)) << c.text;
  }
  // A template that can't be opened counts as true, since its page fails before writing anything.
  EXPECT_TRUE(WritesOnlyItsOwnPage(dir.path + "/missing.html"));
}

// A name past the first read chunk is found as well as one in it.
TEST(PageWrites, TagFarIntoALargeTemplateIsFound) {
  TempDir dir;
  std::string path = dir.path + "/big.html";
  // With reads of 16384 bytes, six chunks cover 98304, so the tag at offset 100000 arrives in the
  // seventh.
  WriteText(path, std::string(100000, 'a') + "<!-- PAGEGEN_CATEGORYLIST_BEGIN -->");
  EXPECT_FALSE(WritesOnlyItsOwnPage(path));
}

}  // namespace
