#include "config/filewatch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "config/storecfg.h"
#include "util/testsupport.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteText;

// Each kind of change of the file is seen, once; nothing is seen while nothing changes it,
// and changes of other files, in its directory or elsewhere, are not seen.
TEST(FileWatch, SeesEveryChangeInTheFilesDirectoryOnce) {
  TempDir dir;
  TempDir other;
  const std::string file = dir / "tvstore.cfg";
  WriteText(file, "ShopName\tFern\n");
  FileWatchScope watch(file.c_str());
  ASSERT_TRUE(watch.active);
  const char* path = file.c_str();
  EXPECT_TRUE(WatchedFileMayHaveChanged(path));  // nothing is known of the file before
  EXPECT_FALSE(WatchedFileMayHaveChanged(path));
  EXPECT_TRUE(WatchedFileMayHaveChanged((dir / "other.cfg").c_str()));  // no other file is watched
  WriteText(other / "x.txt", "x");
  EXPECT_FALSE(WatchedFileMayHaveChanged(path));

  struct Change {
    const char* what;
    void (*make)(const std::string& dir, const std::string& file);
  };
  const Change changes[] = {
      {"written in place", [](const std::string&, const std::string& f) { WriteText(f, "ShopName\tMoss\n"); }},
      {"replaced by a rename",
       [](const std::string& d, const std::string& f) {
         WriteText(d + "/new.cfg", "ShopName\tOak\n");
         ASSERT_EQ(std::rename((d + "/new.cfg").c_str(), f.c_str()), 0);
       }},
      {"mode changed", [](const std::string&, const std::string& f) { ASSERT_EQ(chmod(f.c_str(), 0600), 0); }},
      {"written again after the rename", [](const std::string&, const std::string& f) { WriteText(f, "A\tB\n"); }},
      {"written by another process",
       [](const std::string&, const std::string& f) {
         pid_t pid = fork();
         if (pid == 0) {
           int fd = open(f.c_str(), O_WRONLY | O_APPEND);
           _exit(fd >= 0 && write(fd, "C\tD\n", 4) == 4 ? 0 : 1);
         }
         int status = 0;
         ASSERT_EQ(waitpid(pid, &status, 0), pid);
         ASSERT_EQ(status, 0);
       }},
  };
  for (const Change& c : changes) {
    c.make(dir.path, file);
    EXPECT_TRUE(WatchedFileMayHaveChanged(path)) << c.what;
    EXPECT_FALSE(WatchedFileMayHaveChanged(path)) << c.what;
    WriteText(dir / "y", c.what);  // another file of the directory
    ASSERT_EQ(std::rename((dir / "y").c_str(), (dir / "z").c_str()), 0);
    EXPECT_FALSE(WatchedFileMayHaveChanged(path)) << c.what;
  }
  // A file moved over by another name's rename, and removed: both seen.
  ASSERT_EQ(std::rename((dir / "z").c_str(), path), 0);
  EXPECT_TRUE(WatchedFileMayHaveChanged(path));
  ASSERT_EQ(unlink(path), 0);
  EXPECT_TRUE(WatchedFileMayHaveChanged(path));
}

// Where the watch could not tell, none is started and the file counts as changed each time.
TEST(FileWatch, RefusesWhatItCouldNotWatch) {
  TempDir dir;
  const std::string file = dir / "tvstore.cfg";
  WriteText(file, "A\tB\n");
  ASSERT_EQ(symlink(file.c_str(), (dir / "link.cfg").c_str()), 0);
  EXPECT_FALSE(StartFileWatch("tvstore.cfg"));             // relative
  EXPECT_FALSE(StartFileWatch((dir / "link.cfg").c_str()));  // a link: its target may change elsewhere
  EXPECT_FALSE(StartFileWatch((dir / "missing.cfg").c_str()));
  EXPECT_FALSE(StartFileWatch(dir.path.c_str()));  // no file
  sigset_t io, before;
  sigemptyset(&io);
  sigaddset(&io, SIGIO);
  sigprocmask(SIG_BLOCK, &io, &before);
  EXPECT_FALSE(StartFileWatch(file.c_str()));  // the change would never be told
  sigprocmask(SIG_SETMASK, &before, nullptr);
  EXPECT_TRUE(WatchedFileMayHaveChanged(file.c_str()));
  EXPECT_TRUE(WatchedFileMayHaveChanged(file.c_str()));
  // SIGIO is given back as it was.
  struct sigaction now {};
  { FileWatchScope watch(file.c_str()); EXPECT_TRUE(watch.active); }
  sigaction(SIGIO, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// A worker takes a watch of its own: it sees the changes, and so does the parent.
TEST(FileWatch, AForkedChildWatchesOnItsOwn) {
  TempDir dir;
  const std::string file = dir / "tvstore.cfg";
  WriteText(file, "A\tB\n");
  FileWatchScope watch(file.c_str());
  ASSERT_TRUE(watch.active);
  EXPECT_TRUE(WatchedFileMayHaveChanged(file.c_str()));
  EXPECT_FALSE(WatchedFileMayHaveChanged(file.c_str()));
  pid_t pid = fork();
  if (pid == 0) {
    RestartFileWatchAfterFork();
    bool first = WatchedFileMayHaveChanged(file.c_str());  // the child has not looked yet
    bool quiet = !WatchedFileMayHaveChanged(file.c_str());
    WriteText(file, "A\tC\n");
    bool seen = WatchedFileMayHaveChanged(file.c_str());
    _exit(first && quiet && seen ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(WatchedFileMayHaveChanged(file.c_str()));
}

// A rewrite that keeps the size, the modification time and the inode escapes a look at the
// file's identity; with the watch, the next page still sees it.
TEST(FileWatch, StoreConfigSeesARewriteThatKeepsTheFilesIdentity) {
  TempDir dir;
  const std::string file = dir / "tvstore.cfg";
  WriteText(file, "ShopName\tFern\n");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  FileWatchScope watch(file.c_str());
  ASSERT_TRUE(watch.active);
  char value[64] = "";
  RecheckStoreConfig();
  ASSERT_EQ(GetConfigItem(file.c_str(), "ShopName", value, sizeof value, 0), 1);
  EXPECT_STREQ(value, "Fern");
  RecheckStoreConfig();  // a page without a change: the value stays
  ASSERT_EQ(GetConfigItem(file.c_str(), "ShopName", value, sizeof value, 0), 1);
  EXPECT_STREQ(value, "Fern");
  int fd = open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "Moss", 4, 9), 4);
  close(fd);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  RecheckStoreConfig();
  ASSERT_EQ(GetConfigItem(file.c_str(), "ShopName", value, sizeof value, 0), 1);
  EXPECT_STREQ(value, "Moss");
}

}  // namespace
