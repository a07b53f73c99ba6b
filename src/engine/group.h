// Joining pairs into groups: union-find over record positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/containers.h"

namespace qv::engine {

// Union-find over positions with path halving; no ranks.
struct uf {
  bigVector<uint32_t> parent;
  uint32_t find(uint32_t x);
  // The first argument's root goes under the second's. (`union` is reserved.)
  void unite(uint32_t a, uint32_t b);
};
uf newUF(size_t n);

// Groups of two or more ids, ids ascending, groups ordered by their first id;
// idOf(position) is the id of the record at a position.
std::vector<std::vector<std::string>> groupsFrom(uf& u, size_t n,
                                                 const std::function<std::string_view(uint32_t)>& idOf);

}  // namespace qv::engine
