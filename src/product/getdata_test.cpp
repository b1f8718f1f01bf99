#include "product/getdata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "product/skuindex.h"
#include "product/testdb.h"

namespace br = builtin_reader;

namespace {

/// The built-in reader opened on one database file.
struct Reader {
  FILE* fp;
  explicit Reader(const TempDb& db)
      : fp(static_cast<FILE*>(br::PAPI_Initialization(LEAFPRESS_CALLER_KEY, db.path.c_str(), "cfg", "", "",
                                                      nullptr, nullptr))) {
    EXPECT_NE(fp, nullptr);
  }
  ~Reader() { br::PAPI_Cleanup(fp, LEAFPRESS_CALLER_KEY, "", "", "", "", nullptr, nullptr); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  ProdAttr* Retrieve(const char* key, const char** names = nullptr) {
    return br::PAPI_RetrieveInfo(fp, LEAFPRESS_CALLER_KEY, key, 1, "", "", "", "", names, nullptr, nullptr);
  }
  ProdAttr* First(int32_t* cookie) {
    return br::PAPI_RetrieveFirstItem(fp, LEAFPRESS_CALLER_KEY, 1, "", "", "", "", cookie, nullptr, nullptr,
                                      nullptr);
  }
  ProdAttr* Next(int32_t* cookie) {
    return br::PAPI_RetrieveNextItem(fp, LEAFPRESS_CALLER_KEY, 1, "", "", "", "", cookie, nullptr, nullptr,
                                     nullptr);
  }
  static void Release(ProdAttr* record) {
    br::PAPI_ReleaseInfo(nullptr, LEAFPRESS_CALLER_KEY, "", record, nullptr, nullptr);
  }
  /// Renders and releases a record.
  static std::string Take(ProdAttr* record) {
    std::string text = RecordText(record);
    Release(record);
    return text;
  }
  std::string Lookup(const char* key, const char** names = nullptr) { return Take(Retrieve(key, names)); }
  /// Every record of a walk, one per line.
  std::string Walk() {
    int32_t cookie = -1;
    std::string out;
    for (ProdAttr* r = First(&cookie); r != nullptr; r = Next(&cookie)) {
      if (!out.empty()) out += '\n';
      out += Take(r);
    }
    return out;
  }
};

struct Case {
  const char* what;
  const char* db;
  const char* key;  // null: walk the whole file
  std::vector<const char*> names;
  const char* expected;
};

TEST(BuiltinReader, RecordsFromNameLineAndRecordLine) {
  const Case cases[] = {
      {"missing trailing column is NA (walk)",
       "SKU\tNAME\tCOST\nA1\tWidget\n",
       nullptr,
       {},
       "SKU=A1|NAME=Widget|COST=NA"},
      {"missing trailing column is NA (look-up)",
       "SKU\tNAME\tCOST\nA1\tWidget\n",
       "A1",
       {},
       "SKU=A1|NAME=Widget|COST=NA"},
      {"adjacent tabs give an empty value",
       "SKU\tNAME\tCOST\nA1\t\t9.95\n",
       "A1",
       {},
       "SKU=A1|NAME=|COST=9.95"},
      {"key compares ignoring case, first match wins",
       "SKU\tNAME\nB2\tOther\nA1\tFirst\na1\tSecond\n",
       "a1",
       {},
       "SKU=A1|NAME=First"},
      {"names asked for, in that order, NA when absent",
       "SKU\tNAME\tCOST\nA1\tWidget\t9.95\n",
       "A1",
       {"cost", "COLOR"},
       "cost=9.95|COLOR=NA"},
      {"walk skips blank lines",
       "SKU\tNAME\n\nA1\tx\n\r\n\nB2\ty\n",
       nullptr,
       {},
       "SKU=A1|NAME=x\nSKU=B2|NAME=y"},
      {"walk splits CR LF line end into one more empty field",
       "SKU\tNAME\tCOST\r\nA1\tWidget\r\n",
       nullptr,
       {},
       "SKU=A1|NAME=Widget|COST="},
      {"look-up cuts the CR LF line end",
       "SKU\tNAME\tCOST\r\nA1\tWidget\r\n",
       "A1",
       {},
       "SKU=A1|NAME=Widget|COST=NA"},
      {"name line collapses separator runs", "\tSKU\t\tNAME\t\nA1\tx\n", nullptr, {}, "SKU=A1|NAME=x"},
      {"tab at the very end opens no field", "SKU\tNAME\tCOST\nA1\tW\t\n", "A1", {}, "SKU=A1|NAME=W|COST=NA"},
      {"fields beyond the names are ignored", "SKU\tNAME\nA1\tx\textra\n", nullptr, {}, "SKU=A1|NAME=x"},
      {"last line without line end", "SKU\tNAME\nA1\tx", nullptr, {}, "SKU=A1|NAME=x"},
      {"key field skips leading separators, values do not", "SKU\tNAME\n\tA1\tx\n", "A1", {}, "SKU=|NAME=A1"},
      {"separator-only line matches no key", "SKU\tNAME\n\t\t\n", "", {}, "null"},
      {"unknown key", "SKU\tNAME\nA1\tx\n", "Z9", {}, "null"},
      {"name line only: walk has no record", "SKU\tNAME\n", nullptr, {}, ""},
      {"name line only: look-up finds nothing", "SKU\tNAME\n", "A1", {}, "null"},
      {"empty file: walk", "", nullptr, {}, ""},
      {"empty file: look-up", "", "A1", {}, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDb db(c.db);
    Reader r(db);
    std::vector<const char*> names = c.names;
    names.push_back(nullptr);
    std::string got = c.key == nullptr ? r.Walk() : r.Lookup(c.key, c.names.empty() ? nullptr : names.data());
    EXPECT_EQ(got, c.expected);
  }
}

TEST(BuiltinReader, AtMost99Attributes) {
  std::string nameLine, recordLine;
  std::vector<std::string> names;
  for (int i = 0; i < 120; ++i) {
    names.push_back("N" + std::to_string(i));
    nameLine += (i ? "\t" : "") + names.back();
    recordLine += (i ? "\t" : "") + ("v" + std::to_string(i));
  }
  TempDb db(nameLine + "\n" + recordLine + "\n");
  Reader r(db);

  ProdAttr* walked = r.First(nullptr);
  EXPECT_EQ(AttrCount(walked), 99);
  EXPECT_STREQ(walked[98].name, "N98");
  EXPECT_STREQ(walked[98].value, "v98");
  Reader::Release(walked);

  ProdAttr* found = r.Retrieve("v0");
  EXPECT_EQ(AttrCount(found), 99);
  Reader::Release(found);

  std::vector<const char*> asked;
  for (int i = 119; i >= 0; --i) asked.push_back(names[i].c_str());
  asked.push_back(nullptr);
  ProdAttr* some = r.Retrieve("v0", asked.data());
  ASSERT_EQ(AttrCount(some), 99);
  // Columns past the 99th are still reachable by name.
  EXPECT_STREQ(some[0].name, "N119");
  EXPECT_STREQ(some[0].value, "v119");
  Reader::Release(some);
}

TEST(BuiltinReader, CookieSurvivesInterleavedLookUp) {
  TempDb db("SKU\tNAME\nA1\tx\nB2\ty\nC3\tz\n");
  Reader r(db);
  int32_t cookie = 0;
  EXPECT_EQ(Reader::Take(r.First(&cookie)), "SKU=A1|NAME=x");
  int32_t afterA1 = cookie;
  EXPECT_EQ(r.Lookup("C3"), "SKU=C3|NAME=z");  // leaves the file at its end
  EXPECT_EQ(Reader::Take(r.Next(&cookie)), "SKU=B2|NAME=y");
  EXPECT_NE(cookie, afterA1);
  EXPECT_EQ(Reader::Take(r.Next(&cookie)), "SKU=C3|NAME=z");
  int32_t atEnd = cookie;
  EXPECT_EQ(r.Next(&cookie), nullptr);
  EXPECT_EQ(cookie, atEnd);
  // Passing an earlier cookie back goes back there.
  EXPECT_EQ(Reader::Take(r.Next(&afterA1)), "SKU=B2|NAME=y");
}

TEST(BuiltinReader, WalksShareTheLatestNameLine) {
  TempDb first("SKU\tNAME\nA1\tx\nB2\ty\n");
  TempDb second("CODE\tLABEL\tCOLOR\nZ\tzed\tred\n");
  Reader a(first), b(second);
  int32_t ca = 0, cb = 0;
  EXPECT_EQ(Reader::Take(a.First(&ca)), "SKU=A1|NAME=x");
  EXPECT_EQ(Reader::Take(b.First(&cb)), "CODE=Z|LABEL=zed|COLOR=red");
  // The first walk now splits its lines under the second file's names.
  EXPECT_EQ(Reader::Take(a.Next(&ca)), "CODE=B2|LABEL=y|COLOR=NA");
}

TEST(BuiltinReader, LongLinesStayOneRecord) {
  std::string description(5000, 'd');
  std::string names;
  for (int i = 0; i < 3000; ++i) names += "\tCOL" + std::to_string(i);
  std::string values;
  for (int i = 0; i < 3000; ++i) values += "\tval" + std::to_string(i);
  TempDb db("SKU\tDESC" + names + "\nA1\t" + description + values + "\nB2\tshort\n");
  Reader r(db);
  int32_t cookie = 0;
  ProdAttr* a1 = r.First(&cookie);
  ASSERT_EQ(AttrCount(a1), 99);
  EXPECT_EQ(std::string(a1[1].value), description);
  Reader::Release(a1);
  ProdAttr* b2 = r.Next(&cookie);
  EXPECT_STREQ(b2[0].value, "B2");
  Reader::Release(b2);
  EXPECT_EQ(r.Next(&cookie), nullptr);

  const char* asked[] = {"col2999", nullptr};
  EXPECT_EQ(r.Lookup("A1", asked), "col2999=val2999");
}

// Records share blocks of the reader: kept, passed over at once or released in any order,
// across many blocks and past a record larger than a block, each keeps its own values.
TEST(BuiltinReader, RecordsKeptAndReleasedInAnyOrderKeepTheirValues) {
  std::string text = "SKU\tNAME\tDESCRIPTION\n";
  auto description = [](int i) { return std::string(300 + i % 200, static_cast<char>('a' + i % 26)); };
  // Large enough (about 10 MB) for the walk to have its blocks made ready beside it.
  const int kCount = 16000;
  for (int i = 0; i < kCount; ++i) {
    std::string d = i == 4000 ? std::string(3 << 20, 'H') : description(i);
    text += "S" + std::to_string(i) + "\tname " + std::to_string(i) + "\t" + d + "\n";
  }
  TempDb db(text);
  Reader r(db);
  std::vector<ProdAttr*> kept;
  std::vector<int> keptIndex;
  int32_t cookie = 0;
  int i = 0;
  for (ProdAttr* rec = r.First(&cookie); rec != nullptr; rec = r.Next(&cookie), ++i) {
    ASSERT_STREQ(rec[0].value, ("S" + std::to_string(i)).c_str());
    if (i % 3 == 1) {
      Reader::Release(rec);  // passed over before the next is read
      continue;
    }
    kept.push_back(rec);
    keptIndex.push_back(i);
    // Now and then one kept earlier goes while the walk makes more.
    if (i % 7 == 0 && kept.size() > 3) {
      size_t k = kept.size() - 3;
      Reader::Release(kept[k]);
      kept.erase(kept.begin() + static_cast<long>(k));
      keptIndex.erase(keptIndex.begin() + static_cast<long>(k));
    }
  }
  ASSERT_EQ(i, kCount);
  auto check = [&](size_t k) {
    int n = keptIndex[k];
    EXPECT_STREQ(kept[k][0].value, ("S" + std::to_string(n)).c_str());
    EXPECT_STREQ(kept[k][1].value, ("name " + std::to_string(n)).c_str());
    EXPECT_EQ(std::strlen(kept[k][2].value), n == 4000 ? size_t{3} << 20 : description(n).size()) << n;
  };
  // Every other kept record from the back, then the rest from the front.
  for (size_t k = kept.size(); k-- > 0;) {
    if (k % 2 == 0) continue;
    check(k);
    Reader::Release(kept[k]);
  }
  for (size_t k = 0; k < kept.size(); k += 2) {
    check(k);
    Reader::Release(kept[k]);
  }
  // The blocks are taken again by a later walk.
  EXPECT_EQ(r.Lookup("S15999", nullptr).substr(0, 23), "SKU=S15999|NAME=name 15");
}

// While a file is steady, a look-up made before is answered from memory with a record of its
// own, equal to the first; once the file is no longer steady, the file is read again.
TEST(BuiltinReader, SteadyFilesAnswerRepeatedLookUpsFromMemory) {
  TempDb db("SKU\tNAME\tCOLOR\nA1\tMug\tRed\nB2\tBowl\tBlue\n");
  Reader r(db);
  br::RememberSteadyFile(r.fp);
  const char* name[] = {"NAME", nullptr};
  const char* both[] = {"color", "name", nullptr};
  struct Ask {
    const char* key;
    const char** names;
    const char* expected;
  } asks[] = {
      {"A1", nullptr, "SKU=A1|NAME=Mug|COLOR=Red"},
      {"A1", name, "NAME=Mug"},
      {"a1", both, "color=Red|name=Mug"},
      {"B2", name, "NAME=Bowl"},
      {"C3", name, "null"},
  };
  std::vector<ProdAttr*> held;
  for (int round = 0; round < 3; ++round) {
    for (const Ask& a : asks) {
      ProdAttr* rec = r.Retrieve(a.key, a.names);
      EXPECT_EQ(RecordText(rec), a.expected) << a.key << " round " << round;
      if (rec != nullptr) held.push_back(rec);
    }
  }
  for (ProdAttr* rec : held) Reader::Release(rec);

  // Rewritten in place while still taken as steady: the answers stay those of the run.
  testsupport::WriteText(db.path, "SKU\tNAME\tCOLOR\nA1\tCup\tGreen\n");
  EXPECT_EQ(r.Lookup("A1", name), "NAME=Mug");
  // Steady again (as files reopened after a fork may be, at the same address): read anew.
  br::ForgetSteadyFiles();
  br::RememberSteadyFile(r.fp);
  EXPECT_EQ(r.Lookup("A1", name), "NAME=Cup");
  br::ForgetSteadyFiles();
}

// A complete walk of a steady file is walked again from memory, cookies and all; a walk that
// stopped part way is not kept, and once the file is no longer steady it is read again.
TEST(BuiltinReader, SteadyFilesWalkAgainFromMemory) {
  TempDb db("SKU\tNAME\r\nA1\tMug\r\n\r\nB2\tBowl\r\n\nC3\tCup\n");
  const std::string rewritten = "SKU\tNAME\nA1\tJug\nB2\tPot\n";
  const std::string before = "SKU=A1|NAME=Mug\nSKU=B2|NAME=Bowl\nSKU=C3|NAME=Cup";
  const std::string after = "SKU=A1|NAME=Jug\nSKU=B2|NAME=Pot";
  Reader r(db);
  br::RememberSteadyFile(r.fp);
  int32_t cookie = 0;
  EXPECT_EQ(Reader::Take(r.First(&cookie)), "SKU=A1|NAME=Mug");
  // Rewritten while the first walk has not ended: nothing of it is kept. (The look-up reads to
  // the end, so that the stream holds nothing of the file either.)
  EXPECT_EQ(r.Lookup("ZZ"), "null");
  testsupport::WriteText(db.path, rewritten);
  EXPECT_EQ(r.Walk(), after);
  testsupport::WriteText(db.path, "SKU\tNAME\r\nA1\tMug\r\n\r\nB2\tBowl\r\n\nC3\tCup\n");
  br::ForgetSteadyFiles();
  br::RememberSteadyFile(r.fp);
  EXPECT_EQ(r.Walk(), before);
  // Rewritten in place while still taken as steady: the walks stay those of the run.
  testsupport::WriteText(db.path, rewritten);
  EXPECT_EQ(r.Walk(), before);
  EXPECT_EQ(Reader::Take(r.First(&cookie)), "SKU=A1|NAME=Mug");
  int32_t afterA1 = cookie;
  EXPECT_EQ(Reader::Take(r.Next(&cookie)), "SKU=B2|NAME=Bowl");
  EXPECT_EQ(Reader::Take(r.Next(&cookie)), "SKU=C3|NAME=Cup");
  int32_t atEnd = cookie;
  EXPECT_EQ(r.Next(&cookie), nullptr);
  EXPECT_EQ(cookie, atEnd);
  EXPECT_EQ(Reader::Take(r.Next(&afterA1)), "SKU=B2|NAME=Bowl");
  br::ForgetSteadyFiles();
  br::RememberSteadyFile(r.fp);
  EXPECT_EQ(r.Walk(), after);
  br::ForgetSteadyFiles();
}

TEST(BuiltinReader, HugeLineAndNulBytesDoNotBreakTheReader) {
  const size_t huge = 100u << 20;
  {
    std::string content = "SKU\tDESC\nA1\t";
    content.append(huge, 'x');
    content += "\nB2\tshort\n";
    TempDb db(content);
    content.clear();
    content.shrink_to_fit();
    Reader r(db);
    EXPECT_EQ(r.Lookup("B2"), "SKU=B2|DESC=short");
    ProdAttr* a1 = r.Retrieve("A1");
    ASSERT_EQ(AttrCount(a1), 2);
    EXPECT_EQ(std::strlen(a1[1].value), huge);
    Reader::Release(a1);
  }
  {
    TempDb db(std::string(4096, '\0'));
    Reader r(db);
    EXPECT_EQ(r.Walk(), "");
    EXPECT_EQ(r.Lookup("A1"), "null");
  }
  {
    // NUL bytes inside lines end the line's text there.
    static const char kText[] = "SKU\tNAME\nA1\0\tlost\nB2\tkept\0junk\n";
    TempDb db(std::string(kText, sizeof kText - 1));
    Reader r(db);
    EXPECT_EQ(r.Walk(), "SKU=A1|NAME=NA\nSKU=B2|NAME=kept");
  }
}

// A database large enough (about 9 MB) for its walks to be read in blocks: filler records,
// then the given lines.
std::string LargeDb(const std::string& tail, int* fillers) {
  std::string text = "SKU\tNAME\tCOST\n";
  int n = 0;
  for (; text.size() < (9u << 20); ++n)
    text += "F" + std::to_string(n) + "\t" + std::string(400 + n % 97, static_cast<char>('a' + n % 26)) + "\t" +
            std::to_string(n) + "\n";
  *fillers = n;
  return text + tail;
}

std::string FillerText(int n) {
  return "SKU=F" + std::to_string(n) + "|NAME=" + std::string(400 + n % 97, static_cast<char>('a' + n % 26)) +
         "|COST=" + std::to_string(n);
}

// A large file's walk splits its records where it read them: each value is the file's bytes,
// one record's line right after the other's, and the lines split as a small file's are.
TEST(BuiltinReader, LargeFileWalksSplitRecordsInTheFilesBytes) {
  static const char kTail[] =
      "\nA1\tWidget\n\r\n\nB2\tBowl\t\nC3\tCup\r\nD4\0\tlost\nE5\tx\textra\nG6\tlast";
  int fillers = 0;
  TempDb db(LargeDb(std::string(kTail, sizeof kTail - 1), &fillers));
  Reader r(db);
  int32_t cookie = 0;
  ProdAttr* previous = nullptr;
  int i = 0;
  long adjacent = 0;
  std::vector<std::string> tail;
  for (ProdAttr* rec = r.First(&cookie); rec != nullptr; rec = r.Next(&cookie), ++i) {
    if (i < fillers) {
      ASSERT_EQ(RecordText(rec), FillerText(i));
      if (previous != nullptr && i % 1000 != 0) {
        // The line of this record follows the previous one's, unless a block began between them.
        const size_t line = std::strlen(previous[0].value) + std::strlen(previous[1].value) +
                            std::strlen(previous[2].value) + 3;
        if (previous[0].value + line == rec[0].value) ++adjacent;
      }
    } else {
      tail.push_back(RecordText(rec));
    }
    Reader::Release(previous);
    previous = rec;
  }
  Reader::Release(previous);
  ASSERT_EQ(i, fillers + 6);
  // Nearly every pair of neighbours lies back to back: only where a block ends do they not.
  EXPECT_GT(adjacent, fillers * 9 / 10);
  const std::vector<std::string> expected = {
      "SKU=A1|NAME=Widget|COST=NA", "SKU=B2|NAME=Bowl|COST=", "SKU=C3|NAME=Cup|COST=",
      "SKU=D4|NAME=NA|COST=NA",     "SKU=E5|NAME=x|COST=extra", "SKU=G6|NAME=last|COST=NA"};
  EXPECT_EQ(tail, expected);
}

// Records split in a large file's bytes keep them while they live: past the walk's later
// blocks, past walks of the same file interleaved with it (neither reads bytes the other has
// split already), and past the file's close.
TEST(BuiltinReader, RecordsOfLargeFilesOutliveTheirWalksAndTheFile) {
  int fillers = 0;
  TempDb db(LargeDb("", &fillers));
  std::vector<ProdAttr*> kept;
  {
    Reader r(db);
    int32_t first = 0;
    kept.push_back(r.First(&first));
    for (int i = 1; i < 100; ++i) kept.push_back(r.Next(&first));
    // A second walk, begun while the first one's records are kept, reads past the first.
    int32_t second = 0;
    ProdAttr* rec = r.First(&second);
    int i = 0;
    for (; i < 200; rec = r.Next(&second), ++i) {
      ASSERT_EQ(RecordText(rec), FillerText(i));
      Reader::Release(rec);
    }
    // The first walk goes on where it was, then the second to the end.
    ProdAttr* resumed = r.Next(&first);
    EXPECT_EQ(RecordText(resumed), FillerText(100));
    Reader::Release(resumed);
    for (; rec != nullptr; rec = r.Next(&second), ++i) {
      ASSERT_EQ(RecordText(rec), FillerText(i));
      if (i % 5000 == 4999) {
        kept.push_back(rec);
      } else {
        Reader::Release(rec);
      }
    }
    ASSERT_EQ(i, fillers);
  }
  for (size_t k = 0; k < 100; ++k) EXPECT_EQ(RecordText(kept[k]), FillerText(static_cast<int>(k)));
  for (size_t k = 100; k < kept.size(); ++k)
    EXPECT_EQ(RecordText(kept[k]), FillerText(static_cast<int>(k - 100) * 5000 + 4999));
  for (ProdAttr* rec : kept) Reader::Release(rec);
}

TEST(BuiltinReader, NullAndMissingInputs) {
  EXPECT_EQ(
      br::PAPI_Initialization(LEAFPRESS_CALLER_KEY, "/nonexistent/db.txt", "", "", "", nullptr, nullptr),
      nullptr);
  int32_t cookie = 7;
  EXPECT_EQ(br::PAPI_RetrieveFirstItem(nullptr, "", 1, "", "", "", "", &cookie, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(br::PAPI_RetrieveNextItem(nullptr, "", 1, "", "", "", "", &cookie, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(cookie, 7);
  EXPECT_EQ(br::PAPI_RetrieveInfo(nullptr, "", "A1", 1, "", "", "", "", nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(br::PAPI_ReleaseInfo(nullptr, "", "", nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(br::PAPI_Cleanup(nullptr, "", "", "", "", "", nullptr, nullptr), 0);
}

}  // namespace
