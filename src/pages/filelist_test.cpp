#include "pages/filelist.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "util/testsupport.h"
#include "util/vprint.h"

namespace {

using testsupport::ListNames;
using testsupport::ReadText;
using testsupport::TempDir;
using testsupport::WriteText;

bool exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

TEST(FileList, OutputPrintsNameTabCodeInOrder) {
  FileListNode* list = nullptr;
  FileListAdd(&list, "A1", -15);
  FileListAdd(&list, "about.html", -13);
  FileListAdd(&list, "A1", -15);
  testing::internal::CaptureStdout();
  OutputFileList(&list);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "A1\t-15\nabout.html\t-13\nA1\t-15\n");
  FreeFileList(&list);
  EXPECT_EQ(list, nullptr);
}

TEST(FileList, AddKeepsItsOwnCopyAndOrderAcrossListsAndFrees) {
  FileListNode* a = nullptr;
  FileListNode* b = nullptr;
  std::string name = "first";
  FileListAdd(&a, name.c_str(), 0);
  name = "changed";
  FileListAdd(&b, "b1", 1);
  FileListAdd(&a, "second", 0);
  FileListAdd(&b, "b2", 2);
  FreeFileList(&b);
  FileListAdd(&b, "b3", 3);
  FileListAdd(&a, "third", 0);
  std::vector<std::string> names;
  for (FileListNode* n = a; n != nullptr; n = n->next) names.push_back(n->name);
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "third"}));
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->name, "b3");
  EXPECT_EQ(b->next, nullptr);
  FreeFileList(&a);
  FreeFileList(&b);
}

// Adding once knows every name the list has, however it got there and however large the
// list grows, also after another list was looked at in between.
TEST(FileList, AddOnceKnowsEveryNameOfAGrowingList) {
  FileListNode* list = nullptr;
  FileListNode* other = nullptr;
  FileListAdd(&list, "before.html", 0);  // listed before any look-up
  FileListAdd(&list, nullptr, -8);       // an entry without a name
  size_t added = 0;
  for (int i = 0; i < 5000; ++i)
    added += FileListAddOnce(&list, ("p-" + std::to_string(i) + ".html").c_str());
  EXPECT_EQ(added, 5000u);
  FileListAdd(&list, "late.html", 0);  // listed by the plain append, known to the look-up
  EXPECT_FALSE(FileListAddOnce(&list, "late.html"));
  EXPECT_FALSE(FileListAddOnce(&list, "before.html"));
  EXPECT_TRUE(FileListAddOnce(&other, "p-7.html"));
  for (int i = 0; i < 5000; i += 7)
    EXPECT_FALSE(FileListAddOnce(&list, ("p-" + std::to_string(i) + ".html").c_str()));
  EXPECT_TRUE(FileListAddOnce(&list, "p-5000.html"));
  EXPECT_FALSE(FileListAddOnce(&list, "p-5000.html"));
  size_t entries = 0;
  for (FileListNode* n = list; n != nullptr; n = n->next) ++entries;
  EXPECT_EQ(entries, 5004u);
  FreeFileList(&list);
  EXPECT_TRUE(FileListAddOnce(&list, "p-1.html"));  // a freed list starts empty
  FreeFileList(&list);
  FreeFileList(&other);
}

// A list cut after an entry ends there: the names that went can be added again, and appends
// follow the entry kept last.
TEST(FileList, CutEndsTheListAtAnEntry) {
  FileListNode* list = nullptr;
  for (const char* name : {"a", "b", "c", "d"}) EXPECT_TRUE(FileListAddOnce(&list, name));
  FileListNode* b = list->next;
  FileListCut(&list, b);
  EXPECT_EQ(b->next, nullptr);
  EXPECT_FALSE(FileListAddOnce(&list, "b"));
  EXPECT_TRUE(FileListAddOnce(&list, "d"));
  FileListAdd(&list, "e", 3);
  std::vector<std::string> names;
  for (FileListNode* n = list; n != nullptr; n = n->next) names.push_back(n->name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "d", "e"}));
  FileListCut(&list, nullptr);
  EXPECT_EQ(list, nullptr);
  EXPECT_TRUE(FileListAddOnce(&list, "a"));
  FreeFileList(&list);
}

