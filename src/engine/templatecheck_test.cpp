/*
 * Runs the template check on small and very large generated texts, and compares its whole
 * diagnostic output and the category templates it finds with exact strings. Each row of a table
 * goes through one helper that writes the text to a temporary file, checks it against a fixed set
 * of columns and captures standard error. A second helper flattens the uses found into one string,
 * so that a wrong file, position, order or number of uses fails the comparison.
 */
#include "engine/templatecheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/testsupport.h"

namespace {

using testsupport::CaptureStderr;
using testsupport::TempDir;
using testsupport::WriteText;

struct Checked {
  std::string diagnostics;  // standard error, the file's path as "@"
  TemplateCheckResult result;
};

Checked CheckText(const std::string& text) {
  TempDir dir;
  std::string path = dir.path + "/t.html";
  WriteText(path, text);
  const std::vector<std::string> productColumns = {"SKU", "NAME"};
  const std::vector<std::string> categoryColumns = {"TILLVANECATEGORY", "TITLE"};
  // Holds pointers to the two vectors above, so they must live until CheckTemplate returns.
  TemplateCheckInput input;
  input.productColumns = &productColumns;
  input.categoryColumns = &categoryColumns;
  Diagnostics d;
  Checked c;
  c.diagnostics = CaptureStderr([&] { c.result = CheckTemplate(path, "@", input, d); });
  return c;
}

// Joins the uses in the order found, each as file@line:column with a space after it, so an
// expected string ends in a space too.
std::string Uses(const TemplateCheckResult& r) {
  std::string out;
  for (const CategoryTemplateUse& u : r.categoryTemplates)
    out += u.file + "@" + std::to_string(u.line) + ":" + std::to_string(u.column) + " ";
  return out;
}

// Fields and category templates are found as written, also after runs of markers and of list
// begins that a check must pass over in one reading (megabytes here: read again for each
// marker or begin, they would take hours).
TEST(CheckTemplate, FieldsAndCategoryTemplatesAfterRunawayRuns) {
  // 8,388,608 markers; a dot follows them in the text, so the field starts at column 8,388,610,
  // the size plus 2.
  const std::string percents(8 << 20, '%');
  std::string begins;
  // Each begin takes 27 bytes and the first stands at column 6, after "<!-- ", so the 257th is at
  // 6 + 256 * 27 = 6918, where the nesting error is expected.
  for (int i = 0; i < 100000; ++i) begins += "PAGEGEN_CATEGORYLIST_BEGIN ";
  std::string ends;
  // One end for each begin, so the nesting error is the only diagnostic expected.
  for (int i = 0; i < 100000; ++i) ends += "<!-- PAGEGEN_CATEGORYLIST_END -->";
  const std::string misspelt =
      ": error: product field 'NAEM' is not a column of the product database (did you mean "
      "'NAME'?): it comes out empty\n";
  struct Case {
    const char* what;
    std::string text;
    std::string diagnostics;
    std::string uses;
  } cases[] = {
      {"fields", "%%PRODUCT.NAME%% %%CATEGORY.TITLE%% %25%25PRODUCT.NAEM%25%25", "@:1:37" + misspelt, ""},
      {"markers before a field", "%%%%%%PRODUCT.NAEM%%", "@:1:5" + misspelt, ""},
      {"no field after the last dot", "%%PRODUCT. x %%.", "", ""},
      {"a record name too long", "%%PRODUCTS.NAEM%% %%XPRODUCT.NAEM%%", "", ""},
      {"runaway markers, then a field", percents + ".%%PRODUCT.NAEM%%",
       "@:1:" + std::to_string(percents.size() + 2) + misspelt, ""},
      {"two lists",
       "<!-- PAGEGEN_CATEGORYLIST_BEGIN CategoryTemplate=a.html -->x<!-- PAGEGEN_CATEGORYLIST_END -->\n"
       "<!-- PAGEGEN_CATEGORYLIST_BEGIN categorytemplate=\"b.html\" -->x<!-- PAGEGEN_CATEGORYLIST_END -->",
       "", "a.html@1:33 b.html@2:33 "},
      {"the attribute of a later tag is not this list's",
       "<!-- PAGEGEN_CATEGORYLIST_BEGIN -->x<!-- PAGEGEN_CATEGORYLIST_END -->"
       "<!-- PAGEGEN_CATEGORYLIST_BEGIN CategoryTemplate=b.html -->x<!-- PAGEGEN_CATEGORYLIST_END -->",
       "", "b.html@1:102 "},
      // ... and nested past the limit of a run, which the check says once.
      {"runaway begins sharing one attribute", "<!-- " + begins + "CategoryTemplate=c.html -->" + ends,
       "@:1:" + std::to_string(6 + 256 * 27) +
           ": error: list blocks nested 257 deep: a list inside 256 others ends the page with -50 (nested "
           "too "
           "deeply)\n",
       "c.html@1:" + std::to_string(6 + begins.size()) + " "},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, as all rows share the expectations below.
    SCOPED_TRACE(c.what);
    Checked r = CheckText(c.text);
    EXPECT_TRUE(r.result.readable);
    EXPECT_EQ(r.diagnostics, c.diagnostics);
    EXPECT_EQ(Uses(r.result), c.uses);
  }
}

}  // namespace
