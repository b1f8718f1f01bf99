/*
 * Checks the attribute pool through its public functions and by reading its linked list directly.
 * Most tests load a pool from a string with poolFromText, query or change it, and compare the
 * flattened lists or the text from writtenText with what is expected. Tests about files,
 * permissions and replacement work in a TempDir and reach the disk through AD_InitAttributePool
 * and AD_ShutdownAttributePool. Shutdown both frees a pool and decides whether a file is written,
 * so the modified flag and the stored path matter even where only memory is looked at.
 */
#include "attributes/attrdb.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "util/testsupport.h"

namespace {

using testsupport::ReadText;
using testsupport::StreamOf;
using testsupport::TempDir;
using testsupport::WriteText;

// The names in dir, sorted.
std::vector<std::string> dirEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The values of an attribute, deleted ones as "".
std::vector<std::string> values(AttrPool* pool, int index) {
  std::vector<std::string> out;
  // A deleted value is an empty string, not null, so the loop runs over it and stops only past the
  // last place: "S,,L," gives four entries.
  for (int pos = 1; char* v = AD_GetAttributeValuePTR(pool, index, pos); ++pos) out.push_back(v);
  return out;
}

// Follows the next links, so the result shows the pool's own order, duplicates included. The pool
// must not be null.
std::vector<int> indexes(AttrPool* pool) {
  std::vector<int> out;
  for (AttrEntry* e = pool->attributes; e != nullptr; e = e->next) out.push_back(e->index);
  return out;
}

// The reader leaves the stream open, so it is closed here. Shutting down a changed pool from this
// helper fails to write, which is why the tests that do so ignore the result.
AttrPool* poolFromText(const std::string& text) {
  FILE* f = StreamOf(text);
  // Pools read from memory have no file: a changed one is never written anywhere.
  AttrPool* pool = AD_ReadAttributePool("/nonexistent-leafpress-dir/mem.adb", f);
  fclose(f);
  return pool;
}

// The memory stream settles buf and size only when it is closed, so fclose has to come before the
// string is built. The buffer then belongs to the caller and is freed here.
std::string writtenText(AttrPool* pool) {
  char* buf = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buf, &size);
  EXPECT_EQ(AD_WriteAttributePool(pool, f), 1);
  fclose(f);
  std::string out(buf, size);
  free(buf);
  return out;
}

TEST(AttrDb, ReadsLinesIntoSortedEntries) {
  struct Case {
    std::string line;
    int index;
    int type;
    const char* label;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"3\t1\tSize\tS,M,L\n", 3, 1, "Size", {"S", "M", "L"}},
      {"4\t\t2\t\tColour\tred\n", 4, 2, "Colour", {"red"}},  // runs of tabs are one separator
      {"5\t3\tText\r\n", 5, 3, "Text", {}},
      {"6\t2\n", 6, 2, nullptr, {}},
      {"7\n", 7, 0, nullptr, {}},
      {"8\t1\tE\ta\\,b,c\n", 8, 1, "E", {"a,b", "c"}},
      {"9\t1\tD\tS,,L,\n", 9, 1, "D", {"S", "", "L", ""}},
      {"1\tx\tR\tre\rd\n", 1, 0, "R", {"red"}},      // CR dropped anywhere, non-number type 0
      {"10\t1\tLast\tend", 10, 1, "Last", {"end"}},  // no final line feed
  };
  // Each line gets a pool of its own, so the first entry is always the one under test and no index
  // can clash with another case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    AttrPool* pool = poolFromText(c.line);
    ASSERT_NE(pool, nullptr);
    ASSERT_NE(pool->attributes, nullptr);
    AttrEntry* e = pool->attributes;
    EXPECT_EQ(e->index, c.index);
    EXPECT_EQ(e->type, c.type);
    if (c.label == nullptr) {
      EXPECT_EQ(e->label, nullptr);
    } else {
      EXPECT_STREQ(e->label, c.label);
    }
    EXPECT_EQ(values(pool, c.index), c.values);
    // Loading must not count as a change; otherwise shutdown would rewrite a file that was only
    // read.
    EXPECT_EQ(pool->modified, 0);
    AD_ShutdownAttributePool(pool);
  }
}

