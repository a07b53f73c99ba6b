// A small open-addressing table of distinct texts, used where records are
// looked up by a text key hundreds of thousands of times per call.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::util {

// Dense ids for distinct texts, in first-seen order. Open addressing over a
// flat array, because node-based tables spend most of such a lookup on cache
// misses.
class Interner {
 public:
  explicit Interner(size_t expected) { rehash(std::bit_ceil(std::max<size_t>(16, expected * 2))); }

  // The id of k, and whether k is new.
  std::pair<uint32_t, bool> id(std::string_view k) {
    const uint64_t h = std::hash<std::string_view>()(k);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const uint32_t slot = slots_[i];
      if (slot == 0) {
        keys_.emplace_back(k);
        hashes_.push_back(h);
        slots_[i] = uint32_t(keys_.size());
        if (keys_.size() * 2 > slots_.size()) rehash(slots_.size() * 2);
        return {uint32_t(keys_.size() - 1), true};
      }
      if (hashes_[slot - 1] == h && keys_[slot - 1] == k) return {slot - 1, false};
    }
  }
  size_t size() const { return keys_.size(); }

 private:
  void rehash(size_t n) {
    slots_.assign(n, 0);
    mask_ = n - 1;
    for (size_t e = 0; e < keys_.size(); ++e) {
      size_t i = hashes_[e] & mask_;
      while (slots_[i] != 0) i = (i + 1) & mask_;
      slots_[i] = uint32_t(e + 1);
    }
  }

  std::vector<uint32_t> slots_;  // entry + 1, or 0 when free
  std::vector<std::string> keys_;
  std::vector<uint64_t> hashes_;
  size_t mask_ = 0;
};

}  // namespace qv::util
