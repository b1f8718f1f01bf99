// Generated-file tracking: printing the failed-page list, and the deletion
// list file through which the next run removes the pages of earlier runs.
#include "pages/filelist.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "config/cfgutil.h"
#include "config/paths.h"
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
// The journal of the current writing run: every file the run writes, one a
// line, passed to the system as each is recorded, so that the run's files are
// known even when it is killed.
FILE* journal = nullptr;
std::string journalName;
// The files last announced, and how many of them the run has recorded since.
std::vector<std::string> announced;
size_t announcedRecorded = 0;
}  // namespace

void BeginWrittenFileJournal(const char* fileName) {
  EndWrittenFileJournal();
  journal = fopen(fileName, "w");
  if (journal != nullptr) journalName = fileName;
}

void RecordWrittenFile(PageRun& run, const char* path) {
  if (run.writtenCapture != nullptr) {
    try {
      run.writtenCapture->files.emplace_back(path);
    } catch (const std::bad_alloc&) {
      run.writtenCapture->lost = true;
    }
  }
  if (!FileListAddOnce(&run.dellist, path)) {
    ++run.rewrites;
    return;
  }
  ++run.pagesRecorded;
  if (journal == nullptr) return;
  if (announcedRecorded < announced.size() && announced[announcedRecorded] == path) {
    ++announcedRecorded;
    return;
  }
  if (PutLine(journal, path)) fflush(journal);
}

void AnnounceWrittenFiles(std::vector<std::string> paths) {
  announced.clear();
  announcedRecorded = 0;
  if (journal == nullptr || paths.empty()) return;
  try {
    std::string lines;
    for (const std::string& path : paths) {
      lines += path;
      lines += '\n';
    }
    // Unless all of them reach the journal, each is written as it comes.
    if (fwrite(lines.data(), 1, lines.size(), journal) == lines.size() && fflush(journal) == 0)
      announced = std::move(paths);
  } catch (const std::bad_alloc&) {
    announced.clear();
  }
}

void EndWrittenFileJournal() {
  announced.clear();
  announcedRecorded = 0;
  if (journal == nullptr) return;
  fclose(journal);
  journal = nullptr;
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
std::vector<std::string> ReadOldFileList(const char* fileName) {
  std::vector<std::string> paths;
  if (fileName == nullptr) return paths;
  FilePtr f(fopen(fileName, "r"));
  if (!f) return paths;
  // Lines of any length, read a buffer at a time: a list names every page of the store.
  util::LineReader reader(f.get());
  std::string_view line;
  while (reader.Next(&line)) {  // a line read is never empty: it has a byte at least
    if (line.back() == '\n') line.remove_suffix(1);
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
  const std::unordered_set<std::string_view> kept = Names(written);
  // The files of a directory that is gone are gone: the directory is looked at once instead of
  // each of its files (the list of a run into another output directory names every page of the
  // one before).
  ListedDir listed;
  for (const std::string& path : old) {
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
