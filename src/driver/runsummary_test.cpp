/*
 * Turns short lists of names and codes into a FileListNode list and compares the lines that
 * RunSummaryLines makes of it, word for word and in order. The first test covers grouping and
 * counting, the second the cut after twelve lines and the products left out.
 */
#include "driver/runsummary.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Owns the nodes from construction to the end of the scope. It is built in place and not copied,
// as a copy would free the same nodes again.
struct List {
  FileListNode* head = nullptr;
  explicit List(const std::vector<std::pair<const char*, int>>& entries) {
    for (const auto& [name, code] : entries) FileListAdd(&head, name, code);
  }
  ~List() { FreeFileList(&head); }
};

TEST(RunSummary, GroupsFieldsWithTheirPagesAndFailuresByCode) {
  const struct {
    const char* what;
    std::vector<std::pair<const char*, int>> entries;
    std::vector<std::string> lines;
  } kCases[] = {
      {"nothing", {}, {}},
      // A picture's field precedes each product that had it; repeats count once as products.
      {"pictures",
       {{"%%PRODUCT.GRAPHIC%%", -19},
        {"A1", -19},
        {"%%PRODUCT.THUMBNAIL%%", -19},
        {"A1", -19},
        {"%%PRODUCT.GRAPHIC%%", -19},
        {"A1", -19},
        {"%%PRODUCT.GRAPHIC%%", -19},
        {"B2", -19}},
       {"3 \u00d7 -19 missing picture %%PRODUCT.GRAPHIC%% on 2 products",
        "1 \u00d7 -19 missing picture %%PRODUCT.THUMBNAIL%% on 1 product"}},
      // Category fields come before the page that had them; a field whose page is not
      // listed (a category page) is counted without one.
      {"category fields",
       {{"%%CATEGORY.X%%", -18}, {"%%CATEGORY.Y%%", -18}, {"index.html", -18}, {"%%CATEGORY.Z%%", -18}},
       {"1 \u00d7 -18 category field without value %%CATEGORY.X%% on 1 page",
        "1 \u00d7 -18 category field without value %%CATEGORY.Y%% on 1 page",
        "1 \u00d7 -18 category field without value %%CATEGORY.Z%%"}},
      // Failures name their first pages; a nameless one is only counted.
      {"failures",
       {{"a.html", -7},
        {"K1", -15},
        {"b.html", -7},
        {"c.html", -7},
        {"d.html", -7},
        {"a.html", -7},
        {"", -8}},
       {"5 \u00d7 -7 a template file could not be opened: a.html, b.html, c.html and 1 more",
        "1 \u00d7 -15 a product without template file: K1", "1 \u00d7 -8 a page file could not be written"}},
  };
  for (const auto& c : kCases) {
    List list(c.entries);
    // Nothing is left out here, so the lines come from the list alone. In the failures row a.html
    // appears twice: five entries with code -7 but four names, of which three are shown and "1
    // more" stands for d.html. In the pictures row the three entries of the first field belong to
    // A1, A1 and B2, hence 2 products.
    EXPECT_EQ(RunSummaryLines(list.head, {}), c.lines) << c.what;
  }
}

TEST(RunSummary, ManyKindsAreCutAndLeftOutProductsGoByTemplate) {
  std::vector<std::string> fields;
  // All strings are made before their pointers are taken below; a later push_back could move them
  // and leave those pointers dangling.
  for (int i = 0; i < 20; ++i) fields.push_back("%%CATEGORY.F" + std::to_string(i) + "%%");
  std::vector<std::pair<const char*, int>> entries;
  for (const std::string& f : fields) entries.emplace_back(f.c_str(), -18);
  List list(entries);
  std::vector<std::string> lines =
      RunSummaryLines(list.head, {{"C3", "Gift"}, {"E5", ""}, {"D4", "Gift"}, {"C3", "Gift"}});
  // Twelve field lines, one line for the other 8 fields, and one for each of the two template
  // names.
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[11], "1 \u00d7 -18 category field without value %%CATEGORY.F11%%");
  EXPECT_EQ(lines[12], "8 more kinds of problem: the list on standard output has every one");
  // E5 comes before the Gift products although it was passed after C3, because the empty template
  // name sorts first. C3 was passed twice and counts once in the next line.
  EXPECT_EQ(lines[13],
            "1 product without \"TILLVANETEMPLATE\" left out, the set has no default product page: E5");
  EXPECT_EQ(lines[14],
            "2 products whose \"TILLVANETEMPLATE\" Gift is not in the template set left out, the set has no "
            "default product page: C3, D4");
}

}  // namespace
