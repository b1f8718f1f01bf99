/*
 * Runs the store configuration API against real files in temporary directories and compares return
 * codes, destination buffers and exact file bytes. Look-up tests write a file and query it. List
 * tests build lists in memory and flatten them with Items for comparison. The rewrite tests pass
 * lists to SetConfigItems and read back the file and its backup. Some state is shared by the whole
 * process: the remembered file content, the iteration cursor and its stack of saved positions, so
 * a test can depend on what ran before it. Cases that need resource limits or another user run in
 * a child process.
 */
#include "config/storecfg.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/testfiles.h"

namespace {

using cfgtest::Exists;
using cfgtest::ReadFile;
using cfgtest::TempDir;
using cfgtest::WriteFile;

// Lets ListPtr own a list, so a failed ASSERT that leaves the test early still frees it.
// unique_ptr does not call the deleter for a null pointer, so a failed CIL_CreateListFromFile can
// be wrapped as well.
struct ListDeleter {
  void operator()(CIL_List* l) const { CIL_FreeList(l); }
};
using ListPtr = std::unique_ptr<CIL_List, ListDeleter>;

/// The items of a list as "name=value" ("(null)" for a null text), in order.
std::vector<std::string> Items(CIL_List* list) {
  std::vector<std::string> out;
  // Follows the next pointers directly instead of using CIL_GetNextNVP, which leaves the shared
  // iteration cursor where it was.
  for (CIL_Item* it = list->first; it != nullptr; it = it->next) {
    // A std::string must not be built from a null pointer, and lists may hold null names and
    // values, hence the substitute text.
    out.push_back(std::string(it->name ? it->name : "(null)") + "=" + (it->value ? it->value : "(null)"));
  }
  return out;
}

TEST(GetConfigItem, LooksUpFirstItemLineIgnoringCase) {
  TempDir dir;
  std::string cfg = dir / "tvstore.cfg";
  // The lines cover the parsing rules: a run of tabs is one separator, leading tabs are skipped, a
  // further tab ends the value, and spaces belong to the text. "PageGenTmpltSet\t\tvosk1\tnotes"
  // thus gives "vosk1". A name without a value is no item, so "Lonely" is answered by its third
  // line.
  WriteFile(cfg,
            "StoreDir\t/store\n"
            "storedir\t/other\n"
            "PageGenTmpltSet\t\tvosk1\tnotes\n"
            "Lonely\n"
            "Lonely\t\t\n"
            "Lonely\tfound\n"
            "Spaced Name \t value with spaces \n"
            "StoreURL /x\n"
            "Windows\tcrlf\r\n"
            "#Hidden\tcomment\n"
            "\t\tIndented\tyes\n"
            "Long\t0123456789\n"
            "Last\tno-newline");
  // The last three rows show that a missing item gives -2 for required == 1 but 0 for required ==
  // 2, so the parameter is not a plain true/false flag. The two "Long" rows check the cut: size 5
  // leaves four characters and the terminator, size 1 just the terminator.
  struct Case {
    const char* name;
    int size;
    int required;
    int rc;
    const char* value;  // expected destination; "<old>" when untouched
  } cases[] = {
      {"StoreDir", 256, 0, 1, "/store"},
      {"STOREDIR", 256, 1, 1, "/store"},
      {"PageGenTmpltSet", 256, 0, 1, "vosk1"},
      {"Lonely", 256, 0, 1, "found"},
      {"Spaced Name ", 256, 0, 1, " value with spaces "},
      {"Spaced Name", 256, 0, 0, "<old>"},
      {"StoreURL /x", 256, 0, 0, "<old>"},
      {"Windows", 256, 0, 1, "crlf"},
      {"#Hidden", 256, 0, 1, "comment"},
      {"Hidden", 256, 0, 0, "<old>"},
      {"Indented", 256, 0, 1, "yes"},
      {"Long", 5, 0, 1, "0123"},
      {"Long", 1, 0, 1, ""},
      {"Last", 256, 0, 1, "no-newline"},
      {"Missing", 256, 0, 0, "<old>"},
      {"Missing", 256, 1, -2, "<old>"},
      {"Missing", 256, 2, 0, "<old>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" size ") + std::to_string(c.size));
    // The extra 8 bytes make room for the "<old>" marker, which needs 6 bytes even when the size
    // passed to the look-up is 1.
    std::vector<char> dst(c.size + 8, '\0');
    strcpy(dst.data(), "<old>");
    EXPECT_EQ(GetConfigItem(cfg.c_str(), c.name, dst.data(), c.size, c.required), c.rc);
    EXPECT_STREQ(dst.data(), c.value);
  }
  char dst[16] = "<old>";
  EXPECT_EQ(GetConfigItem((dir / "none.cfg").c_str(), "StoreDir", dst, sizeof dst, 1), -1);
  EXPECT_STREQ(dst, "<old>");
}

// Look-ups are answered from the file's content as last read; every kind of change to the
// file is seen by the next look-up, also one that keeps the size and the modification time.
TEST(GetConfigItem, SeesEveryChangeOfTheFile) {
  TempDir dir;
  std::string cfg = dir / "tvstore.cfg";
  std::string other = dir / "other.cfg";
  // Joins return code and destination into one text, such as "1:/one". The marker is set afresh on
  // each call, so a failed look-up that wrote to the destination would show.
  auto lookUp = [&] {
    char dst[64] = "<old>";
    int rc = GetConfigItem(cfg.c_str(), "StoreDir", dst, sizeof dst, 1);
    return std::to_string(rc) + ":" + dst;
  };
  // Sets the time explicitly, so that the steps below decide which part of the file's identity
  // differs instead of the clock. The ASSERT leaves just this lambda, not the test.
  auto setMtime = [](const std::string& path, time_t sec) {
    timespec times[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  WriteFile(cfg, "StoreDir\t/one\n");
  setMtime(cfg, 1000000);
  EXPECT_EQ(lookUp(), "1:/one");
  EXPECT_EQ(lookUp(), "1:/one");

  WriteFile(cfg, "StoreDir\t/longer\n");  // in place, new size
  EXPECT_EQ(lookUp(), "1:/longer");
  WriteFile(cfg, "StoreDir\t/lonher\n");  // in place, same size, later time
  setMtime(cfg, 1000001);
  EXPECT_EQ(lookUp(), "1:/lonher");
  // "/renamd" is as long as "/lonher" and gets the same time, so size and time cannot reveal this
  // change. Both files exist until the rename, so their inodes differ.
  WriteFile(other, "StoreDir\t/renamd\n");  // replaced, same size and time, new inode
  setMtime(other, 1000001);
  ASSERT_EQ(rename(other.c_str(), cfg.c_str()), 0);
  EXPECT_EQ(lookUp(), "1:/renamd");

  ListPtr items(CIL_CreateList());
  CIL_AddItem(items.get(), "StoreDir", "/set");
  ASSERT_EQ(SetConfigItems(cfg.c_str(), items.get()), 0);
  EXPECT_EQ(lookUp(), "1:/set");

  // Content remembered from earlier look-ups must not answer for a file that is gone. Once a file
  // without the item appears, the result moves from -1 to -2.
  ASSERT_EQ(unlink(cfg.c_str()), 0);
  EXPECT_EQ(lookUp(), "-1:<old>");
  WriteFile(cfg, "Other\tx\n");
  EXPECT_EQ(lookUp(), "-2:<old>");
}

// A line longer than any read piece stays one line: its tail neither becomes an item nor is lost.
TEST(GetConfigItem, ReadsLinesOfAnyLength) {
  TempDir dir;
  std::string cfg = dir / "long.cfg";
  std::string longValue(100000, 'v');
  // The 70000 tabs push "StoreDir\t/injected" far into the first line. A reader that took a later
  // piece for a new line would skip the leading tabs and return "/injected" instead of "/real".
  WriteFile(cfg, "Note\tshort" + std::string(70000, '\t') + "StoreDir\t/injected\n" + "Big\t" + longValue +
                     "\n" + "StoreDir\t/real\n");
  char dst[256];
  ASSERT_EQ(GetConfigItem(cfg.c_str(), "StoreDir", dst, sizeof dst, 1), 1);
  EXPECT_STREQ(dst, "/real");
  std::vector<char> big(200000);
  ASSERT_EQ(GetConfigItem(cfg.c_str(), "Big", big.data(), static_cast<int>(big.size()), 1), 1);
  EXPECT_EQ(std::string(big.data()), longValue);

  ListPtr list(CIL_CreateListFromFile(cfg.c_str()));
  ASSERT_TRUE(list);
  // Note, Big and StoreDir: the text after the first value on the long line adds no fourth item.
  EXPECT_EQ(list->count, 3);
  EXPECT_EQ(Items(list.get())[0], "Note=short");
}

TEST(CIL, CreateListFromFileKeepsEveryItemLineInOrder) {
  TempDir dir;
  std::string cfg = dir / "set.cfg";
  // Seven lines give four items: the bare name, the blank line and the line of tabs are dropped.
  // "a" stays beside "A", because reading a list does not merge names that differ in case or
  // repeat.
  WriteFile(cfg, "A\t1\nNameOnly\n\nb\t2\tignored\r\na\t3\n\t\t\nLast\t4");
  ListPtr list(CIL_CreateListFromFile(cfg.c_str()));
  ASSERT_TRUE(list);
  EXPECT_EQ(Items(list.get()), (std::vector<std::string>{"A=1", "b=2", "a=3", "Last=4"}));
  EXPECT_EQ(list->count, 4);
  EXPECT_EQ(CIL_CreateListFromFile((dir / "missing.cfg").c_str()), nullptr);

  // An existing empty file gives an empty list, while a missing file gives null, so callers can
  // tell the two apart.
  WriteFile(cfg, "");
  ListPtr empty(CIL_CreateListFromFile(cfg.c_str()));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(CIL_IsListEmpty(empty.get()));
}

TEST(CIL, AddAtStartAndAppendKeepTheTail) {
  ListPtr list(CIL_CreateList());
  ASSERT_TRUE(list);
  EXPECT_TRUE(CIL_IsListEmpty(list.get()));
  // Inserting at the start of an empty list must also move the tail to the new item. Otherwise the
  // append that follows would not land behind "first". The later insertion of "zero" must leave
  // the tail alone.
  EXPECT_EQ(CIL_AddItemAtStart(list.get(), "first", "1"), 1);
  EXPECT_EQ(CIL_AddItem(list.get(), "second", nullptr), 1);
  EXPECT_EQ(CIL_AddItemAtStart(list.get(), "zero", "0"), 1);
  EXPECT_EQ(CIL_AddItem(list.get(), nullptr, "3"), 1);
  EXPECT_FALSE(CIL_IsListEmpty(list.get()));
  EXPECT_EQ(Items(list.get()), (std::vector<std::string>{"zero=0", "first=1", "second=(null)", "(null)=3"}));
  EXPECT_EQ(list->count, 4);
  EXPECT_EQ(CIL_AddItem(nullptr, "a", "b"), 0);
  EXPECT_EQ(CIL_AddItemAtStart(nullptr, "a", "b"), 0);
}

TEST(CIL, SetItemReplacesFirstMatchOrAppends) {
  ListPtr list(CIL_CreateList());
  CIL_AddItem(list.get(), "Color", "red");
  CIL_AddItem(list.get(), "color", "blue");
  // The first match takes the new value but keeps its own spelling, giving "Color=green", and the
  // second match stays "blue". A null value is stored as null and does not remove the item.
  EXPECT_EQ(CIL_SetItem(list.get(), "COLOR", "green"), 1);
  EXPECT_EQ(CIL_SetItem(list.get(), "Size", "XL"), 1);
  EXPECT_EQ(CIL_SetItem(list.get(), "size", nullptr), 1);
  EXPECT_EQ(Items(list.get()), (std::vector<std::string>{"Color=green", "color=blue", "Size=(null)"}));
  // Setting an item to its own text keeps that text.
  char* own = list->first->value;
  // The new value is the very text the item holds, so freeing the old text before copying would
  // read released memory. The same pointer is expected afterwards.
  EXPECT_EQ(CIL_SetItem(list.get(), "Color", own), 1);
  EXPECT_EQ(list->first->value, own);
  EXPECT_STREQ(list->first->value, "green");
}

TEST(CIL, GetItemResults) {
  ListPtr list(CIL_CreateList());
  CIL_AddItem(list.get(), "Name", "Shop");
  CIL_AddItem(list.get(), "Empty", nullptr);
  char* value = nullptr;
  EXPECT_EQ(CIL_GetItemValueP(list.get(), "name", &value, 0), 1);
  EXPECT_STREQ(value, "Shop");
  // An item with a null text counts as found and hands out null, whereas an absent item returns 0
  // and sets the pointer to an empty text. The return code, not the pointer, tells whether the
  // item exists.
  EXPECT_EQ(CIL_GetItemValueP(list.get(), "Empty", &value, 0), 1);
  EXPECT_EQ(value, nullptr);
  value = nullptr;
  EXPECT_EQ(CIL_GetItemValueP(list.get(), "Other", &value, 0), 0);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(CIL_GetItemValueP(list.get(), "Other", nullptr, 1), -2);
  EXPECT_EQ(CIL_GetItemValueP(nullptr, "Name", &value, 0), -1);

  // Four bytes hold "old" with its terminator, and later "Shop" cut to "Sho". An item with a null
  // text is copied as an empty string.
  char dst[4] = "old";
  EXPECT_EQ(CIL_GetItem(list.get(), "Other", dst, sizeof dst, 1), -2);
  EXPECT_STREQ(dst, "old");
  EXPECT_EQ(CIL_GetItem(nullptr, "Name", dst, sizeof dst, 0), -1);
  EXPECT_STREQ(dst, "old");
  EXPECT_EQ(CIL_GetItem(list.get(), "Name", dst, sizeof dst, 0), 1);
  EXPECT_STREQ(dst, "Sho");
  EXPECT_EQ(CIL_GetItem(list.get(), "Empty", dst, sizeof dst, 0), 1);
  EXPECT_STREQ(dst, "");
}

TEST(CIL, IterationWithSavedPosition) {
  ListPtr empty(CIL_CreateList());
  char* name = nullptr;
  char* value = nullptr;
  EXPECT_EQ(CIL_GetNextNVP(empty.get(), &name, &value), 0);
  EXPECT_EQ(CIL_GetNextNVP(nullptr, &name, &value), 0);

  ListPtr outer(CIL_CreateList());
  CIL_AddItem(outer.get(), "o1", "a");
  CIL_AddItem(outer.get(), "o2", "b");
  ListPtr inner(CIL_CreateList());
  CIL_AddItem(inner.get(), "i1", "x");

  std::string walk;
  for (int more = CIL_GetNextNVP(outer.get(), &name, &value); more;
       more = CIL_GetNextNVP(nullptr, &name, &value)) {
    walk += std::string(name) + "=" + value + " ";
    // Starting the inner walk replaces the one shared cursor. Without the saved position, the
    // outer walk would go on from the end of the inner list and never reach o2. The outer name is
    // used before this point because the inner loop overwrites the same variable.
    CIL_PushGetNextNVP();
    for (int in = CIL_GetNextNVP(inner.get(), &name, nullptr); in;
         in = CIL_GetNextNVP(nullptr, &name, nullptr)) {
      walk += std::string("[") + name + "] ";
    }
    CIL_PopGetNextNVP();
  }
  EXPECT_EQ(walk, "o1=a [i1] o2=b [i1] ");
  EXPECT_EQ(CIL_GetNextNVP(nullptr, &name, &value), 0);
}

TEST(CIL, StackLimitsLeaveTheCursorAlone) {
  ListPtr list(CIL_CreateList());
  CIL_AddItem(list.get(), "a", "1");
  CIL_AddItem(list.get(), "b", "2");
  char* name = nullptr;
  testing::internal::CaptureStdout();
  // Expects an empty stack, so tests that ran earlier in this process must have popped whatever
  // they pushed.
  CIL_PopGetNextNVP();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "CIL_Next:Stack empty");

  CIL_GetNextNVP(list.get(), &name, nullptr);
  testing::internal::CaptureStdout();
  for (int i = 0; i < 9; ++i) CIL_PushGetNextNVP();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The push that fills the tenth place is kept and reports the full stack; a further
  // push reports it again and is not kept.
  testing::internal::CaptureStdout();
  CIL_PushGetNextNVP();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "CIL_Next:Stack exceeded - 10");
  testing::internal::CaptureStdout();
  CIL_PushGetNextNVP();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "CIL_Next:Stack exceeded - 10");
  // The reported overflows must not move the cursor: it still stands behind "a", so this step
  // gives "b".
  CIL_GetNextNVP(nullptr, &name, nullptr);
  EXPECT_STREQ(name, "b");
  // The saved positions all stand behind "a", so popping them undoes the step to "b" and the next
  // call returns "b" once more. It also leaves the stack empty for later tests.
  for (int i = 0; i < 10; ++i) CIL_PopGetNextNVP();
  ASSERT_EQ(CIL_GetNextNVP(nullptr, &name, nullptr), 1);
  EXPECT_STREQ(name, "b");
}

TEST(BackupFile, MovesFileToItsBakName) {
  TempDir dir;
  EXPECT_TRUE(cfgtest::MakeDir(dir / "conf.d"));
  struct Case {
    const char* file;
    const char* backup;
  } cases[] = {
      {"tvstore.cfg", "tvstore.bak"},
      {"conf.d/store", "conf.d/store.bak"},
      {"a.b.c", "a.b.bak"},
      {".hidden", ".bak"},
  };
  // The text from the last dot of the file name on is replaced by ".bak", so "a.b.c" becomes
  // "a.b.bak". A dot in a directory name does not count: "conf.d/store" gets ".bak" appended. An
  // older backup is overwritten.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    WriteFile(dir / c.backup, "older backup");
    WriteFile(dir / c.file, "content");
    char out[256] = "";
    EXPECT_EQ(BackupFile((dir / c.file).c_str(), out), 1);
    EXPECT_EQ(std::string(out), dir / c.backup);
    EXPECT_FALSE(Exists(dir / c.file));
    EXPECT_EQ(ReadFile(dir / c.backup), "content");
  }
  EXPECT_EQ(BackupFile((dir / "absent.cfg").c_str(), nullptr), 0);
  EXPECT_FALSE(Exists(dir / "absent.bak"));
}

