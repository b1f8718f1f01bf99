#include "product/skuindex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "product/dbaccess.h"
#include "product/getdata.h"
#include "product/testdb.h"

namespace {

namespace br = builtin_reader;
using testsupport::TempDir;
using testsupport::WriteText;

// Longer than the 512-byte chunk KeyAt reads, so comparing this key takes a second read.
const std::string kLongKey(700, 'L');
// The later a1 must lose to A1, the blank line yields no key, and the leading tab is skipped,
// which makes C3 a key.
const std::string kDb = "SKU\tName\tPrice\n"
                        "A1\tFirst\t1\n"
                        "b2\tSecond\t2\n"
                        "\tC3\tLeading tab\t3\n"
                        "a1\tLater duplicate\t9\n"
                        "\n"
                        "D4\tCRLF\t4\r\n" +
                        kLongKey + "\tLong key\t5\n" +
                        "F6\tLast, no line end\t6";

// Enough records after db's own that the file is indexed.
std::string Indexed(std::string db) {
  std::string filler;
  // These lines come to 78,890 bytes, above the 65,536 below which no index is written or used.
  for (int i = 0; i < 2000; ++i) filler += "Z" + std::to_string(i) + "\tFiller record of the index test\t0\n";
  // Inserting after the last line end keeps an unterminated final record, such as F6, last in the
  // file.
  size_t end = db.rfind('\n') + 1;
  return db.insert(end, filler);
}

// The record of key as the reader returns it for db through fp.
std::string Retrieve(FILE* fp, const std::string& db, const char* key) {
  ProdAttr* record = br::PAPI_RetrieveInfo(fp, "", key, 1, db.c_str(), "", "", "", nullptr, nullptr, nullptr);
  std::string text = RecordText(record);
  FreeProdRecord(record);
  return text;
}

std::string IndexPath(const std::string& db) {
  char path[4096];
  br::SkuIndexPath(db.c_str(), path, sizeof path);
  return path;
}

TEST(SkuIndex, FindsWhatTheScanFindsAndIsNotUsedOnceTheFileChanges) {
  TempDir dir;
  std::string db = dir / "products.txt";
  WriteText(db, Indexed(kDb));
  const char* keys[] = {"A1", "a1", "B2", "C3", "D4", kLongKey.c_str(), "F6", "SKU", "", "missing", "A"};
  FILE* fp = std::fopen(db.c_str(), "r");
  ASSERT_NE(fp, nullptr);
  std::vector<std::string> scanned;
  for (const char* key : keys) scanned.push_back(Retrieve(fp, db, key));
  EXPECT_EQ(scanned[0], "SKU=A1|Name=First|Price=1");
  EXPECT_EQ(scanned[1], scanned[0]) << "the first record of a key, any case";

  ASSERT_TRUE(br::RefreshSkuIndex(db.c_str()));
  struct stat first;
  ASSERT_EQ(stat(IndexPath(db).c_str(), &first), 0);
  ASSERT_TRUE(br::RefreshSkuIndex(db.c_str()));
  struct stat again;
  ASSERT_EQ(stat(IndexPath(db).c_str(), &again), 0);
  // A rewrite would rename a new file into place and so change the inode.
  EXPECT_EQ(first.st_ino, again.st_ino) << "an index matching the file is left alone";

  for (size_t i = 0; i < std::size(keys); ++i) {
    long offset = -1;
    int found = br::LookUpSkuIndex(db.c_str(), fp, keys[i], &offset);
    // A key the scan misses must give 0, not -1, which would mean the index was not used.
    EXPECT_EQ(found, scanned[i] == "null" ? 0 : 1) << "key " << keys[i];
    EXPECT_EQ(Retrieve(fp, db, keys[i]), scanned[i]) << "key " << keys[i];
  }
  std::fclose(fp);

  // The file changed after it was indexed: the index is passed over and the scan finds the new
  // first record.
  WriteText(db, Indexed("SKU\tName\nG7\tNew\nA1\tMoved\n"));
  fp = std::fopen(db.c_str(), "r");
  ASSERT_NE(fp, nullptr);
  long offset = -1;
  // The filler keeps this file above the size limit, so -1 comes from the mismatched file
  // identity.
  EXPECT_EQ(br::LookUpSkuIndex(db.c_str(), fp, "A1", &offset), -1);
  EXPECT_EQ(Retrieve(fp, db, "A1"), "SKU=A1|Name=Moved");
  EXPECT_EQ(Retrieve(fp, db, "G7"), "SKU=G7|Name=New");
  // A damaged index is passed over too.
  ASSERT_TRUE(br::RefreshSkuIndex(db.c_str()));
  EXPECT_EQ(br::LookUpSkuIndex(db.c_str(), fp, "A1", &offset), 1);
  // The head takes 56 bytes, so 60 leaves it intact but cuts the offsets, and the size check in
  // ReadHead fails.
  ASSERT_EQ(truncate(IndexPath(db).c_str(), 60), 0);
  EXPECT_EQ(br::LookUpSkuIndex(db.c_str(), fp, "A1", &offset), -1);
  EXPECT_EQ(Retrieve(fp, db, "A1"), "SKU=A1|Name=Moved");
  std::fclose(fp);

  // A small database is neither indexed nor looked up through an index.
  WriteText(db, kDb);
  EXPECT_FALSE(br::RefreshSkuIndex(db.c_str()));
  fp = std::fopen(db.c_str(), "r");
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(br::LookUpSkuIndex(db.c_str(), fp, "A1", &offset), -1);
  EXPECT_EQ(Retrieve(fp, db, "a1"), "SKU=A1|Name=First|Price=1");
  std::fclose(fp);
}

// A key line of megabytes (a runaway record) is read once, and only as far as a comparison
// needs, by each look-up that meets it: the others are found as before, and so is it.
TEST(SkuIndex, RunawayKeyLinesAreComparedAsFarAsTheKeyLookedFor) {
  TempDir dir;
  std::string db = dir / "products.cdb";
  const std::string huge(8 << 20, 'N');
  const std::string hugeField(8 << 20, 'M');
  WriteText(db, Indexed("SKU\tName\nA1\tFirst\n" + huge + "\n" + hugeField + "\tafter the tab\nZZ\tLast\n"));
  ASSERT_TRUE(br::RefreshSkuIndex(db.c_str()));
  FILE* fp = std::fopen(db.c_str(), "r");
  ASSERT_NE(fp, nullptr);
  struct Case {
    std::string key;
    int found;
    long offset;  // -1: not checked
  } cases[] = {
      {"A1", 1, 9},  {"zz", 1, -1},       {"Z7", 1, -1},
      {"N", 0, -1},  {"NNNN", 0, -1},     {huge.substr(1), 0, -1},
      {huge, 1, 18}, {huge + "N", 0, -1}, {hugeField, 1, static_cast<long>(18 + huge.size() + 1)},
      {"O", 0, -1},  {"missing", 0, -1},
  };
  for (const Case& c : cases) {
    long offset = -1;
    EXPECT_EQ(br::LookUpSkuIndex(db.c_str(), fp, c.key.c_str(), &offset), c.found) << c.key.substr(0, 20);
    if (c.found == 1 && c.offset >= 0) {
      EXPECT_EQ(offset, c.offset) << c.key.substr(0, 20);
    }
  }
  std::fclose(fp);
}

}  // namespace
