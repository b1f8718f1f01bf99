#include "config/staging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "config/paths.h"
#include "util/testsupport.h"

namespace {

using testsupport::ReadText;
using testsupport::TempDir;
using testsupport::WriteText;
namespace fs = std::filesystem;

// Writes text to path through a replacing file, committed or given up.
bool WritePage(const std::string& path, const std::string& text, bool commit = true) {
  ReplacingFile f;
  if (!f.Open(path.c_str())) return false;
  std::fputs(text.c_str(), f.fp);
  if (!commit) {
    f.Abandon();
    return true;
  }
  return f.Commit();
}

// New files made under their names at once (one process) or unnamed and named at commit
// (several processes writing): the same files either way.
void BuildOutOfSightAndNameAtTheEnd(bool unnamed) {
  SCOPED_TRACE(unnamed ? "unnamed until committed" : "made under their names");
  SetStagedFilesUnnamed(unnamed);
  struct Reset {
    ~Reset() { SetStagedFilesUnnamed(false); }
  } reset;
  TempDir t;
  const std::string out = t / "out/store";
  const std::string hidden = t / "out/.store.leafpress-new";
  ASSERT_TRUE(BeginStagedDirectory((out + "/").c_str()));
  EXPECT_TRUE(fs::is_directory(t / "out"));  // the parents are made where they belong
  ASSERT_EQ(tv_mkdir((out + "/sub/").c_str(), 0755), 0);
  EXPECT_TRUE(WritePage(out + "/a.html", "first"));
  EXPECT_TRUE(WritePage(out + "/a.html", "second"));  // written again in the run: replaced
  EXPECT_TRUE(WritePage(out + "/sub/b.html", "b"));
  // A directory removed and made again is written into where it is now.
  fs::remove_all(hidden + "/sub");
  ASSERT_EQ(tv_mkdir((out + "/sub/").c_str(), 0755), 0);
  EXPECT_TRUE(WritePage(out + "/sub/b.html", "b"));
  EXPECT_TRUE(WritePage(out + "/gone.html", "half", false));
  EXPECT_TRUE(RegularFileExists((out + "/a.html").c_str()));
  EXPECT_EQ(tv_CopyFile((out + "/sub/b.html").c_str(), (t / "copy.html").c_str()), 0);
  EXPECT_EQ(ReadText(t / "copy.html"), "b");
  // Nothing of it under its name yet; outside paths are as they are.
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(ReadText(hidden + "/a.html"), "second");
  std::string scratch;
  const std::string other = t / "out/storefront.html";
  EXPECT_EQ(StagedPath(other.c_str(), scratch), other);

  ASSERT_EQ(EndStagedDirectory(), 0);
  EXPECT_FALSE(fs::exists(hidden));
  EXPECT_EQ(ReadText(out + "/a.html"), "second");
  EXPECT_EQ(ReadText(out + "/sub/b.html"), "b");
  EXPECT_FALSE(fs::exists(out + "/gone.html"));
  size_t entries = 0;
  for (const auto& e : fs::recursive_directory_iterator(out)) entries += e.is_regular_file();
  EXPECT_EQ(entries, 2u);  // no marker, no temporary file
  // Named: paths are the real ones again, also where a directory was held open.
  EXPECT_EQ(StagedPath((out + "/a.html").c_str(), scratch), out + "/a.html");
  EXPECT_TRUE(WritePage(out + "/a.html", "third"));
  EXPECT_EQ(ReadText(out + "/a.html"), "third");
  EXPECT_EQ(EndStagedDirectory(), 0);
  // Built again in the same process after it went: written where it is now.
  fs::remove_all(out);
  ASSERT_TRUE(BeginStagedDirectory(out.c_str()));
  EXPECT_TRUE(WritePage(out + "/again.html", "again"));
  ASSERT_EQ(EndStagedDirectory(), 0);
  EXPECT_EQ(ReadText(out + "/again.html"), "again");
}

TEST(StagedDirectory, IsBuiltOutOfSightAndNamedAtTheEnd) {
  BuildOutOfSightAndNameAtTheEnd(false);
  BuildOutOfSightAndNameAtTheEnd(true);
}

TEST(StagedDirectory, OnlyANewPlainAbsoluteDirectoryIsStaged) {
  TempDir t;
  fs::create_directories(t / "there");
  for (const std::string& dir :
       {t / "there", std::string("relative/out"), t / "a/../b", t / "a/./b", t / "a//b", t / "a\\b"}) {
    EXPECT_FALSE(BeginStagedDirectory(dir.c_str())) << dir;
    EXPECT_EQ(EndStagedDirectory(), 0);
  }
  EXPECT_FALSE(fs::exists(t / "a"));
}

TEST(StagedDirectory, WhatAKilledRunLeftIsRemovedOnlyWhenMarked) {
  TempDir t;
  const std::string out = t / "store";
  const std::string hidden = t / ".store.leafpress-new";
  // A run killed while it built the directory.
  pid_t child = fork();
  if (child == 0) {
    bool ok = BeginStagedDirectory(out.c_str()) && WritePage(out + "/p.html", "p");
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(fs::exists(hidden + "/p.html"));
  ASSERT_TRUE(BeginStagedDirectory(out.c_str()));
  EXPECT_FALSE(fs::exists(hidden + "/p.html"));
  ASSERT_EQ(EndStagedDirectory(), 0);
  EXPECT_TRUE(fs::is_directory(out));
  EXPECT_TRUE(fs::is_empty(out));
  // A run killed once its directory had its name, before it took the mark away: the next
  // run removes the mark, and only it.
  WriteText(out + "/.leafpress-staging", "");
  WriteText(out + "/p.html", "p");
  EXPECT_FALSE(BeginStagedDirectory(out.c_str()));
  EXPECT_FALSE(fs::exists(out + "/.leafpress-staging"));
  EXPECT_EQ(ReadText(out + "/p.html"), "p");

  // A directory of that name that is not marked as this program's stays, and so does the
  // output's absence: the run writes as into any directory.
  const std::string out2 = t / "shop";
  WriteText(t / ".shop.leafpress-new/mine.txt", "keep");
  EXPECT_FALSE(BeginStagedDirectory(out2.c_str()));
  EXPECT_EQ(ReadText(t / ".shop.leafpress-new/mine.txt"), "keep");
}

TEST(StagedDirectory, JoinsADirectoryOfItsNameMadeMeanwhile) {
  TempDir t;
  const std::string out = t / "store";
  ASSERT_TRUE(BeginStagedDirectory(out.c_str()));
  ASSERT_EQ(tv_mkdir((out + "/sub").c_str(), 0755), 0);
  EXPECT_TRUE(WritePage(out + "/a.html", "run"));
  EXPECT_TRUE(WritePage(out + "/sub/b.html", "run"));
  WriteText(out + "/a.html", "someone");
  WriteText(out + "/sub/c.html", "someone");
  ASSERT_EQ(EndStagedDirectory(), 0);
  EXPECT_EQ(ReadText(out + "/a.html"), "run");
  EXPECT_EQ(ReadText(out + "/sub/b.html"), "run");
  EXPECT_EQ(ReadText(out + "/sub/c.html"), "someone");
  EXPECT_FALSE(fs::exists(t / ".store.leafpress-new"));

  // A file where the directory should be: the run's files stay where they are, said so.
  const std::string out2 = t / "shop";
  ASSERT_TRUE(BeginStagedDirectory(out2.c_str()));
  EXPECT_TRUE(WritePage(out2 + "/a.html", "run"));
  WriteText(out2, "a file");
  EXPECT_EQ(EndStagedDirectory(), -1);
  EXPECT_EQ(ReadText(t / ".shop.leafpress-new/a.html"), "run");
}

TEST(StagedDirectory, AForkedWorkerWritesIntoItButLeavesTheNamingToTheRun) {
  TempDir t;
  const std::string out = t / "store";
  ASSERT_TRUE(BeginStagedDirectory(out.c_str()));
  pid_t child = fork();
  if (child == 0) {
    bool ok = WritePage(out + "/w.html", "worker") && EndStagedDirectory() == 0 && !fs::exists(out);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(EndStagedDirectory(), 0);
  EXPECT_EQ(ReadText(out + "/w.html"), "worker");
}

}  // namespace