TEST(SetConfigItems, ReplacesDropsAndAppends) {
  TempDir dir;
  std::string cfg = dir / "tvstore.cfg";
  WriteFile(cfg, "Alpha\t1\nBeta\t2\n\nalpha\told\tnote\nOther\tkeep\r\n");
  ListPtr list(CIL_CreateList());
  CIL_AddItem(list.get(), "Alpha", "9");
  CIL_AddItem(list.get(), "Beta", "");
  CIL_AddItem(list.get(), "Gamma", "3");
  CIL_AddItem(list.get(), "Delta", nullptr);
  EXPECT_EQ(SetConfigItems(cfg.c_str(), list.get()), 0);
  // Both Alpha lines take the list's spelling and value, and the old third column is lost. Beta is
  // dropped for its empty value, unmatched lines keep their bytes including "\r\n", Gamma is
  // appended, and Delta with its null value adds nothing.
  EXPECT_EQ(ReadFile(cfg), "Alpha\t9\n\nAlpha\t9\nOther\tkeep\r\nGamma\t3\n");
  EXPECT_EQ(ReadFile(dir / "tvstore.bak"), "Alpha\t1\nBeta\t2\n\nalpha\told\tnote\nOther\tkeep\r\n");
  // The marks must be cleared after a write, or a second write of the same list could take its
  // items for already written. The next test reuses one list for several files.
  for (CIL_Item* it = list->first; it != nullptr; it = it->next) EXPECT_EQ(it->written, 0) << it->name;
  // Nothing but the file and its backup is left in the directory.
  EXPECT_EQ(cfgtest::ListDir(dir.path), (std::set<std::string>{"tvstore.cfg", "tvstore.bak"}));
}

