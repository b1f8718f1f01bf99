// Generated-file tracking: printing the failed-page list, and the deletion
// list file through which the next run removes the pages of earlier runs.
#include "pages/filelist.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/cfgutil.h"
#include "util/strfuncs.h"
#include "util/vprint.h"

namespace {
using cfgutil::FilePtr;

// Page paths are formed in 256-byte buffers, so a longer line cannot be one
// that this system wrote.
constexpr size_t kMaxListedPath = 255;
}  // namespace

// Prints "name\tcode\n" for every named entry, in list order.
void OutputFileList(FileListNode** head) {
  if (head == nullptr) return;
  for (FileListNode* node = *head; node != nullptr; node = node->next) {
    if (node->name != nullptr) printf("%s\t%d\n", node->name, node->code);
  }
}

// Appends "name\n" for every named entry to fileName, creating the file even
// for an empty list. A file that cannot be opened is not written.
void WriteFileList(FileListNode** head, const char* fileName) {
  if (fileName == nullptr) return;
  FilePtr f(fopen(fileName, "a"));
  if (!f) return;
  if (head == nullptr) return;
  for (FileListNode* node = *head; node != nullptr; node = node->next) {
    if (node->name != nullptr) fprintf(f.get(), "%s\n", node->name);
  }
}

// Removes every file named in fileName (one path a line, trailing blanks and
// CR ignored), then fileName itself. Missing files are passed over silently.
// Lines too long to be a page path are skipped rather than cut, so a damaged
// list never removes a file whose name is a prefix of the line.
void DeleteOldFileList(const char* fileName) {
  if (fileName == nullptr) return;
  {
    FilePtr f(fopen(fileName, "r"));
    if (!f) return;
    std::string line;
    for (;;) {
      line.clear();
      int c;
      while ((c = getc(f.get())) != EOF && c != '\n') line.push_back(static_cast<char>(c));
      if (line.empty() && c == EOF) break;
      // A NUL inside the line would make the path name a different file.
      if (line.size() <= kMaxListedPath && line.find('\0') == std::string::npos) {
        char path[kMaxListedPath + 1];
        memcpy(path, line.data(), line.size());
        path[line.size()] = '\0';
        TrimRight(path);
        vprint("Removing old file %s\n", path);
        if (path[0] != '\0') unlink(path);
      }
      if (c == EOF) break;
    }
  }
  unlink(fileName);
}
