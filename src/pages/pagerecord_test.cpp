/*
 * Saves a small page record to a temporary file, loads it back and compares it field by field,
 * then gives the loader altered, foreign and cut-off copies and expects it to vouch for none of
 * them. The saved bytes stay in memory, so each later case can overwrite the same path with its
 * own variant. The receiving record is told its run hash and output directory before
 * LoadPageRecord is called, because the load is judged against them.
 */
#include "pages/pagerecord.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "util/testsupport.h"

namespace {

using testsupport::TempDir;

// A path that cannot be opened gives an empty string, since its stream buffer yields no
// characters.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary that dies at the end of the statement, which flushes and closes the
// file before a load reads it.
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A record of two pages: a product page that wrote its own file only, and a list page of two
// files, one of which it recorded again from a category page written before, with a warning.
void MakeRecord(PageRecord& r, const std::string& outDir) {
  r.runHash = HashBytes("run", 3);
  r.productDbKnown = true;
  r.productDbHash = HashBytes("db", 2);
  r.outDir = outDir;
  r.inputs.Open();
  r.inputs.Note(kInputFile, "tpl/product.html", HashBytes("p", 1));
  r.inputs.Note(kInputList, "", HashBytes("l", 1));
  r.sets.push_back(r.inputs.Close());

  RecordedPage product;
  product.key = "pSKU-1";
  product.hasProduct = true;
  product.ownFileOnly = true;
  product.product = HashBytes("record", 6);
  product.ownFile = HashBytes("page", 4);
  RecordedPage list;
  // The length is explicit because the key holds zero bytes: 5 + 1 + 13 + 1 = 20. Without it the
  // literal would end after "hHome".
  list.key = std::string("hHome\0tpl/home.html\0", 20) + outDir + "index.html0";
  list.rc = -18;
  RecordedFiles& files = list.More();
  files.files = {{outDir + "index.html", HashBytes("a", 1)}, {outDir + "c-A.html", HashBytes("b", 1)}};
  // Runs parallel to files: index.html is the page's own, c-A.html is not.
  files.own = {true, false};
  files.failed = {{"TITLE", -18}, {outDir + "index.html", -18}};
  r.pages.push_back(std::move(product));
  r.pages.push_back(std::move(list));
  r.order = {{0, 0, false}, {1, 0, false}};
  r.sharedNow = {outDir + "p-twice.html"};
}

// A failed ASSERT leaves only this helper; the calling test goes on.
void ExpectSameFiles(const RecordedPage& a, const RecordedPage& b) {
  ASSERT_EQ(a.more != nullptr, b.more != nullptr);
  if (!a.more) return;
  EXPECT_EQ(a.more->files, b.more->files);
  EXPECT_EQ(a.more->own, b.more->own);
  EXPECT_EQ(a.more->failed, b.more->failed);
}

TEST(PageRecord, ReadsWhatItWroteAndNothingOfADamagedOrForeignRecord) {
  TempDir dir;
  const std::string path = dir.path + "/record";
  const std::string outDir = dir.path + "/htdocs/";
  const std::string otherDir = dir.path + "/other/";
  ASSERT_EQ(mkdir(outDir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(otherDir.c_str(), 0755), 0);
  PageRecord made;
  MakeRecord(made, outDir);
  ASSERT_TRUE(SavePageRecord(made, path.c_str()));
  const std::string bytes = ReadAll(path);

  PageRecord read;
  read.runHash = made.runHash;
  read.productDbKnown = true;
  read.productDbHash = made.productDbHash;
  read.outDir = outDir;
  LoadPageRecord(read, path.c_str(), true, {outDir + "killed.html"});
  ASSERT_TRUE(read.vouches);
  EXPECT_TRUE(read.productsUnchanged);
  EXPECT_EQ(read.unknown.count(outDir + "killed.html"), 1u);
  EXPECT_EQ(read.shared.count(outDir + "p-twice.html"), 1u);
  ASSERT_EQ(read.oldInputs.size(), 2u);
  EXPECT_EQ(read.oldInputs[0].key, "tpl/product.html");
  EXPECT_EQ(read.oldSets, made.sets);
  ASSERT_EQ(read.oldPages.size(), 2u);
  EXPECT_EQ(FindOldPage(read, "pSKU-2"), kNoPage);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(read.oldPages[i].key, made.pages[i].key);
    EXPECT_EQ(read.oldPages[i].rc, made.pages[i].rc);
    EXPECT_EQ(read.oldPages[i].ownFileOnly, made.pages[i].ownFileOnly);
    EXPECT_EQ(read.oldPages[i].product, made.pages[i].product);
    EXPECT_EQ(read.oldPages[i].ownFile, made.pages[i].ownFile);
    ExpectSameFiles(read.oldPages[i], made.pages[i]);
    // The keys are looked up crosswise: page 1's at i = 0, page 0's at i = 1.
    EXPECT_EQ(FindOldPage(read, made.pages[1 - i].key), 1 - i) << "out of order";
  }

  // Another database: the record still vouches, but each product is compared with its hash.
  PageRecord otherDb;
  // Neither productDbKnown nor productDbHash is set here, unlike in the load above.
  otherDb.runHash = made.runHash;
  otherDb.outDir = outDir;
  LoadPageRecord(otherDb, path.c_str(), true, {});
  EXPECT_TRUE(otherDb.vouches);
  EXPECT_FALSE(otherDb.productsUnchanged);

  struct Case {
    const char* what;
    std::string bytes;
    bool keep;
    Hash128 runHash;
    // Empty stands for the test's own outDir, filled in by the loop.
    std::string outDir = "";
  };
  std::string flipped = bytes;
  // Flips one bit of the middle byte, so the length stays right and only the content differs.
  flipped[flipped.size() / 2] ^= 0x20;
  // Each case departs from the load that succeeded in one respect; the first differs only in keep
  // being false.
  const Case cases[] = {
      {"a full run", bytes, false, made.runHash},
      {"another run's settings", bytes, true, HashBytes("other", 5)},
      {"a byte changed", flipped, true, made.runHash},
      {"no record", "", true, made.runHash},
      {"another output directory", bytes, true, made.runHash, otherDir},
  };
  for (const Case& c : cases) {
    WriteAll(path, c.bytes);
    PageRecord r;
    r.runHash = c.runHash;
    r.outDir = c.outDir.empty() ? outDir : c.outDir;
    LoadPageRecord(r, path.c_str(), c.keep, {});
    EXPECT_FALSE(r.vouches) << c.what;
    EXPECT_TRUE(r.oldPages.empty()) << c.what;
  }
  // Every shorter record, as a disk that filled up leaves one, vouches for nothing.
  for (size_t n = 0; n < bytes.size(); ++n) {
    // n stops one short of the full size, so the complete record is not among the cases.
    WriteAll(path, bytes.substr(0, n));
    PageRecord r;
    r.runHash = made.runHash;
    r.outDir = outDir;
    LoadPageRecord(r, path.c_str(), true, {});
    EXPECT_FALSE(r.vouches) << n << " bytes";
  }
}

}  // namespace