TEST(SetConfigItems, AppendedItemsStartOnTheirOwnLine) {
  TempDir dir;
  ListPtr list(CIL_CreateList());
  CIL_AddItem(list.get(), "New", "x");
  CIL_AddItem(list.get(), "Gone", "");
  struct Case {
    const char* old;  // null: no file yet
    const char* expected;
  } cases[] = {
      {"Old\t1", "Old\t1\nNew\tx\n"},
      {"Old\t1\n", "Old\t1\nNew\tx\n"},
      {"Old\t1\r", "Old\t1\r\nNew\tx\n"},
      {nullptr, "\nNew\tx\n"},
  };
  // A last line without "\n" gets one before the append, so "Old\t1\r" ends as "\r\n". With no old
  // file the new one starts with an empty line. "Gone" has an empty value and matches no line, so
  // it leaves no trace.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.old ? c.old : "(no file)");
    std::string cfg = dir / "store.cfg";
    remove(cfg.c_str());
    // Clears the backup of the previous case, since the check below takes the existence of a
    // backup as the result of this one.
    remove((dir / "store.bak").c_str());
    if (c.old) WriteFile(cfg, c.old);
    EXPECT_EQ(SetConfigItems(cfg.c_str(), list.get()), 0);
    EXPECT_EQ(ReadFile(cfg), c.expected);
    EXPECT_EQ(Exists(dir / "store.bak"), c.old != nullptr);
  }
  EXPECT_EQ(SetConfigItems((dir / "store.cfg").c_str(), nullptr), -5);
}

