#include "engine/pageinputs.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "product/skulist.h"

namespace {

// A product of one SKU and fields given as name, value pairs (a null value stays null).
struct Product {
  Product(std::string s, std::vector<std::pair<std::string, const char*>> f)
      : sku(std::move(s)), fields(std::move(f)) {}
  std::string sku;
  std::vector<std::pair<std::string, const char*>> fields;
  std::vector<std::string> values;
  std::vector<ProdAttr> record;
  SkuListNode node{};

  Hash128 Hash() {
    values.clear();
    values.reserve(fields.size());
    record.clear();
    for (auto& [name, value] : fields) {
      values.emplace_back(value != nullptr ? value : "");
      record.push_back({name.data(), value != nullptr ? values.back().data() : nullptr});
    }
    record.push_back({nullptr, nullptr});
    node.sku = sku.data();
    node.templateFile = nullptr;
    node.record = record.data();
    return HashProduct(&node);
  }
};

// Products that differ in one byte anywhere (in front of a long field, in it past any length
// gathered at once, at its end), in where a text ends, or in a null text against an empty one
// hash differently; equal ones, held apart, hash alike.
TEST(PageInputs, ProductHashSeesEveryByte) {
  const std::string longValue(5000, 'x');
  std::string lateByte = longValue;
  lateByte[3000] = 'y';
  std::string lastByte = longValue;
  lastByte.back() = 'y';
  const std::string shifted = "d" + longValue;
  Product base{"A-1", {{"NAME", "Board"}, {"DESCRIPTION", longValue.c_str()}, {"PRICE", "38.00"}}};
  const Hash128 h = base.Hash();
  Product same = base;
  EXPECT_TRUE(same.Hash() == h);
  const std::vector<Product> others = {
      {"A-2", {{"NAME", "Board"}, {"DESCRIPTION", longValue.c_str()}, {"PRICE", "38.00"}}},
      {"A-1", {{"NAME", "Board"}, {"DESCRIPTION", lateByte.c_str()}, {"PRICE", "38.00"}}},
      {"A-1", {{"NAME", "Board"}, {"DESCRIPTION", lastByte.c_str()}, {"PRICE", "38.00"}}},
      {"A-1", {{"NAME", "Board"}, {"DESCRIPTION", longValue.c_str()}, {"PRICE", "38.01"}}},
      {"A-1", {{"NAME", "Boar"}, {"DESCRIPTION", shifted.c_str()}, {"PRICE", "38.00"}}},
      {"A-1", {{"NAME", nullptr}, {"DESCRIPTION", longValue.c_str()}, {"PRICE", "38.00"}}},
      {"A-1", {{"NAME", ""}, {"DESCRIPTION", longValue.c_str()}, {"PRICE", "38.00"}}},
  };
  std::vector<Hash128> seen = {h};
  for (Product other : others) {
    const Hash128 o = other.Hash();
    for (const Hash128& s : seen) EXPECT_FALSE(o == s) << other.sku << " " << other.fields[0].first;
    seen.push_back(o);
  }
}

}  // namespace
