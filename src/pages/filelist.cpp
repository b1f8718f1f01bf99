// Generated-file tracking: printing the failed-page list, and the deletion
// list file through which the next run removes the pages of earlier runs.
#include "pages/filelist.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "config/cfgutil.h"
#include "config/paths.h"
#include "util/fdio.h"
#include "util/linereader.h"
#include "util/strfuncs.h"
#include "util/vprint.h"

namespace {
using cfgutil::FilePtr;

// Page paths are formed in 256-byte buffers, so a longer line cannot be one
// that this system wrote.
constexpr size_t kMaxListedPath = 255;

// Writes line and a line end (a list of a million pages is written a line at a time, and
// formatting each would cost more than the copy).
bool PutLine(FILE* f, const char* line) {
  return fputs(line, f) >= 0 && putc('\n', f) != EOF;
}
}  // namespace

// Prints "name\tcode\n" for every named entry, in list order.
void OutputFileList(FileListNode** head) {
  if (head == nullptr) return;
  for (FileListNode* node = *head; node != nullptr; node = node->next) {
    if (node->name != nullptr) printf("%s\t%d\n", node->name, node->code);
  }
}

namespace {
// The journal of the current writing run: every file the run writes, one a line, each
// record passed to the system in one write before the file can appear, so that the run's
// files are known even when it is killed. Each process has a journal of its own (a page
// worker's beside the run's): no record is ever cut by another process's.
int journalFd = -1;
std::string journalName;
int workerJournals = 0;  // the workers whose journals beside it the run removes at its end
// The files last announced, and how many of them the run has recorded since.
std::vector<std::string> announced;
size_t announcedRecorded = 0;

std::string WorkerJournalName(const std::string& journal, int worker) {
  return journal + "." + std::to_string(worker);
}

int OpenJournal(const char* fileName, int flags) {
  return open(fileName, O_WRONLY | O_APPEND | O_CLOEXEC | flags, 0644);
}

bool WriteRecord(const char* bytes, size_t size) {
  return journalFd >= 0 && WriteAll(journalFd, bytes, size);
}

// "path\n" for each of paths, in order.
std::string Lines(const std::vector<std::string>& paths) {
  std::string lines;
  for (const std::string& path : paths) {
    lines += path;
    lines += '\n';
  }
  return lines;
}

// A journal of carried named fileName in one step; false when it could not be made.
bool ReplaceJournal(const char* fileName, const std::vector<std::string>& carried) {
  ReplacingFile out;
  if (!out.Open(fileName)) return false;
  const std::string lines = Lines(carried);
  return fwrite(lines.data(), 1, lines.size(), out.fp) == lines.size() && out.Commit();
}
}  // namespace

void BeginWrittenFileJournal(const char* fileName, const std::vector<std::string>& carried) {
  EndWrittenFileJournal();
  try {
    // Files left by a killed run stay named until this journal names them (the old
    // journal stays whole until it is replaced); without them, an empty one will do.
    if (carried.empty()) {
      journalFd = OpenJournal(fileName, O_CREAT | O_TRUNC);
      unlink(ReplacingFile::TempNameFor(fileName).c_str());  // one that a kill left in the making
    } else if (ReplaceJournal(fileName, carried)) {
      journalFd = OpenJournal(fileName, 0);
    } else if ((journalFd = OpenJournal(fileName, O_CREAT)) >= 0) {
      // Added to the old journal instead, which names some of them already.
      const std::string lines = Lines(carried);
      WriteRecord(lines.data(), lines.size());
    }
    if (journalFd >= 0) journalName = fileName;
  } catch (const std::bad_alloc&) {
  }
}

void ExpectWorkerJournals(int count) {
  if (journalFd >= 0) workerJournals = std::max(workerJournals, count);
}

bool BeginWorkerJournal(int worker) {
  announced.clear();
  announcedRecorded = 0;
  if (journalFd < 0) return true;
  close(journalFd);  // the run's own, which it goes on writing
  journalFd = OpenJournal(WorkerJournalName(journalName, worker).c_str(), O_CREAT | O_TRUNC);
  return journalFd >= 0;
}

// Adds path to the capture of a category page being written, when there is one.
static void CaptureFile(PageRun& run, const char* path) {
  if (run.writtenCapture != nullptr) {
    try {
      run.writtenCapture->Add(path);
    } catch (const std::bad_alloc&) {
      run.writtenCapture->lost = true;
    }
  }
}

bool RecordWrittenFile(PageRun& run, const char* path) {
  CaptureFile(run, path);
  if (!FileListAddOnce(&run.dellist, path)) {
    ++run.rewrites;
    return true;
  }
  ++run.pagesRecorded;
  if (journalFd < 0) return false;
  if (announcedRecorded < announced.size() && announced[announcedRecorded] == path) {
    ++announcedRecorded;
    return false;
  }
  // A page path fits (ReadOldFileList takes no longer line).
  const size_t length = strlen(path);
  if (length > kMaxListedPath) return false;
  char line[kMaxListedPath + 1];
  memcpy(line, path, length);
  line[length] = '\n';
  WriteRecord(line, length + 1);
  return false;
}