TEST(SetConfigItems, KeepsPermissionBits) {
  TempDir dir;
  std::string cfg = dir / "tvstore.cfg";
  WriteFile(cfg, "A\t1\n");
  ASSERT_EQ(chmod(cfg.c_str(), 0640), 0);
  ListPtr list(CIL_CreateList());
  CIL_AddItem(list.get(), "A", "2");
  ASSERT_EQ(SetConfigItems(cfg.c_str(), list.get()), 0);
  struct stat st;
  ASSERT_EQ(stat(cfg.c_str(), &st), 0);
  // The mask strips the file type from st_mode. A rewritten file that did not take over the old
  // mode would get bits that depend on the umask.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFile(cfg), "A\t2\n");
}

// Failures part-way leave the old file exactly as it was and no temporary file behind.
TEST(SetConfigItems, FailureLeavesOldFileUntouched) {
  TempDir dir;
  const std::string old = "Alpha\t1\nBeta\t2\n";
  ListPtr list(CIL_CreateList());
  CIL_AddItem(list.get(), "Alpha", std::string(4000, 'x').c_str());

  // A write that fails part-way: the file size limit stops the new content.
  std::string cfg = dir / "limited.cfg";
  WriteFile(cfg, old);
  // Runs in a child because the lowered hard limit and the ignored signal would otherwise stay in
  // force for the remaining tests.
  int rc = cfgtest::RunInChild([&] {
    // By default SIGXFSZ ends the process. When it is ignored, the write past the limit fails with
    // an error that SetConfigItems can report.
    signal(SIGXFSZ, SIG_IGN);
    // The 15 bytes of old content fit into 1024, so making the backup does not hit the limit. The
    // 4000-character value does, which gives -2 rather than -3.
    struct rlimit lim = {1024, 1024};
    setrlimit(RLIMIT_FSIZE, &lim);
    return SetConfigItems(cfg.c_str(), list.get());
  });
  EXPECT_EQ(rc, -2);
  EXPECT_EQ(ReadFile(cfg), old);
  EXPECT_EQ(cfgtest::ListDir(dir.path), (std::set<std::string>{"limited.cfg", "limited.bak"}));

  // A directory the writer may not change: no backup, no new file.
  std::string ro = dir / "ro";
  ASSERT_TRUE(cfgtest::MakeDir(ro));
  cfg = ro + "/tvstore.cfg";
  WriteFile(cfg, old);
  ASSERT_EQ(chmod(cfg.c_str(), 0644), 0);
  // The child may run as another user, who needs search permission on the parent directory to
  // reach "ro" at all. The file itself is made readable, so the failure comes from the directory.
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
  // The group is changed before the user, because a process that has given up root may no longer
  // change its group. 99 is not a result of SetConfigItems, so a failed switch fails the check
  // below.
  rc = cfgtest::RunInChild([&] {
    // Permissions bind only an unprivileged writer.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 99;
    return SetConfigItems(cfg.c_str(), list.get());
  });
  EXPECT_EQ(rc, -3);
  EXPECT_EQ(ReadFile(cfg), old);
  EXPECT_EQ(cfgtest::ListDir(ro), (std::set<std::string>{"tvstore.cfg"}));

  // An old file whose content cannot be read back.
  std::string wo = dir / "wo";
  ASSERT_TRUE(cfgtest::MakeDir(wo));
  // The directory is writable for everyone here, so creating files is not what fails. The file's
  // missing read permission is, hence -1.
  ASSERT_EQ(chmod(wo.c_str(), 0777), 0);
  cfg = wo + "/tvstore.cfg";
  WriteFile(cfg, old);
  ASSERT_EQ(chmod(cfg.c_str(), 0200), 0);
  if (geteuid() == 0) {
    // Under root the child switches to this user, who must own the file for the owner bits 0200,
    // write without read, to apply.
    ASSERT_EQ(chown(cfg.c_str(), 65534, 65534), 0);
  }
  rc = cfgtest::RunInChild([&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 99;
    return SetConfigItems(cfg.c_str(), list.get());
  });
  EXPECT_EQ(rc, -1);
  // Gives read permission back, as a parent without root rights could not read the file for the
  // comparison.
  ASSERT_EQ(chmod(cfg.c_str(), 0600), 0);
  EXPECT_EQ(ReadFile(cfg), old);
}

