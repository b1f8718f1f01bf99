/*
 * Runs ColumnsFor over lists of names and compares each column with the expected one, covering
 * overlong names, names that differ only in case and names that clash with the lp_ columns.
 */
#include "common/schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Schema, ColumnsForCutsFoldsAndNumbersNames) {
  const std::string longAscii(70, 'a');
  const std::string straddling = std::string(62, 'b') + "\xc3\xa9" + "c";  // 'é' over the 63rd byte
  const std::string continuation(70, '\x93');                              // no UTF-8 at the cut
  struct Case {
    std::vector<std::string> attrs;
    std::vector<std::string> cols;
  };
  // A suffix of two bytes leaves 61 for the name, so a numbered long name again fills exactly 63.
  const Case cases[] = {
      {{"SKU", "NAME", "sku", "Sku"}, {"SKU", "NAME", "sku_2", "Sku_3"}},
      {{"lp_pos", "LP_KEY", "lp_tail"}, {"lp_pos_2", "LP_KEY_2", "lp_tail_2"}},
      {{longAscii, longAscii}, {std::string(63, 'a'), std::string(61, 'a') + "_2"}},
      {{straddling}, {std::string(62, 'b')}},
      {{continuation, continuation}, {std::string(63, '\x93'), std::string(61, '\x93') + "_2"}},
  };
  for (const Case& c : cases) {
    std::vector<lpdb::Column> columns = lpdb::ColumnsFor(c.attrs);
    // Stops the test on a wrong count, since the loop below indexes both vectors by the same i.
    ASSERT_EQ(columns.size(), c.cols.size());
    for (size_t i = 0; i < columns.size(); ++i) {
      EXPECT_EQ(columns[i].attr, c.attrs[i]);
      EXPECT_EQ(columns[i].col, c.cols[i]) << "column " << i << " of " << c.attrs[0];
    }
  }
}

}  // namespace