void RecordKeptFile(PageRun& run, const char* path) {
  CaptureFile(run, path);
  if (FileListAddOnce(&run.dellist, path)) ++run.pagesRecorded;
}

void AnnounceWrittenFiles(std::vector<std::string> paths) {
  announced.clear();
  announcedRecorded = 0;
  if (journalFd < 0 || paths.empty()) return;
  try {
    const std::string lines = Lines(paths);
    // Unless all of them reach the journal, each is written as it comes.
    if (WriteRecord(lines.data(), lines.size())) announced = std::move(paths);
  } catch (const std::bad_alloc&) {
    announced.clear();
  }
}

void EndWrittenFileJournal() {
  announced.clear();
  announcedRecorded = 0;
  if (journalFd < 0) return;
  close(journalFd);
  journalFd = -1;
  for (int worker = 1; worker <= workerJournals; ++worker)
    unlink(WorkerJournalName(journalName, worker).c_str());
  workerJournals = 0;
  unlink(journalName.c_str());
  journalName.clear();
}

// Replaces fileName with "name\n" for every named entry, in one rename: the
// previous list stays whole until the new one is. False when it could not.
bool ReplaceFileList(FileListNode** head, const char* fileName) {
  ReplacingFile out;
  if (fileName == nullptr || !out.Open(fileName)) return false;
  for (FileListNode* node = head ? *head : nullptr; node != nullptr; node = node->next) {
    if (node->name != nullptr) PutLine(out.fp, node->name);
  }
  return out.Commit();
}

// Appends "name\n" for every named entry to fileName, creating the file even
// for an empty list. A file that cannot be opened is not written.
void WriteFileList(FileListNode** head, const char* fileName) {
  if (fileName == nullptr) return;
  FilePtr f(fopen(fileName, "a"));
  if (!f) return;
  if (head == nullptr) return;
  for (FileListNode* node = *head; node != nullptr; node = node->next) {
    if (node->name != nullptr) PutLine(f.get(), node->name);
  }
}

// The paths of fileName, one a line, trailing blanks and CR ignored (a blank
// line gives an empty path, which names no file). Lines too
// long to be a page path are skipped rather than cut, so a damaged list never
// names a file whose name is a prefix of the line.
namespace {
// The paths of fileName added to paths, as ReadOldFileList reads them; with wholeLines, a
// last line without its line end is left out.
void ReadListInto(const char* fileName, bool wholeLines, std::vector<std::string>& paths) {
  if (fileName == nullptr) return;
  FilePtr f(fopen(fileName, "r"));
  if (!f) return;
  // Lines of any length, read a buffer at a time: a list names every page of the store.
  util::LineReader reader(f.get());
  std::string_view line;
  while (reader.Next(&line)) {  // a line read is never empty: it has a byte at least
    if (line.back() == '\n') {
      line.remove_suffix(1);
    } else if (wholeLines) {
      break;
    }
    const size_t length = line.size();
    // A NUL inside the line would make the path name a different file.
    if (length <= kMaxListedPath && line.find('\0') == std::string_view::npos) {
      char path[kMaxListedPath + 1];
      memcpy(path, line.data(), length);
      path[length] = '\0';
      TrimRight(path);
      paths.emplace_back(path);
    }
  }
}
}  // namespace

std::vector<std::string> ReadOldFileList(const char* fileName) {
  std::vector<std::string> paths;
  ReadListInto(fileName, false, paths);
  return paths;
}

std::vector<std::string> ReadWrittenFileJournals(const char* fileName,
                                                 std::vector<std::string>* workerJournals) {
  std::vector<std::string> paths;
  workerJournals->clear();
  if (fileName == nullptr) return paths;
  ReadListInto(fileName, true, paths);
  // The workers' journals: NAME.N beside it, whatever number of workers the killed run had,
  // read in the order of their numbers.
  const char* sep = strrchr_dirslash(fileName);
  const std::string dir = sep != nullptr ? std::string(fileName, static_cast<size_t>(sep - fileName) + 1) : ".";
  const std::string prefix = std::string(sep != nullptr ? sep + 1 : fileName) + ".";
  std::vector<std::pair<int, std::string>> found;
  if (std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir); d) {
    while (const dirent* e = readdir(d.get())) {
      const std::string_view name(e->d_name);
      const std::string_view number = name.substr(std::min(prefix.size(), name.size()));
      if (name.compare(0, prefix.size(), prefix) != 0 || number.empty() || number.size() > 4 ||
          number.find_first_not_of("0123456789") != std::string_view::npos)
        continue;
      found.emplace_back(std::atoi(std::string(number).c_str()), std::string(fileName) + "." + std::string(number));
    }
  }
  std::sort(found.begin(), found.end());
  for (const auto& [worker, path] : found) {
    ReadListInto(path.c_str(), true, paths);
    workerJournals->push_back(path);
  }
  return paths;
}