// Appends go to the end of each list also when several lists are appended to in turn, and
// a list that takes another's place at the same address is not appended to at the other's end.
TEST(FileList, AppendsInTurnToManyListsAndToAListTakingAnothersPlace) {
  FileListNode* lists[3] = {};
  for (int round = 0; round < 50; ++round) {
    for (int k = 0; k < 3; ++k) FileListAdd(&lists[k], std::to_string(k * 100 + round).c_str(), k);
  }
  for (int k = 0; k < 3; ++k) {
    int round = 0;
    for (FileListNode* n = lists[k]; n != nullptr; n = n->next, ++round) {
      EXPECT_EQ(n->name, std::to_string(k * 100 + round));
      EXPECT_EQ(n->code, k);
    }
    EXPECT_EQ(round, 50);
  }
  // The lists at 0 and 1 change places without being freed: each is appended at its own end.
  std::swap(lists[0], lists[1]);
  FileListAdd(&lists[0], "to the first list", 9);
  FileListAdd(&lists[1], "to the second list", 9);
  for (int k = 0; k < 2; ++k) {
    FileListNode* last = lists[k];
    while (last->next != nullptr) last = last->next;
    EXPECT_STREQ(last->name, k == 0 ? "to the first list" : "to the second list");
    EXPECT_EQ(lists[k]->name, std::to_string((1 - k) * 100));
  }
  for (FileListNode*& list : lists) FreeFileList(&list);
}

TEST(FileList, WriteAppendsAndCreatesEvenForEmptyList) {
  TempDir dir;
  std::string file = dir / "Rbk4Tuw6";
  FileListNode* list = nullptr;
  WriteFileList(&list, file.c_str());
  ASSERT_TRUE(exists(file));
  EXPECT_EQ(ReadText(file), "");
  FileListAdd(&list, "/out/p-A1.html", 0);
  FileListAdd(&list, "/out/index.html", 0);
  WriteFileList(&list, file.c_str());
  WriteFileList(&list, file.c_str());
  EXPECT_EQ(ReadText(file), "/out/p-A1.html\n/out/index.html\n/out/p-A1.html\n/out/index.html\n");
  FreeFileList(&list);
}

TEST(FileList, WriteToUnwritablePlaceIsSilent) {
  FileListNode* list = nullptr;
  FileListAdd(&list, "x", 0);
  testing::internal::CaptureStdout();
  WriteFileList(&list, "/nonexistent-dir/Rbk4Tuw6");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  FreeFileList(&list);
}

TEST(FileList, DeleteOldRemovesListedFilesThenTheList) {
  TempDir dir;
  std::string page = dir / "page.html";
  std::string spaced = dir / "spaced.html";
  std::string cr = dir / "cr.html";
  std::string keep = dir / "keep.html";
  for (const std::string& p : {page, spaced, cr, keep}) WriteText(p, "x");
  std::string list = dir / "Rbk4Tuw6";
  // keep.html is named only as the tail of an overlong line: read in 256-byte
  // pieces, its second piece would be a path to keep.html.
  std::string overlong = std::string(260, '/') + keep;
  WriteText(list,
            dir / "gone.html" + "\n" + page + "\n" + spaced + "  \t\n\n" + cr + "\r\n" + overlong + "\n");

  SetVerbose(1);
  testing::internal::CaptureStdout();
  DeleteOldFileList(list.c_str());
  std::string out = testing::internal::GetCapturedStdout();
  SetVerbose(0);

  EXPECT_FALSE(exists(page));
  EXPECT_FALSE(exists(spaced));
  EXPECT_FALSE(exists(cr));
  EXPECT_TRUE(exists(keep)) << "an overlong line must not name a file";
  EXPECT_FALSE(exists(list));
  // Every line is reported, a gone file and the blank line too; the overlong line is not.
  EXPECT_EQ(out, "Removing old file " + dir / "gone.html" + "\n" + "Removing old file " + page + "\n" +
                     "Removing old file " + spaced + "\n" + "Removing old file \n" + "Removing old file " +
                     cr + "\n");
}

