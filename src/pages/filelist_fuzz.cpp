// libFuzzer harness for the deletion list of earlier runs and the journal of
// the run under way: the input is a deletion list and a journal, separated by
// the byte 0xFF, in which "$D" stands for a private directory holding a store
// ($D/root, the one root), files outside it ($D/outside) and links from one
// to the other. The lists are read, written back through the journal and the
// list replacement, and the files they name are removed as a finished run
// removes them. Nothing outside $D/root may be removed or written, and only
// $D/tpl (the lists) besides.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "config/paths.h"
#include "engine/pagerun.h"
#include "pages/filelist.h"
#include "util/filelistnode.h"
#include "util/fuzz_check.h"
#include "util/fuzz_sandbox.h"

namespace {

using fuzz_check::Check;

void MakeStore() {
  for (const char* dir : {"root/sub", "root/gone", "outside/sub", "tpl"})
    std::filesystem::create_directories(dir);
  for (const char* file :
       {"root/a.html", "root/index.html", "root/sub/b.html", "outside/keep.html", "outside/sub/keep.html"}) {
    Check(fuzz_sandbox::WriteFile(file, "x", 1));
  }
  std::filesystem::remove("root/gone");
  Check(symlink("../outside", "root/link") == 0 && symlink("../outside/keep.html", "root/linkfile") == 0 &&
        symlink("../root", "outside/back") == 0);
}

// What the reader promises of every path it gives.
void CheckPaths(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    Check(p.size() <= 255 && p.find('\0') == std::string::npos && p.find('\n') == std::string::npos);
    Check(p.empty() || (p.back() != ' ' && p.back() != '\t' && p.back() != '\r'));
    if (p.empty()) continue;
    // The start-up removes the temporary file of each journalled path: it lies beside the path.
    std::string temp = ReplacingFile::TempNameFor(p.c_str());
    Check(temp != p && DirectoryOf(temp.c_str()) == DirectoryOf(p.c_str()));
  }
}

size_t RegularFilesBelow(const std::string& dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    n += it->is_regular_file() && !it->is_symlink();
  }
  return n;
}

// The paths in the order of first naming, each once.
std::vector<std::string> Unique(const std::vector<std::string>& paths) {
  std::vector<std::string> unique;
  std::unordered_set<std::string> seen;
  for (const std::string& p : paths) {
    if (seen.insert(p).second) unique.push_back(p);
  }
  return unique;
}

// The journal and the replaced list name the files a run recorded, once each, in order.
void WriteBack(const std::vector<std::string>& recorded) {
  std::vector<std::string> unique = Unique(recorded);
  PageRun run;
  BeginWrittenFileJournal("tpl/journal");
  AnnounceWrittenFiles(std::vector<std::string>(unique.begin(), unique.begin() + unique.size() / 2));
  for (const std::string& p : recorded) RecordWrittenFile(run, p.c_str());
  Check(ReadOldFileList("tpl/journal") == unique);
  Check(ReplaceFileList(&run.dellist, "tpl/list") && ReadOldFileList("tpl/list") == unique);
  EndWrittenFileJournal();
  Check(access("tpl/journal", F_OK) != 0);
  FreeFileList(&run.dellist);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_sandbox::Reset();
  MakeStore();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\xff');
  std::string list = fuzz_sandbox::Expand(input.substr(0, cut));
  std::string journal =
      cut == std::string_view::npos ? std::string() : fuzz_sandbox::Expand(input.substr(cut + 1));
  Check(fuzz_sandbox::WriteFile("tpl/Rbk4Tuw6", list.data(), list.size()));
  Check(fuzz_sandbox::WriteFile("tpl/Rbk4Tuw6.new", journal.data(), journal.size()));
  const std::string root = fuzz_sandbox::Dir() + "/root";

  std::vector<std::string> old;
  {
    fuzz_sandbox::Guard guard(fuzz_sandbox::Dir() + "/tpl");
    old = ReadOldFileList("tpl/Rbk4Tuw6");
    std::vector<std::string> interrupted = ReadOldFileList("tpl/Rbk4Tuw6.new");
    CheckPaths(old);
    CheckPaths(interrupted);
    old.insert(old.end(), interrupted.begin(), interrupted.end());
    std::vector<std::string> valid;
    for (const std::string& p : old) {
      // Lines that a run writes: a path without a line end or trailing blanks.
      if (!p.empty()) valid.push_back(p);
    }
    WriteBack(valid);
    FileListNode* kept = nullptr;
    KeepOldFiles(old, &kept);
    size_t n = 0;
    for (FileListNode* k = kept; k != nullptr; k = k->next) ++n;
    Check(n == Unique(valid).size());
    FreeFileList(&kept);
  }

  // The written list names every other listed file: those stay, unless another line names
  // the same file in another way.
  FileListNode* written = nullptr;
  std::unordered_set<std::string> kept;
  for (size_t i = 0; i < old.size(); i += 2) {
    FileListAdd(&written, old[i].c_str(), 0);
    kept.insert(old[i]);
  }
  std::unordered_set<std::string> goneFiles;
  for (const std::string& p : old) {
    if (kept.count(p) == 0) goneFiles.insert(fuzz_sandbox::Resolve(AT_FDCWD, p.c_str(), false));
  }
  std::vector<std::string> rewritten;
  struct stat st;
  for (const std::string& p : kept) {
    if (lstat(p.c_str(), &st) == 0 && goneFiles.count(fuzz_sandbox::Resolve(AT_FDCWD, p.c_str(), false)) == 0)
      rewritten.push_back(p);
  }
  size_t before = RegularFilesBelow(root);
  int removed = 0;
  {
    fuzz_sandbox::Guard guard(root);
    removed = RemoveOldFiles(old, written, {root});
  }
  Check(removed >= 0 && static_cast<size_t>(removed) == before - RegularFilesBelow(root));
  for (const std::string& p : rewritten) Check(lstat(p.c_str(), &st) == 0);
  FreeFileList(&written);
  return 0;
}

// Standard output (what the removal reports in verbose runs) goes nowhere.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_sandbox::Start(argc, argv);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}