TEST(AttrDb, LoadOrdersByIndexNewestFirstAndSkipsBlankLines) {
  AttrPool* pool = poolFromText("5\t1\tFive\n\n2\t1\tTwo\n\r\n5\t1\tFiveAgain\nabc\t1\tZero\n9\t1\tNine\n");
  // "abc" is not a number and becomes index 0, which sorts first. Neither the empty line nor the
  // one holding just a CR leaves an entry.
  EXPECT_EQ(indexes(pool), (std::vector<int>{0, 2, 5, 5, 9}));
  // Third in the list is the later of the two entries with index 5: a new entry goes in front of
  // those with an equal index.
  EXPECT_STREQ(pool->attributes->next->next->label, "FiveAgain");
  // The older duplicate can still be found by its label, although it now stands second among the
  // fives.
  EXPECT_EQ(AD_GetAttributeIndex(pool, "Five"), 5);
  EXPECT_EQ(AD_GetAttributeIndex(pool, "five"), 0);
  AD_ShutdownAttributePool(pool);
}

TEST(AttrDb, WritesEscapedValuesAndReadsThemBack) {
  AttrPool* pool = poolFromText("");
  ASSERT_EQ(AD_AddAttributeLabel(pool, "Opt", 1), 1);
  ASSERT_EQ(AD_AddAttributeLabel(pool, "Engraving", 2), 2);
  EXPECT_EQ(AD_AddAttributeValue(pool, 2, "a,b"), 1);
  EXPECT_EQ(AD_AddAttributeValue(pool, 2, "c"), 1);
  EXPECT_EQ(AD_AddAttributeValue(pool, 1, "x,"), 1);
  EXPECT_EQ(AD_AddAttributeValue(pool, 1, "y"), 1);
  EXPECT_EQ(AD_AddAttributeValue(pool, 1, "y"), 0);
  EXPECT_EQ(AD_AddAttributeValue(pool, 7, "y"), 0);
  std::string text = writtenText(pool);
  // In "x\,,y" the first comma is escaped and belongs to the value "x,", while the second
  // separates it from "y". The refused duplicate "y" and the value for the absent attribute 7
  // leave no trace.
  EXPECT_EQ(text, "1\t1\tOpt\tx\\,,y\n2\t2\tEngraving\ta\\,b,c\n");
  AD_ShutdownAttributePool(pool);

  AttrPool* back = poolFromText(text);
  EXPECT_EQ(values(back, 1), (std::vector<std::string>{"x,", "y"}));
  EXPECT_EQ(values(back, 2), (std::vector<std::string>{"a,b", "c"}));
  EXPECT_EQ(AD_GetAttributeType(back, 2), 2);
  AD_ShutdownAttributePool(back);
}

TEST(AttrDb, DeletedValueKeepsPlacesAndIsReusedFirst) {
  TempDir dir;
  std::string file = dir / "shop.adb";
  WriteText(file, "3\t1\tSize\tS,M,L\n");
  // Sets a distinctive mode, so that the check after the rewrite can show it was carried over to
  // the new file.
  chmod(file.c_str(), 0640);
  AttrPool* pool = AD_InitAttributePool(file.c_str());
  EXPECT_EQ(AD_DeleteAttributeValue(pool, 3, 2), 1);
  EXPECT_EQ(AD_DeleteAttributeValue(pool, 3, 4), 0);
  EXPECT_EQ(pool->modified, 1);
  EXPECT_EQ(AD_ShutdownAttributePool(pool), 1);
  EXPECT_EQ(ReadText(file), "3\t1\tSize\tS,,L\n");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the rewritten file keeps its permissions";

  // Reloading shows that the empty place survives in the file: S is 1, the gap is 2 and L is still
  // 3. XL then fills place 2, and with no gap left XXL is appended as place 4.
  pool = AD_InitAttributePool(file.c_str());
  EXPECT_EQ(AD_GetAttributeOffset(pool, 3, "L"), 3);
  EXPECT_EQ(AD_AddAttributeValue(pool, 3, "XL"), 1);
  EXPECT_EQ(AD_GetAttributeOffset(pool, 3, "XL"), 2);
  EXPECT_EQ(AD_AddAttributeValue(pool, 3, "XXL"), 1);
  EXPECT_EQ(values(pool, 3), (std::vector<std::string>{"S", "XL", "L", "XXL"}));
  EXPECT_EQ(AD_ShutdownAttributePool(pool), 1);
  EXPECT_EQ(ReadText(file), "3\t1\tSize\tS,XL,L,XXL\n");
}

