// A list of (name, code) entries: the failed-page list and the written-file
// list of a run.
#include "util/filelistnode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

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

/// A set of names viewing the entries' own copies: open addressing over slots that keep
/// each name's hash, so that a look-up of a name the set lacks (the usual case: a run
/// records each page once) reads one slot, and growing never reads a name.
class NameSet {
 public:
  /// True when name is in the set.
  bool Has(const char* name, size_t hash) const {
    if (slots_.empty()) return false;
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.name == nullptr) return false;
      if (s.hash == hash && strcmp(s.name, name) == 0) return true;
    }
  }
  /// Adds name, which the set lacks (throws std::bad_alloc when it cannot grow).
  void Add(const char* name, size_t hash) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    Put({hash, name});
    ++count_;
  }
  static size_t HashOf(const char* name) { return std::hash<std::string_view>{}(name); }

 private:
  struct Slot {
    size_t hash = 0;
    const char* name = nullptr;
  };
  void Put(Slot slot) {
    size_t i = slot.hash & mask_;
    while (slots_[i].name != nullptr) i = (i + 1) & mask_;
    slots_[i] = slot;
  }
  void Grow() {
    std::vector<Slot> old(std::max<size_t>(64, slots_.size() * 2));
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.name != nullptr) Put(s);
    }
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

// The names of the list at indexHead, whose first entry is indexFirst: built when
// FileListAddOnce first meets the list, kept up by FileListAdd, forgotten by FreeFileList.
FileListNode** indexHead = nullptr;
FileListNode* indexFirst = nullptr;
NameSet* indexNames = nullptr;

void ForgetIndex() {
  delete indexNames;
  indexNames = nullptr;
  indexHead = nullptr;
  indexFirst = nullptr;
}

// The name set of *head, or null when it could not be built.
NameSet* IndexOf(FileListNode** head) {
  if (indexHead == head && indexFirst == *head && indexNames != nullptr) return indexNames;
  ForgetIndex();
  try {
    auto names = std::make_unique<NameSet>();
    for (FileListNode* node = *head; node != nullptr; node = node->next) {
      if (node->name == nullptr) continue;
      size_t hash = NameSet::HashOf(node->name);
      if (!names->Has(node->name, hash)) names->Add(node->name, hash);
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
      if (!hashed) hash = NameSet::HashOf(node->name);
      if (hashed || !indexNames->Has(node->name, hash)) indexNames->Add(node->name, hash);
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
  NameSet* names = IndexOf(head);
  if (names == nullptr) {
    if (ListNames(*head, name)) return false;
    FileListAdd(head, name, 0);
    return true;
  }
  const size_t hash = NameSet::HashOf(name);
  if (names->Has(name, hash)) return false;
  Append(head, name, 0, hash, true);
  return true;
}

void FileListCut(FileListNode** head, FileListNode* last) {
  if (head == nullptr) return;
  if (last == nullptr) {
    FreeFileList(head);
    return;
  }
  // The index names the entries that go, and the tail may be one of them.
  if (indexHead == head) ForgetIndex();
  for (Tail& t : tails) {
    if (t.head == head) t = {};
  }
  FileListNode* node = last->next;
  last->next = nullptr;
  while (node != nullptr) {
    FileListNode* next = node->next;
    free(node);
    node = next;
  }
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
    free(node);
    node = next;
  }
  *head = nullptr;
}
