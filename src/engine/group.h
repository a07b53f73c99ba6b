// Joining pairs into groups: union-find over record positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/flat_table.h"

namespace qv::engine {

// Union-find over positions with path halving; no ranks. Only positions
// that were ever joined are stored: a ledger has few, and a table of every
// position would cost more to make than the joining does.
class uf {
 public:
  uf();
  uint32_t find(uint32_t x);
  // The first argument's root goes under the second's. (`union` is reserved.)
  void unite(uint32_t a, uint32_t b);
  // The stored parent of x, x itself for a root.
  uint32_t parentOf(uint32_t x) const;
  // Calls fn(position) for each position stored with a parent other than itself.
  template <class Fn>
  void forEachJoined(Fn fn) const {
    slots_.forEach([&](const slot& s) { fn(s.pos); });
  }

 private:
  static constexpr uint32_t kEmpty = ~uint32_t(0);
  // A small ledger's joins never grow it.
  static constexpr size_t kMinSlots = 64;
  struct slot {
    uint32_t pos = kEmpty, parent = kEmpty;
  };
  struct isFree {
    bool operator()(const slot& s) const { return s.pos == kEmpty; }
  };
  void setParent(uint32_t x, uint32_t p);
  size_t slotOf(uint32_t x) const;
  util::FlatTable<slot, isFree> slots_;
};

// Groups of two or more ids, ids ascending, groups ordered by their first id;
// idOf(position) is the id of the record at a position.
std::vector<std::vector<std::string>> groupsFrom(
    uf& u, const std::function<std::string_view(uint32_t)>& idOf);

}  // namespace qv::engine
