/*
 * Round-trip tests that run literal tab-separated texts through the reader and back out through
 * the header and record writers, expecting byte-identical output. A second table of cases calls
 * the header writer alone, to pin down when it repeats the stored header and when it builds a new
 * one.
 */
#include "common/tabfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The file as an import stores it and an export writes it back.
std::string ImportAndExport(std::string text) {
  FILE* f = fmemopen(text.data(), text.size(), "r");
  if (f == nullptr) return "(no stream)";
  lpdb::TabReader reader;
  std::string out;
  if (reader.Open(f)) {
    out = lpdb::HeaderLine(reader.header, reader.names);
    lpdb::TabRecord record;
    while (reader.Next(&record)) {
      // The pointers borrow from record.fields, so the list is rebuilt for each record before Next
      // refills it.
      std::vector<const char*> values;
      for (const std::string& field : record.fields) values.push_back(field.c_str());
      out += lpdb::RecordLine(values, record.tail.c_str());
    }
  }
  std::fclose(f);
  return reader.error.empty() ? out : "(error) " + reader.error;
}

TEST(TabFile, ImportAndExportGiveTheFileBack) {
  // The second text has a leading tab, blank lines, a last line without a newline, and a row with
  // five values under three names, whose surplus has to survive in the record's tail.
  const char* const files[] = {
      "SKU\tNAME\tCOST\nA1\tWidget\nB2\t\t9.95\n",
      "\tSKU\t\tNAME\tCOST\n\nA1\tW\t\n\n\r\nB2\tX\tY\tEXTRA\tMORE\n\tC3\tlead\nD4\t\t\t\nlast\tno end",
      "SKU\tNAME\r\n\r\nA1\tx\r\n",
      // A blank line (it begins with CR) with names after the name line.
      "SKU\tNAME\r\n\rz\tb0\r\nA1\tx\r\n",
      "",
  };
  for (const char* file : files) EXPECT_EQ(ImportAndExport(file), file);
}

TEST(TabFile, HeaderLineKeepsTheImportedHeaderWhileItsNamesStand) {
  struct Case {
    std::string header;
    std::vector<std::string> attrs;
    std::string expected;
  };
  // The first two headers come back verbatim, blank lines included, because their names match.
  // Renaming NAME to TITLE, or adding a third name, gives a fresh single line: "more" stands on a
  // line that begins with a carriage return, so it was no name of the old header.
  const Case cases[] = {
      {"\tSKU\t\tNAME\r\n\r\n", {"SKU", "NAME"}, "\tSKU\t\tNAME\r\n\r\n"},
      {"SKU\tNAME\n\rmore\tnames\n", {"SKU", "NAME"}, "SKU\tNAME\n\rmore\tnames\n"},
      {"SKU\tNAME\n", {"SKU", "TITLE"}, "SKU\tTITLE\n"},
      {"SKU\tNAME\n\rmore\n", {"SKU", "NAME", "more"}, "SKU\tNAME\tmore\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(lpdb::HeaderLine(c.header, c.attrs), c.expected) << c.header;
}

}  // namespace
