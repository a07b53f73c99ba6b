#include "engine/group.h"

#include <algorithm>
#include <utility>

#include "engine/containers.h"

namespace qv::engine {

uf::uf() : slots_(64) {}

uint32_t uf::parentOf(uint32_t x) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = mix64(x) & mask;; i = (i + 1) & mask) {
    if (slots_[i].pos == x) return slots_[i].parent;
    if (slots_[i].pos == kEmpty) return x;
  }
}

void uf::setParent(uint32_t x, uint32_t p) {
  const size_t mask = slots_.size() - 1;
  size_t i = mix64(x) & mask;
  for (; slots_[i].pos != kEmpty; i = (i + 1) & mask) {
    if (slots_[i].pos == x) {
      slots_[i].parent = p;
      return;
    }
  }
  if ((used_ + 1) * 2 > slots_.size()) {
    std::vector<slot> old(slots_.size() * 2);
    old.swap(slots_);
    used_ = 0;
    for (const slot& s : old)
      if (s.pos != kEmpty) setParent(s.pos, s.parent);
    setParent(x, p);
    return;
  }
  slots_[i] = slot{x, p};
  ++used_;
}

uint32_t uf::find(uint32_t x) {
  for (uint32_t p = parentOf(x); p != x; p = parentOf(x)) {
    const uint32_t grand = parentOf(p);
    if (grand != p) setParent(x, grand);
    x = grand;
  }
  return x;
}

void uf::unite(uint32_t a, uint32_t b) {
  const uint32_t ra = find(a), rb = find(b);
  if (ra != rb) setParent(ra, rb);
}

std::vector<std::vector<std::string>> groupsFrom(
    uf& u, const std::function<std::string_view(uint32_t)>& idOf) {
  // Every member of a group of two or more is joined or is the root of one joined.
  std::vector<std::pair<uint32_t, uint32_t>> byRoot;  // (root, position)
  u.forEachJoined([&](uint32_t x) { byRoot.emplace_back(0, x); });
  const size_t joined = byRoot.size();
  for (size_t k = 0; k < joined; ++k) {
    const uint32_t root = u.find(byRoot[k].second);
    byRoot[k].first = root;
    byRoot.emplace_back(root, root);
  }
  std::sort(byRoot.begin(), byRoot.end());
  byRoot.erase(std::unique(byRoot.begin(), byRoot.end()), byRoot.end());
  std::vector<std::vector<std::string>> groups;
  for (size_t i = 0; i < byRoot.size();) {
    size_t j = i;
    std::vector<std::string>& g = groups.emplace_back();
    for (; j < byRoot.size() && byRoot[j].first == byRoot[i].first; ++j)
      g.emplace_back(idOf(byRoot[j].second));
    std::sort(g.begin(), g.end());
    i = j;
  }
  std::sort(groups.begin(), groups.end(),
            [](const auto& x, const auto& y) { return x.front() < y.front(); });
  return groups;
}

}  // namespace qv::engine
