// A set of names that views texts kept elsewhere: open addressing over slots that keep each
// name's hash, so that looking up a name the set lacks reads one slot, and growing reads no
// name. For sets of many page file names, most of them new.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace util {

class NameSet {
 public:
  static size_t HashOf(std::string_view name) { return std::hash<std::string_view>{}(name); }
  /// True when name (whose hash is hash) is in the set.
  bool Has(std::string_view name, size_t hash) const {
    if (slots_.empty()) return false;
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.name.data() == nullptr) return false;
      if (s.hash == hash && s.name == name) return true;
    }
  }
  /// Adds name, which the set lacks; its text must stay while the set has it. Throws
  /// std::bad_alloc when the set cannot grow.
  void Add(std::string_view name, size_t hash) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    Put({hash, name});
    ++count_;
  }
  /// Adds name unless the set has it; true when it was added.
  bool Insert(std::string_view name) {
    const size_t hash = HashOf(name);
    if (Has(name, hash)) return false;
    Add(name, hash);
    return true;
  }

 private:
  struct Slot {
    size_t hash = 0;
    std::string_view name{};  ///< a null data pointer marks a free slot
  };
  void Put(Slot slot) {
    size_t i = slot.hash & mask_;
    while (slots_[i].name.data() != nullptr) i = (i + 1) & mask_;
    slots_[i] = slot;
  }
  void Grow() {
    std::vector<Slot> old(std::max<size_t>(64, slots_.size() * 2));
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.name.data() != nullptr) Put(s);
    }
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

}  // namespace util
