#include "engine/group.h"

#include <algorithm>

namespace qv::engine {

uf newUF(size_t n) {
  uf u;
  u.parent.resize(n);
  for (size_t i = 0; i < n; ++i) u.parent[i] = uint32_t(i);
  return u;
}

uint32_t uf::find(uint32_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

void uf::unite(uint32_t a, uint32_t b) {
  const uint32_t ra = find(a), rb = find(b);
  if (ra != rb) parent[ra] = rb;
}

std::vector<std::vector<std::string>> groupsFrom(uf& u, size_t n,
                                                 const std::function<std::string_view(uint32_t)>& idOf) {
  bigVector<uint32_t> root(n), size(n, 0);
  for (size_t i = 0; i < n; ++i) {
    root[i] = u.find(uint32_t(i));
    ++size[root[i]];
  }
  bigVector<int32_t> slot(n, -1);
  std::vector<std::vector<std::string>> groups;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t r = root[i];
    if (size[r] < 2) continue;
    if (slot[r] < 0) {
      slot[r] = int32_t(groups.size());
      groups.emplace_back().reserve(size[r]);
    }
    groups[size_t(slot[r])].emplace_back(idOf(uint32_t(i)));
  }
  for (auto& g : groups) std::sort(g.begin(), g.end());
  std::sort(groups.begin(), groups.end(), [](const auto& x, const auto& y) { return x.front() < y.front(); });
  return groups;
}

}  // namespace qv::engine