// An earlier run's list is read line by line: trailing blanks go, an empty line is an empty
// path, a line holding a NUL or longer than a path is passed over, the last line needs no end.
TEST(FileList, OldListsAreReadLineByLine) {
  TempDir dir;
  const std::string list = dir / "Rbk4Tuw6";
  const std::string longLine(256, 'x');
  const char nul[] = "/s/a.html \t\n\n/s/b\0c.html\n";
  WriteText(list, std::string(nul, sizeof nul - 1) + longLine + "\n" + longLine.substr(1) +
                      "\n/s/c.html\r\n/s/last.html");
  EXPECT_EQ(ReadOldFileList(list.c_str()),
            (std::vector<std::string>{"/s/a.html", "", longLine.substr(1), "/s/c.html", "/s/last.html"}));
  WriteText(list, "");
  EXPECT_TRUE(ReadOldFileList(list.c_str()).empty());
  EXPECT_TRUE(ReadOldFileList((dir / "none").c_str()).empty());
}

// A list names the files of a gone directory (an earlier run into another output directory)
// among files of the store that are there, files that are not, files of a directory outside the
// store and a path through a file: only the store's files that are there go, and every line not
// written again is reported as before.
TEST(FileList, OldFilesOfGoneDirectoriesAmongOthers) {
  TempDir dir;
  const std::string gone = dir / "gone";
  const std::string live = dir / "live";
  const std::string outside = dir / "outside";
  for (const std::string& d : {live, outside}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  for (const char* name : {"x.html", "z.html", "kept.html"}) WriteText(live + "/" + name, "x");
  WriteText(outside + "/o.html", "x");
  WriteText(live + "/file.html", "x");
  const std::vector<std::string> old = {gone + "/a.html",      gone + "/b.html",     live + "/x.html",
                                        live + "/y.html",      gone + "/c.html",     outside + "/o.html",
                                        live + "/file.html/d", gone + "/sub/e.html", live + "/kept.html",
                                        live + "/z.html",      gone + "/f.html"};
  FileListNode* written = nullptr;
  FileListAdd(&written, (live + "/kept.html").c_str(), 0);
  SetVerbose(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(RemoveOldFiles(old, written, {live}), 2);
  std::string out = testing::internal::GetCapturedStdout();
  SetVerbose(0);
  FreeFileList(&written);
  EXPECT_FALSE(exists(live + "/x.html"));
  EXPECT_FALSE(exists(live + "/z.html"));
  for (const std::string& there : {live + "/kept.html", live + "/file.html", outside + "/o.html"})
    EXPECT_TRUE(exists(there)) << there;
  std::string expected;
  for (const std::string& path : old) {
    if (path == live + "/kept.html") continue;
    expected += "Removing old file " + path + "\n";
    if (path == outside + "/o.html" || path == live + "/file.html/d")
      expected += "Not removing " + path + ": not a file of the store's directories\n";
  }
  EXPECT_EQ(out, expected);
}

TEST(FileList, DeleteOldWithoutListFileDoesNothing) {
  TempDir dir;
  std::string other = dir / "other.html";
  WriteText(other, "x");
  testing::internal::CaptureStdout();
  DeleteOldFileList((dir / "Rbk4Tuw6").c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(exists(other));
}

TEST(FileList, RecordsOfSeveralRunsAreAllDeleted) {
  TempDir dir;
  std::string list = dir / "Rbk4Tuw6";
  std::string first = dir / "p-A1.html";
  std::string second = dir / "p-B2.html";
  for (const std::string& p : {first, second}) {
    WriteText(p, "x");
    FileListNode* run = nullptr;
    FileListAdd(&run, p.c_str(), 0);
    WriteFileList(&run, list.c_str());
    FreeFileList(&run);
  }
  DeleteOldFileList(list.c_str());
  EXPECT_FALSE(exists(first));
  EXPECT_FALSE(exists(second));
  EXPECT_FALSE(exists(list));
}

TEST(FileList, RecordedFilesAreListedAndJournaledOnceInOrderOfFirstWrite) {
  TempDir dir;
  std::string journal = dir / "Rbk4Tuw6.new";
  PageRun run;
  WrittenCapture capture;
  BeginWrittenFileJournal(journal.c_str());
  RecordWrittenFile(run, "/out/c-A.html");
  run.writtenCapture = &capture;
  RecordWrittenFile(run, "/out/c-B.html");
  RecordWrittenFile(run, "/out/c-A.html");
  run.writtenCapture = nullptr;
  FileListAdd(&run.dellist, "/out/added.html", 0);  // added past the recording, still known
  RecordWrittenFile(run, "/out/added.html");
  KeepOldFiles({"/out/c-B.html", "/out/old.html", "/out/old.html"}, &run.dellist);
  RecordWrittenFile(run, "/out/c-B.html");
  EXPECT_EQ(ListNames(run.dellist),
            (std::vector<std::string>{"/out/c-A.html", "/out/c-B.html", "/out/added.html", "/out/old.html"}));
  EXPECT_EQ(ReadText(journal), "/out/c-A.html\n/out/c-B.html\n");
  // What a write collects keeps its repeats: it is what that write would record again.
  EXPECT_EQ(capture.files, (std::vector<std::string>{"/out/c-B.html", "/out/c-A.html"}));
  EXPECT_FALSE(capture.lost);
  EndWrittenFileJournal();

  // A list released and begun again knows none of the earlier names.
  FreeFileList(&run.dellist);
  RecordWrittenFile(run, "/out/c-B.html");
  RecordWrittenFile(run, "/out/c-A.html");
  RecordWrittenFile(run, "/out/c-B.html");
  EXPECT_EQ(ListNames(run.dellist), (std::vector<std::string>{"/out/c-B.html", "/out/c-A.html"}));
  FreeFileList(&run.dellist);
}

// Files announced ahead are in the journal before they are written, each once; a file
// recorded out of the announced order is journaled as it comes, and the rest of the batch is
// still passed over.
TEST(FileList, AnnouncedFilesAreJournaledAheadAndOnce) {
  TempDir dir;
  std::string journal = dir / "Rbk4Tuw6.new";
  PageRun run;
  BeginWrittenFileJournal(journal.c_str());
  AnnounceWrittenFiles({"/out/p-1.html", "/out/p-2.html", "/out/p-3.html"});
  EXPECT_EQ(ReadText(journal), "/out/p-1.html\n/out/p-2.html\n/out/p-3.html\n");
  RecordWrittenFile(run, "/out/p-1.html");
  RecordWrittenFile(run, "/out/c-A.html");  // a category page between two product pages
  RecordWrittenFile(run, "/out/p-2.html");
  RecordWrittenFile(run, "/out/p-3.html");
  RecordWrittenFile(run, "/out/p-4.html");  // past the batch
  EXPECT_EQ(ReadText(journal), "/out/p-1.html\n/out/p-2.html\n/out/p-3.html\n/out/c-A.html\n/out/p-4.html\n");
  // A new batch starts over; a name of it that is never written stays named.
  AnnounceWrittenFiles({"/out/p-5.html", "/out/p-6.html"});
  RecordWrittenFile(run, "/out/p-6.html");
  RecordWrittenFile(run, "/out/p-5.html");
  EXPECT_EQ(ReadText(journal),
            "/out/p-1.html\n/out/p-2.html\n/out/p-3.html\n/out/c-A.html\n/out/p-4.html\n"
            "/out/p-5.html\n/out/p-6.html\n/out/p-6.html\n");
  EXPECT_EQ(ListNames(run.dellist),
            (std::vector<std::string>{"/out/p-1.html", "/out/c-A.html", "/out/p-2.html", "/out/p-3.html",
                                      "/out/p-4.html", "/out/p-6.html", "/out/p-5.html"}));
  EndWrittenFileJournal();
  EXPECT_FALSE(exists(journal));
  FreeFileList(&run.dellist);
}

// Each page worker journals into a file of its own beside the run's, so that no record of one
// process is cut by another's; a killed run's journals are read whole lines only, and the
// next run's journal names what it carries over from its start.
TEST(FileList, WorkerJournalsAreReadWithTheRunsAndCarriedOver) {
  TempDir dir;
  const std::string journal = dir / "Rbk4Tuw6.new";
  PageRun run;
  BeginWrittenFileJournal(journal.c_str());
  ExpectWorkerJournals(2);
  RecordWrittenFile(run, "/out/index.html");
  pid_t child = fork();
  if (child == 0) {
    PageRun worker;
    bool ok = BeginWorkerJournal(2);
    AnnounceWrittenFiles({"/out/p-1.html", "/out/p-2.html"});
    RecordWrittenFile(worker, "/out/p-1.html");
    RecordWrittenFile(worker, "/out/p-1b.html");
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  RecordWrittenFile(run, "/out/index1.html");
  EXPECT_EQ(ReadText(journal), "/out/index.html\n/out/index1.html\n");
  EXPECT_EQ(ReadText(journal + ".2"), "/out/p-1.html\n/out/p-2.html\n/out/p-1b.html\n");

  // Left as a killed run leaves them: a record cut short, another worker's journal, and
  // files that are not journals.
  WriteText(journal + ".11", "/out/p-9.html\n/out/p-1");
  WriteText(journal + ".x", "/out/not-a-journal.html\n");
  WriteText(journal + ".12345", "/out/not-a-journal.html\n");
  std::vector<std::string> workers;
  const std::vector<std::string> left = ReadWrittenFileJournals(journal.c_str(), &workers);
  EXPECT_EQ(left, (std::vector<std::string>{"/out/index.html", "/out/index1.html", "/out/p-1.html",
                                            "/out/p-2.html", "/out/p-1b.html", "/out/p-9.html"}));
  EXPECT_EQ(workers, (std::vector<std::string>{journal + ".2", journal + ".11"}));
  std::vector<std::string> none;
  EXPECT_TRUE(ReadWrittenFileJournals((dir / "none").c_str(), &none).empty());
  EXPECT_TRUE(none.empty());

  // The next run's journal starts with what it carries; its end removes its workers' too.
  BeginWrittenFileJournal(journal.c_str(), {"/out/p-1.html", "/out/p-9.html"});
  EXPECT_EQ(ReadText(journal), "/out/p-1.html\n/out/p-9.html\n");
  ExpectWorkerJournals(2);
  RecordWrittenFile(run, "/out/index2.html");
  EXPECT_EQ(ReadText(journal), "/out/p-1.html\n/out/p-9.html\n/out/index2.html\n");
  EndWrittenFileJournal();
  EXPECT_FALSE(exists(journal));
  EXPECT_FALSE(exists(journal + ".2"));
  EXPECT_TRUE(exists(journal + ".11"));  // the run removes those it read itself
  FreeFileList(&run.dellist);
}

}  // namespace

// The files written again mostly come in the order of the list, but not all: a file written
// out of that order, one written twice and a gone one's neighbours stay; only the file not
// written again goes.
TEST(FileList, OldFilesWrittenAgainPartlyOutOfOrder) {
  TempDir dir;
  const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f"};
  std::vector<std::string> old;
  for (const std::string& n : names) {
    old.push_back(dir / (n + ".html"));
    WriteText(old.back(), "x");
  }
  old.push_back(old[1]);  // named again by a killed run's journal
  FileListNode* written = nullptr;
  for (int i : {0, 2, 1, 4, 5}) FileListAdd(&written, old[i].c_str(), 0);
  EXPECT_EQ(RemoveOldFiles(old, written, {dir.path}), 1);
  FreeFileList(&written);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(exists(old[i]), i != 3) << old[i];
}