namespace {

// The names of list, viewing the entries' own copies (the list outlives the set).
std::unordered_set<std::string_view> Names(FileListNode* list) {
  std::unordered_set<std::string_view> names;
  for (FileListNode* node = list; node != nullptr; node = node->next) {
    if (node->name != nullptr) names.insert(node->name);
  }
  return names;
}

/// The directory of the list's last file, and what is known of it: the files of one directory
/// follow one another in a list, and removing files makes, removes and resolves no directory.
struct ListedDir {
  std::string dir;
  bool gone = false;      ///< looked at and not there: neither are its files
  bool resolved = false;  ///< realPath holds what it resolved to (empty: it did not resolve)
  std::string realPath;
  /// Makes path's directory the one known of.
  void For(const std::string& path) {
    std::string of = DirectoryOf(path.c_str());
    if (of == dir) return;
    dir = std::move(of);
    gone = resolved = false;
    realPath.clear();
  }
};

// True when path (of status st, taken without following a link) may be removed as a page of
// an earlier run: an absolute path without "..", naming a regular file (not a symbolic link)
// whose directory (listed, the one of path), links resolved, lies in one of roots (resolved
// directories).
bool RemovableOldFile(const std::string& path, const struct stat& st, const std::vector<std::string>& roots,
                      ListedDir* listed) {
  if (!IsPathSep(path[0]) || HasDotDotComponent(path) || !S_ISREG(st.st_mode)) return false;
  if (!listed->resolved) {
    char dir[PATH_MAX];
    if (realpath(listed->dir.c_str(), dir) != nullptr) listed->realPath = dir;
    listed->resolved = true;
  }
  const std::string& d = listed->realPath;
  if (d.empty()) return false;
  for (const std::string& root : roots) {
    if (root == "/" || d == root ||
        (d.size() > root.size() && d.compare(0, root.size(), root) == 0 && d[root.size()] == '/'))
      return true;
  }
  return false;
}

}  // namespace

// Removes the files of earlier runs that this run did not write again. Missing
// files are passed over silently; a line that names no page of the store
// (see RemovableOldFile) is skipped and reported.
int RemoveOldFiles(const std::vector<std::string>& old, FileListNode* written,
                   const std::vector<std::string>& roots) {
  int removed = 0;
  if (old.empty()) return 0;
  // The list of this run mostly names the files in the order of the earlier one: a file that is
  // the next one this run wrote is kept without a look-up, and the set of every written name is
  // made only at the first file met out of that order.
  const FileListNode* next = written;
  std::unordered_set<std::string_view> kept;
  bool indexed = false;
  // The files of a directory that is gone are gone: the directory is looked at once instead of
  // each of its files (the list of a run into another output directory names every page of the
  // one before).
  ListedDir listed;
  for (const std::string& path : old) {
    while (next != nullptr && next->name == nullptr) next = next->next;
    if (next != nullptr && path == next->name) {
      next = next->next;
      continue;
    }
    if (!indexed) {
      kept = Names(written);
      indexed = true;
    }
    if (kept.count(path) != 0) continue;
    vprint("Removing old file %s\n", path.c_str());
    if (path.empty()) continue;
    try {
      listed.For(path);
    } catch (const std::bad_alloc&) {
      listed = ListedDir{};  // what is not known is not removed
      vprint("Not removing %s: not a file of the store's directories\n", path.c_str());
      continue;
    }
    if (listed.gone) continue;
    struct stat st;
    const bool there = lstat(path.c_str(), &st) == 0;
    if (!there && errno == ENOENT) {
      listed.gone = lstat(listed.dir.c_str(), &st) != 0 && errno == ENOENT;
      continue;
    }
    if (!there || !RemovableOldFile(path, st, roots, &listed)) {
      vprint("Not removing %s: not a file of the store's directories\n", path.c_str());
      continue;
    }
    if (unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

// The files of earlier runs that a failed run did not write again stay on
// disk, and in the list, for the next run to judge.
void KeepOldFiles(const std::vector<std::string>& old, FileListNode** written) {
  for (const std::string& path : old) {
    if (!path.empty()) FileListAddOnce(written, path.c_str());
  }
}

// Removes every file named in fileName, then fileName itself.
void DeleteOldFileList(const char* fileName) {
  if (fileName == nullptr) return;
  RemoveOldFiles(ReadOldFileList(fileName), nullptr, {"/"});
  unlink(fileName);
}
