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
  static const std::string kLong(300, 'x');
  empty.written = {"", kLong};
  return {plain, failed, empty};
}

// Two chunks: the first holds the first two pages, the second the third.
std::vector<ReportedChunk> SampleChunks() {
  return {{3, 0}, {9, 2}};
}

// The records of pages with their chunks' records before them, the first `records` of them.
std::string Encoded(const std::vector<PageReport>& pages, const std::vector<ReportedChunk>& chunks = {},
                    size_t records = SIZE_MAX) {
  std::string bytes;
  size_t next = 0, written = 0;
  for (size_t i = 0; i < pages.size(); ++i) {
    for (; next < chunks.size() && chunks[next].firstPage == i; ++next) {
      if (written++ < records) EncodeChunkStart(chunks[next], &bytes);
    }
    if (written++ < records) EncodePageReport(pages[i], &bytes);
  }
  return bytes;
}

void ExpectSame(const PageReport& want, const PageReport& got) {
  EXPECT_EQ(want.rc, got.rc);
  EXPECT_EQ(want.rewrites, got.rewrites);
  EXPECT_EQ(want.written, got.written);
  ASSERT_EQ(want.failed.size(), got.failed.size());
  for (size_t i = 0; i < want.failed.size(); ++i) {
    EXPECT_EQ(want.failed[i].named, got.failed[i].named);
    EXPECT_EQ(want.failed[i].name, got.failed[i].name);
    EXPECT_EQ(want.failed[i].code, got.failed[i].code);
  }
}

TEST(WorkerReport, RecordsComeBackInOrder) {
  const std::vector<PageReport> pages = SamplePages();
  const std::vector<ReportedChunk> chunks = SampleChunks();
  WorkerReport report;
  std::string problem;
  const std::string bytes = Encoded(pages, chunks);
  ASSERT_TRUE(DecodeWorkerReport(bytes, &report, &problem)) << problem;
  ASSERT_EQ(pages.size(), report.pages.size());
  for (size_t i = 0; i < pages.size(); ++i) ExpectSame(pages[i], report.pages[i]);
  ASSERT_EQ(chunks.size(), report.chunks.size());
  for (size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].chunk, report.chunks[i].chunk);
    EXPECT_EQ(chunks[i].firstPage, report.chunks[i].firstPage);
  }
}

// A worker that dies may leave any prefix of its records: every whole record
// before the cut is read and the cut one is dropped.
TEST(WorkerReport, CutReportKeepsItsWholeRecords) {
  const std::vector<PageReport> pages = SamplePages();
  const std::vector<ReportedChunk> chunks = SampleChunks();
  const std::string whole = Encoded(pages, chunks);
  // ends[k]: the bytes of the first k + 1 records; pagesIn[k], chunksIn[k]: the pages and chunks among them
  std::vector<size_t> ends, pagesIn, chunksIn;
  for (size_t k = 1; k <= pages.size() + chunks.size(); ++k) {
    const std::string prefix = Encoded(pages, chunks, k);
    WorkerReport report;
    std::string problem;
    ASSERT_TRUE(DecodeWorkerReport(prefix, &report, &problem)) << problem;
    ends.push_back(prefix.size());
    pagesIn.push_back(report.pages.size());
    chunksIn.push_back(report.chunks.size());
  }
  ASSERT_EQ(pages.size(), pagesIn.back());
  ASSERT_EQ(chunks.size(), chunksIn.back());
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    WorkerReport report;
    std::string problem;
    const std::string bytes = whole.substr(0, cut);
    ASSERT_TRUE(DecodeWorkerReport(bytes, &report, &problem)) << cut << ": " << problem;
    size_t wholeRecords = 0;
    while (wholeRecords < ends.size() && ends[wholeRecords] <= cut) ++wholeRecords;
    EXPECT_EQ(wholeRecords == 0 ? 0 : pagesIn[wholeRecords - 1], report.pages.size()) << cut;
    EXPECT_EQ(wholeRecords == 0 ? 0 : chunksIn[wholeRecords - 1], report.chunks.size()) << cut;
  }
}

TEST(WorkerReport, GarbageIsRefused) {
  std::string withNul;
  PageReport nul;
  nul.written = {std::string_view("a\0b", 3)};
  EncodePageReport(nul, &withNul);
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string backChunk;
  EncodeChunkStart({5, 0}, &backChunk);
  EncodeChunkStart({5, 0}, &backChunk);  // the same chunk twice
  const Case cases[] = {
      {"unknown mark", "X"},
      {"chunk taken twice", backChunk},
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