// The free index is the first number missing from the run starting at 1: indexes 1, 2, 4 give 3,
// and 2, 3 give 1 because the run never begins.
TEST(AttrDb, FreeIndexFillsTheFirstGap) {
  struct Case {
    std::string file;
    int expected;
  };
  const Case cases[] = {
      {"", 1},
      {"1\t0\ta\n2\t0\tb\n4\t0\tc\n", 3},
      {"2\t0\ta\n3\t0\tb\n", 1},
      {"1\t0\ta\n2\t0\tb\n", 3},
      {"0\t0\tz\n1\t0\ta\n1\t0\tdup\n2\t0\tb\n", 3},  // index 0 and duplicates do not end the run
      {"-4\t0\tneg\n2\t0\tb\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    AttrPool* pool = poolFromText(c.file);
    EXPECT_EQ(FindFreeIndex(pool), c.expected);
    EXPECT_EQ(AD_AddAttributeLabel(pool, "New", 5), c.expected);
    EXPECT_EQ(AD_GetAttributeType(pool, c.expected), 5);
    EXPECT_EQ(pool->modified, 1);
    // The new entry must be linked in at its sorted place, since the search for a free index
    // relies on ascending order.
    std::vector<int> order = indexes(pool);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    AD_ShutdownAttributePool(pool);
  }
}

// The label alone decides whether an attribute exists, so asking for another type neither adds an
// entry nor changes the old one.
TEST(AttrDb, AddingAnExistingLabelChangesNothing) {
  AttrPool* pool = poolFromText("1\t1\tSize\tS\n");
  EXPECT_EQ(AD_AddAttributeLabel(pool, "Size", 2), 0);
  EXPECT_EQ(pool->modified, 0);
  EXPECT_EQ(indexes(pool), (std::vector<int>{1}));
  EXPECT_EQ(AD_GetAttributeType(pool, 1), 1);
  AD_ShutdownAttributePool(pool);
}

TEST(AttrDb, EditsAndLookups) {
  AttrPool* pool = poolFromText("1\t1\tSize\tS,M\n2\t4\tColour\tred\n");
  char* label = AD_GetAttributeLabel(pool, 2);
  EXPECT_STREQ(label, "Colour");
  free(label);
  EXPECT_EQ(AD_GetAttributeLabel(pool, 3), nullptr);
  char* value = AD_GetAttributeValue(pool, 1, 2);
  EXPECT_STREQ(value, "M");
  free(value);
  EXPECT_EQ(AD_GetAttributeValue(pool, 1, 3), nullptr);
  // Positions count from 1, so zero and negative ones must be refused just like those past the
  // end.
  EXPECT_EQ(AD_GetAttributeValue(pool, 1, 0), nullptr);
  EXPECT_EQ(AD_GetAttributeValue(pool, 1, -1), nullptr);

  EXPECT_EQ(AD_SetAttributeType(pool, 2, 7), 1);
  EXPECT_EQ(AD_SetAttributeValue(pool, 1, 1, "Small"), 1);
  EXPECT_EQ(AD_SetAttributeValue(pool, 1, 5, "x"), 0);
  EXPECT_EQ(AD_SetAttributeName(pool, 2, "Color"), 1);
  EXPECT_EQ(AD_SetAttributeName(pool, 9, "x"), 0);
  EXPECT_EQ(AD_DeleteAttributeLabel(pool, 1), 1);
  EXPECT_EQ(AD_DeleteAttributeLabel(pool, 1), 0);
  // Deleting attribute 1 does not renumber the rest: Colour keeps index 2 under its new name and
  // type.
  EXPECT_EQ(writtenText(pool), "2\t7\tColor\tred\n");
  AD_ShutdownAttributePool(pool);

  // A fresh pool is needed here, because the earlier edits have already set the modified flag of
  // the first one.
  pool = poolFromText("1\t1\tSize\tS,M\n");
  EXPECT_EQ(AD_SetAttributeType(pool, 5, 1), 0);
  EXPECT_EQ(AD_DeleteAttributeValue(pool, 5, 1), 0);
  EXPECT_EQ(pool->modified, 0) << "failed edits must not mark the pool";
  AD_ShutdownAttributePool(pool);
}

TEST(AttrDb, NullPoolAnswersNothing) {
  EXPECT_EQ(AD_InitAttributePool(nullptr), nullptr);
  EXPECT_EQ(AD_ShutdownAttributePool(nullptr), 0);
  EXPECT_EQ(AD_AddAttributeLabel(nullptr, "a", 1), 0);
  EXPECT_EQ(AD_AddAttributeValue(nullptr, 1, "a"), 0);
  EXPECT_EQ(AD_GetAttributeIndex(nullptr, "a"), 0);
  EXPECT_EQ(AD_GetAttributeOffset(nullptr, 1, "a"), 0);
  EXPECT_EQ(AD_GetAttributeLabel(nullptr, 1), nullptr);
  EXPECT_EQ(AD_GetAttributeValue(nullptr, 1, 1), nullptr);
  EXPECT_EQ(AD_GetAttributeValuePTR(nullptr, 1, 1), nullptr);
  EXPECT_EQ(AD_GetAttributeType(nullptr, 1), 0);
  // For the two walks null means "continue", so they answer null here only because no walk is in
  // progress.
  EXPECT_EQ(AD_GetNextAttributeLabel(nullptr), nullptr);
  EXPECT_EQ(AD_GetNextAttributeLabelPTR(nullptr), nullptr);
  EXPECT_EQ(AD_DeleteAttributeLabel(nullptr, 1), 0);
  EXPECT_EQ(AD_DeleteAttributeValue(nullptr, 1, 1), 0);
  EXPECT_EQ(AD_SetAttributeType(nullptr, 1, 1), 0);
  EXPECT_EQ(AD_SetAttributeValue(nullptr, 1, 1, "a"), 0);
  EXPECT_EQ(AD_SetAttributeName(nullptr, 1, "a"), 0);
  EXPECT_EQ(FindFreeIndex(nullptr), 0);
}

TEST(AttrDb, LabelWalksHaveSeparateCursorsAndSurviveDeletion) {
  // The lines are out of order and index 3 has no label, so a full walk should give A, B, an empty
  // string and D.
  AttrPool* pool = poolFromText("2\t0\tB\n1\t0\tA\n3\t0\n4\t0\tD\n");
  std::vector<std::string> copies;
  std::vector<std::string> ptrs;
  char* first = AD_GetNextAttributeLabel(pool);
  copies.push_back(first);
  free(first);
  ptrs.push_back(AD_GetNextAttributeLabelPTR(pool));
  // The string made here copies B before the entry is deleted below; the pool's own pointer would
  // not outlive it.
  ptrs.push_back(AD_GetNextAttributeLabelPTR(nullptr));
  // The copy walk stands on B; removing B moves it on to the entry after.
  EXPECT_EQ(AD_DeleteAttributeLabel(pool, 2), 1);
  while (char* l = AD_GetNextAttributeLabel(nullptr)) {
    copies.push_back(l);
    free(l);
  }
  while (char* l = AD_GetNextAttributeLabelPTR(nullptr)) ptrs.push_back(l);
  EXPECT_EQ(copies, (std::vector<std::string>{"A", "", "D"}));
  EXPECT_EQ(ptrs, (std::vector<std::string>{"A", "B", "", "D"}));
  EXPECT_EQ(AD_GetNextAttributeLabel(nullptr), nullptr);

  // Starts a walk with entries still to come, so the null after shutdown can only come from the
  // release and not from reaching the end.
  AD_GetNextAttributeLabelPTR(pool);
  AD_ShutdownAttributePool(pool);
  EXPECT_EQ(AD_GetNextAttributeLabelPTR(nullptr), nullptr) << "a released pool ends its walk";
}

TEST(AttrDb, UntouchedFileStaysByteIdentical) {
  TempDir dir;
  std::string file = dir / "shop.adb";
  // The blank line, the CR and the unsorted indexes would all be lost in a rewrite, so equal bytes
  // prove that none took place.
  const std::string original = "0\t1\tzero\n\n3\t1\tSize\tS,M\r\n1\t2\tB\ta\\,b\n";
  WriteText(file, original);
  AttrPool* pool = AD_InitAttributePool(file.c_str());
  ASSERT_NE(pool, nullptr);
  char* v = AD_GetAttributeValue(pool, 3, 2);
  EXPECT_STREQ(v, "M");
  free(v);
  EXPECT_EQ(AD_ShutdownAttributePool(pool), 1);
  EXPECT_EQ(ReadText(file), original);
  EXPECT_EQ(dirEntries(dir.path), (std::vector<std::string>{"shop.adb"}));
}

TEST(AttrDb, MissingFileGivesEmptyPoolAndIsCreatedOnChange) {
  TempDir dir;
  std::string file = dir / "new.adb";
  AttrPool* pool = AD_InitAttributePool(file.c_str());
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->attributes, nullptr);
  EXPECT_STREQ(pool->path, file.c_str());
  EXPECT_EQ(AD_AddAttributeLabel(pool, "Size", 1), 1);
  EXPECT_EQ(AD_ShutdownAttributePool(pool), 1);
  // An attribute without values is still written with the tab after its label.
  EXPECT_EQ(ReadText(file), "1\t1\tSize\t\n");
  EXPECT_EQ(dirEntries(dir.path), (std::vector<std::string>{"new.adb"}));
}

