// A list of (name, code) entries: the failed-page list and the written-file
// list of a run.
#include "util/filelistnode.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "util/nameset.h"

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

// The names of the list at indexHead, whose first entry is indexFirst: built when
// FileListAddOnce first meets the list, kept up by FileListAdd, forgotten by FreeFileList.
FileListNode** indexHead = nullptr;
FileListNode* indexFirst = nullptr;
util::NameSet* indexNames = nullptr;

void ForgetIndex() {
  delete indexNames;
  indexNames = nullptr;
  indexHead = nullptr;
  indexFirst = nullptr;
}

// The name set of *head, or null when it could not be built.
util::NameSet* IndexOf(FileListNode** head) {
  if (indexHead == head && indexFirst == *head && indexNames != nullptr) return indexNames;
  ForgetIndex();
  try {
    auto names = std::make_unique<util::NameSet>();
    for (FileListNode* node = *head; node != nullptr; node = node->next) {
      if (node->name != nullptr) names->Insert(node->name);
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

// Appends as FileListAdd does; hash is the name's, when hashed.
void Append(FileListNode** head, const char* name, int code, size_t hash, bool hashed) {
  if (head == nullptr) return;
  // The entry and its copy of the name are one allocation.
  const size_t length = name != nullptr ? strlen(name) + 1 : 0;
  auto* node = static_cast<FileListNode*>(malloc(sizeof(FileListNode) + length));
  if (node == nullptr) return;
  node->name =
      name != nullptr ? static_cast<char*>(memcpy(reinterpret_cast<char*>(node + 1), name, length)) : nullptr;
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
      // A name the list already had is listed again but known once.
      if (hashed) {
        indexNames->Add(node->name, hash);
      } else {
        indexNames->Insert(node->name);
      }
    } catch (const std::bad_alloc&) {
      ForgetIndex();
    }
  }
}
}  // namespace

// Appends (copy of name, code) at the end of *head. Nothing is added when the
// entry cannot be allocated.
void FileListAdd(FileListNode** head, const char* name, int code) {
  Append(head, name, code, 0, false);
}

bool FileListAddOnce(FileListNode** head, const char* name) {
  if (head == nullptr || name == nullptr) return false;
  util::NameSet* names = IndexOf(head);
  if (names == nullptr) {
    if (ListNames(*head, name)) return false;
    FileListAdd(head, name, 0);
    return true;
  }
  const std::string_view view(name);
  const size_t hash = util::NameSet::HashOf(view);
  if (names->Has(view, hash)) return false;
  Append(head, name, 0, hash, true);
  return true;
}

bool FileListNames(FileListNode** head, const char* name) {
  if (head == nullptr || name == nullptr) return false;
  util::NameSet* names = IndexOf(head);
  if (names == nullptr) return ListNames(*head, name);
  const std::string_view view(name);
  return names->Has(view, util::NameSet::HashOf(view));
}

void FileListCut(FileListNode** head, FileListNode* last) {
  if (head == nullptr) return;
  // The index names the entries that go, and the tail may be one of them.
  if (indexHead == head) ForgetIndex();
  for (Tail& t : tails) {
    if (t.head == head) t = {};
  }
  FileListNode** end = last != nullptr ? &last->next : head;
  FileListNode* node = *end;
  *end = nullptr;
  while (node != nullptr) {
    FileListNode* next = node->next;
    free(node);
    node = next;
  }
}

// Releases every entry and its name; *head becomes null.
void FreeFileList(FileListNode** head) {
  FileListCut(head, nullptr);
}
