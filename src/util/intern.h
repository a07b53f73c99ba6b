// A small open-addressing table of distinct texts, used where records are
// looked up by a text key hundreds of thousands of times per call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/flat_table.h"

namespace qv::util {

// Dense ids for distinct texts, in first-seen order. Open addressing over a
// flat array, because node-based tables spend most of such a lookup on cache
// misses.
class Interner {
 public:
  explicit Interner(size_t expected) : slots_(expected, kMinSlots, 0) {}

  // The id of k, and whether k is new.
  std::pair<uint32_t, bool> id(std::string_view k) {
    if (slots_.full()) slots_.grow([&](uint32_t slot) { return hashes_[slot - 1]; });
    const uint64_t h = std::hash<std::string_view>()(k);
    const size_t i = slots_.find(
        h, [&](uint32_t slot) { return hashes_[slot - 1] == h && keys_[slot - 1] == k; });
    if (!slots_.isFree(i)) return {slots_[i] - 1, false};
    keys_.emplace_back(k);
    hashes_.push_back(h);
    slots_.place(i, uint32_t(keys_.size()));
    return {uint32_t(keys_.size() - 1), true};
  }
  size_t size() const { return keys_.size(); }

 private:
  static constexpr size_t kMinSlots = 16;  // a handful of texts never grows it
  struct isFree {
    bool operator()(uint32_t slot) const { return slot == 0; }
  };
  FlatTable<uint32_t, isFree> slots_;  // entry + 1, or 0 when free
  std::vector<std::string> keys_;
  std::vector<uint64_t> hashes_;
};

}  // namespace qv::util
