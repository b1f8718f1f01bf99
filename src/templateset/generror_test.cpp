/*
 * Compares the whole printed report of PG_PrintGenError with text built by hand: Report runs one
 * call with standard output captured, and the expected string is joined from Success or Failure,
 * then Row for the table rows, then kEnd. Expected messages come through M from the same catalogue
 * the report uses, so the tests pin the message numbers and the HTML around them, not the wording.
 * Since two empty texts would compare equal, one test checks separately that the catalogue texts
 * are not empty.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/testfiles.h"
#include "index/idxapi.h"
#include "leafpress/tpltinfo.h"
#include "util/testsupport.h"

namespace {

std::string M(int number) {
  return GetMessageStr(number);
}

// A row that opens its own first cell. Rows that continue a cell begun by a "%%" line start with
// <BR> instead, so the cases spell those out.
std::string Row(const std::string& name, int message) {
  return "<TR><TD><B>" + M(18033) + ":</B> " + name + "</TD><TD>" + M(message) + "</TD></TR>\n";
}

// Table start and end are expected in every report, even when no line earns a row.
const std::string kTable = "<P><TABLE BORDER=1>\n";
const std::string kEnd = "</TABLE>\n</CENTER>\n";

// The address is expected in its final form, with the closing separator the report adds: store
// path "/store" is passed here as "/store/".
std::string Success(const std::string& address) {
  return "<CENTER>\n<B>" + M(18012) + "</B>\n<P><A HREF=\"" + address + "\">" + M(18031) + "</A>\n" + kTable;
}

// The meaning is a message text, the code in digits, or empty for -19; no line break stands
// between it and the table.
std::string Failure(const std::string& meaning, bool warn = false) {
  return "<CENTER>\n" + (warn ? "<B>" + M(18026) + " </B>" : std::string()) + M(18008) + ": " + meaning +
         kTable;
}

std::string Report(int code, int warn, const char* details, const char* storePath, const char* cfgPath) {
  std::vector<char> text;
  // The report writes terminators over the line ends of its details, so a literal must first be
  // copied, with its own terminator, into writable memory. Null stays null to keep that case apart
  // from the empty string.
  if (details != nullptr) text.assign(details, details + strlen(details) + 1);
  return testsupport::CaptureStdout(
      [&] { PG_PrintGenError(code, warn, details != nullptr ? text.data() : nullptr, storePath, cfgPath); });
}

TEST(PrintGenError, CatalogueHasEveryReportText) {
  for (int n : {3000,  18008, 18012, 18013, 18014, 18015, 18016, 18017, 18018, 18019, 18020, 18021,
                18022, 18023, 18024, 18025, 18026, 18029, 18030, 18031, 18032, 18033, 18034, 18035}) {
    EXPECT_STRNE(GetMessageStr(n), "") << n;
  }
}

TEST(PrintGenError, ReportsByResultCodeAndDetailLines) {
  struct Case {
    const char* label;
    int code;
    int warn;
    const char* details;
    std::string expected;
  };
  // Each detail line is a name, a tab and a code. In a run with code -13 the rows carry message
  // 18024, the run's meaning, and "ReturnCode=-13" gives no row because it has no tab. In a run
  // with code 0 or -3 there is no meaning, so "-7" lines print nothing and just the -18 and -19
  // warnings can appear.
  const Case cases[] = {
      {"success without details", 0, 0, nullptr, Success("/store/") + kEnd},
      {"success with empty details", 0, 0, "", Success("/store/") + kEnd},
      {"two failed pages are described by the run's meaning", -13, 0,
       "about.html\t-13\norder.html\t-13\nReturnCode=-13",
       Failure(M(18024)) + Row("about.html", 18024) + Row("order.html", 18024) + kEnd},
      {"code without meaning shows the number; only warning rows appear", -3, 1,
       "a.html\t-7\n%%PRODUCT.COLOR%%\t-18\nSKU1\t-18\n",
       Failure("-3", true) + "<TR><TD>%%PRODUCT.COLOR%%<BR><B>" + M(18033) + ":</B> SKU1</TD><TD>" +
           M(18032) + "</TD></TR>\n" + kEnd},
      {"warnings after success: missing fields, default graphic and thumbnail", 0, 0,
       "%%PRODUCT.COLOR%%\t-18\n%%PRODUCT.SIZE%%\t-18\nSKU123\t-18\nabout.html\t-7\n"
       "%%PRODUCT.GRAPHIC%%\t-19\nSKU9\t-19\n%%product.thumbnail%%\t-19\r\nSKU10\t-19\n",
       Success("/store/") + "<TR><TD>%%PRODUCT.COLOR%%<BR>%%PRODUCT.SIZE%%<BR><B>" + M(18033) +
           ":</B> SKU123</TD><TD>" + M(18032) + "</TD></TR>\n" + Row("SKU9", 18034) + Row("SKU10", 18035) +
           kEnd},
      {"a page name without an open row, a -19 name without flag, -15 and lines without code", -13, 0,
       "\r\n\r\nSKU1\t-18\nSKU2\t-19\nx.html\t-15\nlonely\t\nplain line\nReturnCode=-13\n",
       Failure(M(18024)) + kEnd},
      {"first code with a message", -1, 0, "p.html\t-1", Failure(M(3000)) + Row("p.html", 3000) + kEnd},
      {"the warning code as result has no meaning", -19, 0, "", Failure("") + kEnd},
      {"codes outside the table are numbers", -25, 0, "p.html\t-25", Failure("-25") + kEnd},
      {"positive codes too", 7, 0, "", Failure("7") + kEnd},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Report(c.code, c.warn, c.details, "/store", nullptr), c.expected) << c.label;
  }
}

TEST(PrintGenError, MeaningsFollowTheCodeTable) {
  // The codes left out are tested elsewhere: -1 and -13 have messages, -3 and -15 print as
  // numbers, -19 prints nothing.
  const std::pair<int, int> meanings[] = {
      {-2, 18014},  {-4, 18015},  {-5, 18016},  {-6, 18017},  {-7, 18018},  {-8, 18019},  {-9, 18020},
      {-10, 18021}, {-11, 18022}, {-12, 18023}, {-14, 18025}, {-16, 18013}, {-17, 18029}, {-18, 18030}};
  for (auto [code, message] : meanings) {
    EXPECT_EQ(Report(code, 0, "", "/store", nullptr), Failure(M(message)) + kEnd) << code;
  }
  // -15 lies inside the table but its entry is 0, so the number is shown as for codes beyond the
  // table.
  EXPECT_EQ(Report(-15, 0, "", "/store", nullptr), Failure("-15") + kEnd);
}

TEST(PrintGenError, StoreAddressFromNonSecureDomain) {
  cfgtest::TempDir dir;
  struct Case {
    const char* cfgText;  // null: no configuration path
    const char* storePath;
    const char* address;
  };
  const Case cases[] = {
      {"NonSecureDomain\thttp://shop.example/\n", "/store", "http://shop.example/store/"},
      {"NonSecureDomain\thttp://shop.example\n", "store/", "http://shop.example/store/"},
      {"StoreDir\t/store\n", "/store", "/store/"},
      {nullptr, "/store", "/store/"},
      {nullptr, "", "/"},
      {"NonSecureDomain\thttp://shop.example\n", "", "http://shop.example/"},
  };
  // Numbers the files so that each configuration is read from a file of its own.
  int i = 0;
  for (const Case& c : cases) {
    std::string cfg;
    if (c.cfgText != nullptr) {
      cfg = dir / ("store" + std::to_string(i++) + ".cfg");
      cfgtest::WriteFile(cfg, c.cfgText);
    }
    EXPECT_EQ(Report(0, 0, nullptr, c.storePath, c.cfgText != nullptr ? cfg.c_str() : nullptr),
              Success(c.address) + kEnd)
        << c.address;
  }
  // A configuration that cannot be read falls back to the store path, just like one without the
  // key.
  EXPECT_EQ(Report(0, 0, nullptr, "/store", (dir / "missing.cfg").c_str()), Success("/store/") + kEnd);
}

}  // namespace