TEST(AttrDb, FailedRewriteKeepsOldFile) {
  TempDir dir;
  std::string file = dir / "shop.adb";
  const std::string original = "1\t1\tSize\tS\n";
  WriteText(file, original);

  // A write that runs into the file size limit fails part-way.
  AttrPool* pool = AD_InitAttributePool(file.c_str());
  AD_AddAttributeValue(pool, 1, std::string(4096, 'v').c_str());
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  // By default SIGXFSZ ends the process. Ignored, it lets the write beyond the limit fail with an
  // error that the code can report.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit is lowered, so the old one can be restored without privileges. The
  // 4096-byte value cannot fit in 64 bytes.
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int result = AD_ShutdownAttributePool(pool);
  // The limit holds for the whole process, so it is lifted before anything else is written or
  // checked.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadText(file), original);
  // The unfinished temporary file must be gone as well, not just the old file kept.
  EXPECT_EQ(dirEntries(dir.path), (std::vector<std::string>{"shop.adb"}));

  // A directory that is gone cannot take the temporary file.
  pool = AD_InitAttributePool((dir / "gone/shop.adb").c_str());
  AD_AddAttributeLabel(pool, "Size", 1);
  EXPECT_EQ(AD_ShutdownAttributePool(pool), 0);
}

TEST(AttrDb, LineReaderTable) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  };
  // A line feed counts as a line even when nothing else is left, but CRs alone do not: "\r\n\n"
  // gives two lines and "\r\r\r" none.
  const Case cases[] = {
      {"", {}},
      {"a\nb", {"a\n", "b"}},
      {"\r\n\n", {"\n", "\n"}},
      {"\r\r\r", {}},
      {"x\r\ry\r\n", {"xy\n"}},
      {std::string(5000, 'q') + "\nend\n", {std::string(5000, 'q') + "\n", "end\n"}},
      {std::string(999, 'a') + "\n", {std::string(999, 'a') + "\n"}},
      {std::string(1000, 'a'), {std::string(1000, 'a')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    FILE* f = StreamOf(c.input);
    std::vector<std::string> got;
    // Starts as a non-null dummy, so that the check after the loop proves tv_fgets itself clears
    // the pointer, even for empty input where the loop body never runs.
    char* line = reinterpret_cast<char*>(1);
    while (tv_fgets(&line, f) != nullptr) {
      got.push_back(line);
      free(line);
    }
    EXPECT_EQ(line, nullptr);
    fclose(f);
    EXPECT_EQ(got, c.lines);
  }
}

TEST(AttrDb, LongLineIsReadWhole) {
  std::string valuesField;
  for (int i = 0; i < 1500; ++i) valuesField += "v" + std::to_string(i) + ",";
  valuesField += "last";
  // Confirms that the line is long enough for the test to mean something; the field comes to 7894
  // bytes.
  ASSERT_GT(valuesField.size(), 5000u);
  AttrPool* pool = poolFromText("1\t1\tMany\t" + valuesField + "\n2\t1\tNext\n");
  EXPECT_EQ(values(pool, 1).size(), 1501u);
  EXPECT_STREQ(AD_GetAttributeValuePTR(pool, 1, 1501), "last");
  // The entry after the long line must come through intact, with no remainder of that line read as
  // an entry.
  EXPECT_EQ(AD_GetAttributeIndex(pool, "Next"), 2);
  AD_ShutdownAttributePool(pool);
}

TEST(AttrDb, MalformedFilesDoNotCrash) {
  TempDir dir;
  const std::string nuls(10000, '\0');
  // The first value is 100 MiB long (100 << 20 bytes), followed by a short value and a second line
  // to show that reading goes on correctly behind it.
  const std::string huge = "1\t1\tBig\t" + std::string(100u << 20, 'x') + ",y\n2\t1\tAfter\n";
  struct Case {
    const char* name;
    const std::string* text;
  };
  const Case cases[] = {{"nuls.adb", &nuls}, {"huge.adb", &huge}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = dir / c.name;
    WriteText(file, *c.text);
    AttrPool* pool = AD_InitAttributePool(file.c_str());
    ASSERT_NE(pool, nullptr);
    // The NUL bytes yield no attribute 1, so its type is 0; the huge file has one of type 1.
    EXPECT_EQ(AD_GetAttributeType(pool, 1), c.text == &huge ? 1 : 0);
    EXPECT_EQ(AD_ShutdownAttributePool(pool), 1);
  }
  AttrPool* pool = AD_InitAttributePool((dir / "huge.adb").c_str());
  EXPECT_EQ(strlen(AD_GetAttributeValuePTR(pool, 1, 1)), 100u << 20);
  EXPECT_STREQ(AD_GetAttributeValuePTR(pool, 1, 2), "y");
  EXPECT_EQ(AD_GetAttributeIndex(pool, "After"), 2);
  AD_ShutdownAttributePool(pool);
}

TEST(AttrDb, AttributeFileNameFromStoreConfiguration) {
  TempDir dir;
  struct Case {
    std::string db;
    std::string attr;
    std::string work;
  };
  // Only the ".tab" ending is replaced; other names, with or without an extension, get ".adb"
  // appended. The working path swaps the last letter for '_'.
  const Case cases[] = {
      {"/srv/shop.tab", "/srv/shop.adb", "/srv/shop.ad_"},
      {"/srv/shop.db", "/srv/shop.db.adb", "/srv/shop.db.ad_"},
      {"shop", "shop.adb", "shop.ad_"},
      {"a.b", "a.b.adb", "a.b.ad_"},
  };
  std::string cfg = dir / "tvstore.cfg";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db);
    WriteText(cfg, "StoreDir\t/store\nProductDatabase\t" + c.db + "\n");
    char attr[256] = "untouched";
    char work[256] = "untouched";
    EXPECT_EQ(AttributeFileName(cfg.c_str(), attr, work), 0);
    EXPECT_EQ(attr, c.attr);
    EXPECT_EQ(work, c.work);
  }

  WriteText(cfg, "StoreDir\t/store\n");
  char attr[256] = "untouched";
  char work[256] = "untouched";
  EXPECT_EQ(AttributeFileName(cfg.c_str(), attr, work), 0);
  EXPECT_STREQ(attr, "untouched");
  EXPECT_STREQ(work, "untouched");

  // The slash and 252 letters make 253 bytes; ".adb" brings them to 257, too many for a 256-byte
  // buffer even before the terminator.
  WriteText(cfg, "ProductDatabase\t/" + std::string(252, 'd') + "\n");
  EXPECT_EQ(AttributeFileName(cfg.c_str(), attr, work), 0);
  EXPECT_STREQ(attr, "untouched") << "a path that does not fit is not cut";
}

