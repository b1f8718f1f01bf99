#include "product/lookupmemory.h"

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

void ForgetLookUps() {
  delete lookUps;
  lookUps = nullptr;
}

}  // namespace builtin_reader