TEST(EnsurePGPDir, CreatesTheDirectoryOfAFile) {
  TempDir dir;
  // Forward slashes and backslashes both separate directories, so "b\\c" becomes two levels. The
  // last part is taken as the file name and is not created.
  EnsurePGPDir((dir / "a/b\\c/page.html").c_str());
  struct stat st;
  ASSERT_EQ(stat((dir / "a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_FALSE(Exists(dir / "a/b/c/page.html"));
}

}  // namespace

// Once the page writer has asked for it, the file is looked at once between two
// RecheckStoreConfig calls: a change shows from the next one on.
TEST(GetConfigItem, LooksAtTheFileOncePerRecheck) {
  TempDir dir;
  std::string cfg = dir.path + "/tvstore.cfg";
  WriteFile(cfg, "ShopName\tFirst\n");
  char value[64] = "";
  // From this call on, look-ups in this process no longer notice an outside change by themselves,
  // which SeesEveryChangeOfTheFile relies on. That test has to run first, as it does in
  // GoogleTest's default order within a suite.
  RecheckStoreConfig();
  ASSERT_EQ(GetConfigItem(cfg.c_str(), "ShopName", value, sizeof value, 0), 1);
  EXPECT_STREQ(value, "First");
  // The new content differs in size, so looking at the file would reveal it. Still getting "First"
  // shows that the look-up did not check again.
  WriteFile(cfg, "ShopName\tSecond, longer\n");
  ASSERT_EQ(GetConfigItem(cfg.c_str(), "ShopName", value, sizeof value, 0), 1);
  EXPECT_STREQ(value, "First");
  RecheckStoreConfig();
  ASSERT_EQ(GetConfigItem(cfg.c_str(), "ShopName", value, sizeof value, 0), 1);
  EXPECT_STREQ(value, "Second, longer");
  // This process's own rewrite shows at once.
  ListPtr items(CIL_CreateList());
  CIL_AddItem(items.get(), "ShopName", "Third");
  // No RecheckStoreConfig follows, so the rewrite itself must make the remembered content invalid,
  // or the look-up would still give "Second, longer".
  ASSERT_EQ(SetConfigItems(cfg.c_str(), items.get()), 0);
  ASSERT_EQ(GetConfigItem(cfg.c_str(), "ShopName", value, sizeof value, 0), 1);
  EXPECT_STREQ(value, "Third");
}
