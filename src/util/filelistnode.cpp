// A list of (name, code) entries: the failed-page list and the written-file
// list of a run.
#include "util/filelistnode.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_set>

namespace {
// The last entry appended to each of the lists last appended to, so that a run that writes
// many pages does not walk its whole list for every page (a run appends to its written-file
// and failed-page lists in turn). Only this module links and releases entries, and
// FreeFileList forgets a list's entry.
struct Tail {
  FileListNode** head = nullptr;
  FileListNode* first = nullptr;  ///< the list's first entry then: another list at head has another
  FileListNode* node = nullptr;
};
Tail tails[4];
unsigned nextTail = 0;

Tail* TailOf(FileListNode** head) {
  for (Tail& t : tails) {
    if (t.head == head) return &t;
  }
  Tail* t = &tails[nextTail++ % 4];
  *t = {head, nullptr, nullptr};
  return t;
}

// The names of the list at indexHead, whose first entry is indexFirst, viewing
// the entries' own copies: built when FileListAddOnce first meets the list,
// kept up by FileListAdd, forgotten by FreeFileList.
FileListNode** indexHead = nullptr;
FileListNode* indexFirst = nullptr;
std::unordered_set<std::string_view>* indexNames = nullptr;

void ForgetIndex() {
  delete indexNames;
  indexNames = nullptr;
  indexHead = nullptr;
  indexFirst = nullptr;
}

// The name set of *head, or null when it could not be built.
std::unordered_set<std::string_view>* IndexOf(FileListNode** head) {
  if (indexHead == head && indexFirst == *head && indexNames != nullptr) return indexNames;
  ForgetIndex();
  try {
    auto names = std::make_unique<std::unordered_set<std::string_view>>();
    for (FileListNode* node = *head; node != nullptr; node = node->next) {
      if (node->name != nullptr) names->insert(node->name);
    }
    indexNames = names.release();
    indexHead = head;
    indexFirst = *head;
  } catch (const std::bad_alloc&) {
    ForgetIndex();
  }
  return indexNames;
}

// True when the list at head names name, walking it when there is no index.
bool ListNames(FileListNode* head, const char* name) {
  for (FileListNode* node = head; node != nullptr; node = node->next) {
    if (node->name != nullptr && strcmp(node->name, name) == 0) return true;
  }
  return false;
}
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
  Tail* tail = TailOf(head);
  if (*head != nullptr && *head == tail->first && tail->node != nullptr && tail->node->next == nullptr) {
    link = &tail->node->next;
  }
  while (*link != nullptr) link = &(*link)->next;
  *link = node;
  tail->first = *head;
  tail->node = node;
  if (indexHead == head && link == head) indexFirst = node;
  if (indexHead == head && node->name != nullptr) {
    try {
      indexNames->insert(node->name);
    } catch (const std::bad_alloc&) {
      ForgetIndex();
    }
  }
}

bool FileListAddOnce(FileListNode** head, const char* name) {
  if (head == nullptr || name == nullptr) return false;
  std::unordered_set<std::string_view>* names = IndexOf(head);
  if (names != nullptr ? names->count(name) != 0 : ListNames(*head, name)) return false;
  FileListAdd(head, name, 0);
  return true;
}

// Releases every entry and its name; *head becomes null.
void FreeFileList(FileListNode** head) {
  if (head == nullptr) return;
  if (indexHead == head) ForgetIndex();
  for (Tail& t : tails) {
    if (t.head == head) t = {};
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
