#include "product/skucategories.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "leafpress/prodapi.h"
#include "product/skulist.h"

namespace {

constexpr char kAttr[] = "TILLVANECATEGORY";

// A record of malloc'd names and values, as the list frees it; a null value stays null.
ProdAttr* Record(const std::vector<std::pair<const char*, const char*>>& attrs) {
  auto* rec = static_cast<ProdAttr*>(std::calloc(attrs.size() + 1, sizeof(ProdAttr)));
  for (size_t i = 0; i < attrs.size(); ++i) {
    rec[i].name = strdup(attrs[i].first);
    rec[i].value = attrs[i].second ? strdup(attrs[i].second) : nullptr;
  }
  return rec;
}

// What a walk filtered by category stops at, node by node (the walk of a category's product list).
std::vector<SkuListNode*> Walked(SkuListNode* list, const char* category) {
  std::vector<SkuListNode*> stops;
  for (SkuListNode* node = list; node && node->sku; node = node->next) {
    const ProdAttr* attr = nullptr;
    for (const ProdAttr* a = node->record; a && a->name; ++a) {
      if (strcasecmp(a->name, kAttr) == 0) {
        attr = a;
        break;
      }
    }
    if (!attr || (attr->value && strcasecmp(attr->value, category) == 0)) stops.push_back(node);
  }
  return stops;
}

// Random lists of products in categories written in any case, with products without a record,
// without the attribute or without its value, the attribute in another place now and then, and
// now and then a node without a SKU, where a walk ends: each category's nodes are the stops of a
// walk, for categories of the list in any case and for others.
TEST(SkuNodesOfCategory, AreTheStopsOfAWalkFilteredByTheCategory) {
  const char* categories[] = {"Kitchen", "KITCHEN", "kitchen", "Kitchens", "Bath",
                              "bath ",   "Bäth",    "BÄTH",    ""};
  const char* asked[] = {"kitchen", "KITCHEN", "Kitchens", "Kitche", "bath",  "bath ",
                         "bäth",    "BÄTH",    "bÄth",     "",       "Garden"};
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    SkuListNode* list = nullptr;
    SkuListNode** tail = &list;
    const int length = static_cast<int>(rng() % 40);
    for (int i = 0; i < length; ++i) {
      const bool noSku = rng() % 50 == 0;
      SkuListNode* node = NewSkuListNode(noSku ? nullptr : ("S" + std::to_string(i)).c_str());
      ASSERT_NE(node, nullptr);
      const unsigned kind = rng() % 20;
      const char* category = categories[rng() % std::size(categories)];
      if (kind == 0) {
        node->record = nullptr;
      } else if (kind == 1) {
        node->record = Record({{"NAME", "n"}});
      } else if (kind == 2) {
        node->record = Record({{"NAME", "n"}, {kAttr, nullptr}});
      } else if (kind == 3) {
        node->record = Record({{"tillvanecategory", category}, {"NAME", "n"}});
      } else {
        node->record = Record({{"NAME", "n"}, {kAttr, category}});
      }
      *tail = node;
      tail = &node->next;
    }
    for (const char* category : asked) {
      const std::vector<SkuListNode*>* nodes = SkuNodesOfCategory(list, kAttr, category);
      if (!list) {
        EXPECT_EQ(nodes, nullptr);
        continue;
      }
      ASSERT_NE(nodes, nullptr);
      EXPECT_EQ(*nodes, Walked(list, category)) << "round " << round << ", category \"" << category << "\"";
    }
    FreeSkuList(list);
  }
}

// A freed list's categories go with it: a list made at the same addresses has its own.
TEST(SkuNodesOfCategory, GoWithTheirList) {
  for (const char* category : {"Kitchen", "Bath"}) {
    SkuListNode* list = NewSkuListNode("A1");
    ASSERT_NE(list, nullptr);
    list->record = Record({{kAttr, category}});
    const std::vector<SkuListNode*>* nodes = SkuNodesOfCategory(list, kAttr, category);
    ASSERT_NE(nodes, nullptr);
    EXPECT_EQ(*nodes, std::vector<SkuListNode*>{list});
    FreeSkuList(list);
  }
  EXPECT_EQ(SkuNodesOfCategory(nullptr, kAttr, "Kitchen"), nullptr);
}

}  // namespace
