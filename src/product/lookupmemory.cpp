#include "product/lookupmemory.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "product/prodinfo.h"
#include "product/skuindex.h"

namespace builtin_reader {

namespace {

/// What one look-up found: each attribute's name and value (a null value kept as such).
struct Found {
  bool any = false;
  std::vector<std::pair<std::string, std::optional<std::string>>> attrs;
};

// A memory for a few thousand distinct questions: enough for any category database, and
// bounded for a product database asked about every product.
constexpr size_t kMostLookUps = 8192;

std::unordered_map<std::string, Found>* lookUps = nullptr;

// The question as one string: the file, the id and each name asked for.
const std::string& Question(FILE* fp, const char* id, const char** names) {
  // One buffer for every question: each is used up before the next is asked.
  static std::string q;
  q.assign(reinterpret_cast<const char*>(&fp), sizeof fp);
  q += id;
  q += '\0';
  if (names == nullptr) {
    q += '\1';
    return q;
  }
  for (const char** n = names; *n != nullptr; ++n) {
    q += *n;
    q += '\0';
  }
  return q;
}

}  // namespace

bool RecallLookUp(FILE* fp, const char* id, const char** names, ProdAttr** record) {
  if (lookUps == nullptr || fp == nullptr || id == nullptr || !IsSteadyFile(fp)) return false;
  try {
    auto it = lookUps->find(Question(fp, id, names));
    if (it == lookUps->end()) return false;
    const Found& found = it->second;
    if (!found.any) {
      *record = nullptr;
      return true;
    }
    // One list for every answer: each is copied into its record before the next.
    static std::vector<PackedAttr> attrs;
    attrs.clear();
    for (const auto& [name, value] : found.attrs) attrs.push_back({name, value ? value->c_str() : nullptr});
    *record = PackedCopy(attrs);
    return *record != nullptr;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void RememberLookUp(FILE* fp, const char* id, const char** names, const ProdAttr* record) {
  if (fp == nullptr || id == nullptr || !IsSteadyFile(fp)) return;
  try {
    if (lookUps == nullptr) lookUps = new std::unordered_map<std::string, Found>;
    if (lookUps->size() >= kMostLookUps) return;
    Found found;
    found.any = record != nullptr;
    for (const ProdAttr* a = record; a != nullptr && a->name != nullptr; ++a) {
      found.attrs.emplace_back(a->name, a->value ? std::optional<std::string>(a->value) : std::nullopt);
    }
    lookUps->try_emplace(Question(fp, id, names), std::move(found));
  } catch (const std::bad_alloc&) {
    ForgetLookUps();
  }
}

namespace {

/// A walk of one file as a complete walk read it.
struct KeptWalk {
  struct Record {
    long at = 0;     ///< the cookie the walk asked with
    long after = 0;  ///< the cookie after the record
    std::string line;
  };
  FILE* fp = nullptr;
  std::string nameLine;
  long start = 0;  ///< the cookie after the name line
  std::vector<Record> records;
  long end = -1;    ///< the cookie at which the walk ended; -1 while it is being noted
  size_t next = 0;  ///< the record that a walk asks for next, mostly
  long Expected() const { return records.empty() ? start : records.back().after; }
};

// Walks of files up to this size are kept, of a few files.
constexpr long kMostWalkBytes = 1 << 20;
constexpr size_t kMostWalks = 4;

std::vector<KeptWalk>* walks = nullptr;

KeptWalk* WalkOf(FILE* fp) {
  if (walks == nullptr || fp == nullptr) return nullptr;
  for (KeptWalk& w : *walks) {
    if (w.fp == fp) return &w;
  }
  return nullptr;
}

// The kept walk of fp, when it is complete and fp still steady.
KeptWalk* CompleteWalkOf(FILE* fp) {
  KeptWalk* w = WalkOf(fp);
  return w != nullptr && w->end >= 0 && IsSteadyFile(fp) ? w : nullptr;
}

void DropWalk(FILE* fp) {
  if (walks == nullptr) return;
  for (size_t i = 0; i < walks->size(); ++i) {
    if ((*walks)[i].fp == fp) {
      walks->erase(walks->begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

}  // namespace

bool RecallWalkStart(FILE* fp, const char** nameLine, long* after) {
  KeptWalk* w = CompleteWalkOf(fp);
  if (w == nullptr) return false;
  w->next = 0;
  *nameLine = w->nameLine.c_str();
  *after = w->start;
  return true;
}

bool RecallWalkStep(FILE* fp, long at, const char** line, long* after) {
  KeptWalk* w = CompleteWalkOf(fp);
  if (w == nullptr) return false;
  size_t i = w->next;
  if (i >= w->records.size() || w->records[i].at != at) {
    // The records are in the order of their cookies.
    auto found = std::lower_bound(w->records.begin(), w->records.end(), at,
                                  [](const KeptWalk::Record& r, long cookie) { return r.at < cookie; });
    i = static_cast<size_t>(found - w->records.begin());
  }
  if (i < w->records.size() && w->records[i].at == at) {
    *line = w->records[i].line.c_str();
    *after = w->records[i].after;
    w->next = i + 1;
    return true;
  }
  if (at != w->end) return false;
  *line = nullptr;
  return true;
}

void NoteWalkStart(FILE* fp, const char* nameLine, long after, long size) {
  if (fp == nullptr || nameLine == nullptr || size > kMostWalkBytes || !IsSteadyFile(fp)) return;
  if (CompleteWalkOf(fp) != nullptr) return;
  try {
    if (walks == nullptr) walks = new std::vector<KeptWalk>;
    KeptWalk* w = WalkOf(fp);
    if (w == nullptr) {
      if (walks->size() >= kMostWalks) return;
      w = &walks->emplace_back();
      w->fp = fp;
    }
    w->nameLine = nameLine;
    w->start = after;
    w->records.clear();
    w->end = -1;
  } catch (const std::bad_alloc&) {
    DropWalk(fp);
  }
}

void NoteWalkRecord(FILE* fp, long at, const char* line, long after) {
  KeptWalk* w = WalkOf(fp);
  if (w == nullptr || w->end >= 0) return;
  // A walk that went elsewhere than on from the last record says nothing of the file's order.
  if (at != w->Expected() || after <= at) {
    DropWalk(fp);
    return;
  }
  try {
    w->records.push_back({at, after, line});
  } catch (const std::bad_alloc&) {
    DropWalk(fp);
  }
}

void NoteWalkEnd(FILE* fp, long at) {
  KeptWalk* w = WalkOf(fp);
  if (w == nullptr || w->end >= 0) return;
  if (at != w->Expected()) {
    DropWalk(fp);
    return;
  }
  w->end = at;
}

void ForgetLookUps() {
  delete lookUps;
  lookUps = nullptr;
  delete walks;
  walks = nullptr;
}

}  // namespace builtin_reader
