#include "product/skucategories.h"

#include <clocale>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "product/dbaccess.h"
#include "product/prodinfo.h"
#include "product/skulist.h"

namespace {

struct Categories {
  const SkuListNode* list = nullptr;
  const char* attr = nullptr;
  std::unordered_map<std::string, std::vector<SkuListNode*>>
      byName;                                 ///< by the name with its ASCII letters in lower case
  std::vector<SkuListNode*> withoutCategory;  ///< the nodes without a record or the attribute
};

// A run walks one or two lists by category (its product list, a list of products named on the
// command line).
constexpr size_t kMostLists = 4;
std::vector<std::unique_ptr<Categories>>* kept = nullptr;

std::string Folded(const char* text) {
  std::string folded(text);
  for (char& c : folded) c = static_cast<char>(builtin_reader::LowerAscii(static_cast<unsigned char>(c)));
  return folded;
}

// strcasecmp folds ASCII letters alone in the C locale, as Folded does.
bool FoldsAsciiAlone() {
  const char* locale = std::setlocale(LC_CTYPE, nullptr);
  return locale != nullptr && (std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0);
}

// The nodes of each category merged, in list order, with those that name no category.
std::unique_ptr<Categories> Index(SkuListNode* list, const char* attr) {
  auto index = std::make_unique<Categories>();
  index->list = list;
  index->attr = attr;
  // Each node's place in the list, for the merge.
  std::unordered_map<std::string, std::vector<std::pair<size_t, SkuListNode*>>> placed;
  std::vector<std::pair<size_t, SkuListNode*>> without;
  AttrHint hint;
  size_t at = 0;
  for (SkuListNode* node = list; node && node->sku; node = node->next, ++at) {
    ProdAttr* value = node->record ? FindProdAttrHinted(node->record, attr, &hint) : nullptr;
    if (!value) {
      without.emplace_back(at, node);
    } else if (value->value) {
      placed[Folded(value->value)].emplace_back(at, node);
    }
  }
  for (const auto& [place, node] : without) index->withoutCategory.push_back(node);
  for (auto& [name, nodes] : placed) {
    std::vector<SkuListNode*>& merged = index->byName[name];
    merged.reserve(nodes.size() + without.size());
    size_t w = 0;
    for (const auto& [place, node] : nodes) {
      for (; w < without.size() && without[w].first < place; ++w) merged.push_back(without[w].second);
      merged.push_back(node);
    }
    for (; w < without.size(); ++w) merged.push_back(without[w].second);
  }
  return index;
}

}  // namespace

const std::vector<SkuListNode*>* SkuNodesOfCategory(SkuListNode* list, const char* attr,
                                                    const char* category) {
  if (!list || !attr || !category || SkuListReadAsNeeded() || !FoldsAsciiAlone()) return nullptr;
  try {
    if (!kept) kept = new std::vector<std::unique_ptr<Categories>>;
    Categories* index = nullptr;
    for (const auto& k : *kept) {
      if (k->list == list && k->attr == attr) index = k.get();
    }
    if (!index) {
      if (kept->size() >= kMostLists) return nullptr;
      kept->push_back(Index(list, attr));
      index = kept->back().get();
    }
    auto found = index->byName.find(Folded(category));
    return found != index->byName.end() ? &found->second : &index->withoutCategory;
  } catch (const std::bad_alloc&) {
    ForgetSkuCategories(list);
    return nullptr;
  }
}

void ForgetSkuCategories(const SkuListNode* list) {
  if (!kept) return;
  for (size_t i = 0; i < kept->size();) {
    if ((*kept)[i]->list == list) {
      kept->erase(kept->begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}
