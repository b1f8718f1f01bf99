// A list of (name, code) entries: the failed-page list and the written-file
// list of a run.
#include "util/filelistnode.h"

#include <cstdlib>
#include <cstring>

namespace {
// The last entry appended to the list at tailHead, so that a run that writes
// many pages does not walk its whole list for every page. Only this module
// links and releases entries, and FreeFileList forgets the cache.
FileListNode** tailHead = nullptr;
FileListNode* tailNode = nullptr;
}  // namespace

// Appends (copy of name, code) at the end of *head. Nothing is added when the
// entry cannot be allocated; an entry whose name could not be copied keeps a
// null name and is skipped by every reader.
void FileListAdd(FileListNode** head, const char* name, int code) {
  if (head == nullptr) return;
  auto* node = static_cast<FileListNode*>(malloc(sizeof(FileListNode)));
  if (node == nullptr) return;
  node->name = name != nullptr ? strdup(name) : nullptr;
  node->code = code;
  node->next = nullptr;
  FileListNode** link = head;
  if (tailHead == head && *head != nullptr && tailNode != nullptr && tailNode->next == nullptr) {
    link = &tailNode->next;
  }
  while (*link != nullptr) link = &(*link)->next;
  *link = node;
  tailHead = head;
  tailNode = node;
}

// Releases every entry and its name; *head becomes null.
void FreeFileList(FileListNode** head) {
  if (head == nullptr) return;
  if (tailHead == head) {
    tailHead = nullptr;
    tailNode = nullptr;
  }
  FileListNode* node = *head;
  while (node != nullptr) {
    FileListNode* next = node->next;
    free(node->name);
    free(node);
    node = next;
  }
  *head = nullptr;
}
