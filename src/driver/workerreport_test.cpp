/*
 * Encodes sample page records into bytes, decodes them and compares the two, then feeds the
 * decoder cut and malformed input. SamplePages supplies the input and Encoded turns its pages, or
 * the first few of them, into bytes. Decoded names are views of those bytes, so each test holds
 * the bytes in a variable while it reads the report.
 */
#include "driver/workerreport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<PageReport> SamplePages() {
  PageReport plain;
  plain.written = {"/out/store/p-A1.html"};
  PageReport failed;
  failed.rc = -15;
  failed.rewrites = 2;
  failed.failed = {{true, "B2", -15}, {false, "", -19}};
  PageReport empty;
  // Static because the returned page holds only a view of this string. Its length, 300, is more
  // than one byte can count.
  static const std::string kLong(300, 'x');
  empty.written = {"", kLong};
  return {plain, failed, empty};
}

// The records of the first `records` pages.
std::string Encoded(const std::vector<PageReport>& pages, size_t records = SIZE_MAX) {
  std::string bytes;
  for (size_t i = 0; i < pages.size() && i < records; ++i) EncodePageReport(pages[i], &bytes);
  return bytes;
}

void ExpectSame(const PageReport& want, const PageReport& got) {
  EXPECT_EQ(want.rc, got.rc);
  EXPECT_EQ(want.rewrites, got.rewrites);
  EXPECT_EQ(want.written, got.written);
  // Stops this helper before the loop can index past a shorter list; the calling test goes on.
  ASSERT_EQ(want.failed.size(), got.failed.size());
  for (size_t i = 0; i < want.failed.size(); ++i) {
    EXPECT_EQ(want.failed[i].named, got.failed[i].named);
    EXPECT_EQ(want.failed[i].name, got.failed[i].name);
    EXPECT_EQ(want.failed[i].code, got.failed[i].code);
  }
}

TEST(WorkerReport, RecordsComeBackInOrder) {
  const std::vector<PageReport> pages = SamplePages();
  WorkerReport report;
  std::string problem;
  const std::string bytes = Encoded(pages);
  ASSERT_TRUE(DecodeWorkerReport(bytes, &report, &problem)) << problem;
  ASSERT_EQ(pages.size(), report.pages.size());
  for (size_t i = 0; i < pages.size(); ++i) ExpectSame(pages[i], report.pages[i]);
}

// A worker that dies may leave any prefix of its records: every whole record
// before the cut is read and the cut one is dropped.
TEST(WorkerReport, CutReportKeepsItsWholeRecords) {
  const std::vector<PageReport> pages = SamplePages();
  const std::string whole = Encoded(pages);
  std::vector<size_t> ends;  // ends[k]: the bytes of the first k + 1 records
  for (size_t k = 1; k <= pages.size(); ++k) ends.push_back(Encoded(pages, k).size());
  // A cut that falls exactly on a record's end, such as ends[0], leaves that record whole, hence
  // the <= below. A cut of 0 must decode as a report without pages.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    WorkerReport report;
    std::string problem;
    const std::string bytes = whole.substr(0, cut);
    ASSERT_TRUE(DecodeWorkerReport(bytes, &report, &problem)) << cut << ": " << problem;
    size_t wholeRecords = 0;
    while (wholeRecords < ends.size() && ends[wholeRecords] <= cut) ++wholeRecords;
    EXPECT_EQ(wholeRecords, report.pages.size()) << cut;
  }
}

TEST(WorkerReport, GarbageIsRefused) {
  std::string withNul;
  PageReport nul;
  // The length is given because a view made from the literal alone would stop at the NUL and hold
  // just "a".
  nul.written = {std::string_view("a\0b", 3)};
  EncodePageReport(nul, &withNul);
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"unknown mark", "X"},
      {"unknown mark after a record", Encoded(SamplePages()) + "Q"},
      {"NUL in a name", withNul},
  };
  for (const Case& c : cases) {
    WorkerReport report;
    std::string problem;
    EXPECT_FALSE(DecodeWorkerReport(c.bytes, &report, &problem)) << c.what;
    EXPECT_FALSE(problem.empty()) << c.what;
  }
}

}  // namespace