TEST(AttrDb, OpenDataSourcePrefersTheWorkingCopy) {
  TempDir dir;
  std::string attr = dir / "shop.adb";
  std::string work = dir / "shop.ad_";
  WriteText(attr, "1\t1\tFromFile\n");

  AttrPool* pool = OpenAttributeDataSource(nullptr, 0, attr.c_str(), work.c_str());
  EXPECT_STREQ(pool->path, attr.c_str());
  EXPECT_EQ(AD_GetAttributeIndex(pool, "FromFile"), 1);
  AD_ShutdownAttributePool(pool);
  // Without the copy flag no working copy may appear as a side effect.
  EXPECT_NE(access(work.c_str(), F_OK), 0);

  pool = OpenAttributeDataSource(nullptr, 1, attr.c_str(), work.c_str());
  // The pool takes the path of the working copy, so later changes would be written there and not
  // to the attribute file.
  EXPECT_STREQ(pool->path, work.c_str());
  EXPECT_EQ(ReadText(work), "1\t1\tFromFile\n");
  AD_ShutdownAttributePool(pool);

  // Different contents in the two files show which one was loaded: an existing working copy wins
  // even with the copy flag off.
  WriteText(work, "1\t1\tFromCopy\n");
  pool = OpenAttributeDataSource(nullptr, 0, attr.c_str(), work.c_str());
  EXPECT_EQ(AD_GetAttributeIndex(pool, "FromCopy"), 1);
  AD_ShutdownAttributePool(pool);

  EXPECT_EQ(iCopyFile((dir / "missing").c_str(), (dir / "x").c_str()), 1);
  EXPECT_EQ(iCopyFile(attr.c_str(), (dir / "x").c_str()), 0);
}

}  // namespace
