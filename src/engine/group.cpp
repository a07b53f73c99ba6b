/*
 * Keeps a sparse forest of joined positions and turns it into sorted id groups. A position gets a
 * slot only when unite puts it, as a root, under another, so an absent one is its own root and
 * groupsFrom has to add the roots itself.
 */
#include "engine/group.h"

#include <algorithm>
#include <utility>

#include "engine/containers.h"

namespace qv::engine {

uf::uf() : slots_(0, kMinSlots, slot{}) {}

size_t uf::slotOf(uint32_t x) const {
  return slots_.find(mix64(x), [&](const slot& s) { return s.pos == x; });
}

uint32_t uf::parentOf(uint32_t x) const {
  const size_t i = slotOf(x);
  return slots_.isFree(i) ? x : slots_[i].parent;
}

void uf::setParent(uint32_t x, uint32_t p) {
  size_t i = slotOf(x);
  if (!slots_.isFree(i)) {
    slots_[i].parent = p;
    return;
  }
  if (slots_.full()) {
    slots_.grow([](const slot& s) { return mix64(s.pos); });
    // Growing moves the slots, so the index found above no longer holds.
    i = slotOf(x);
  }
  slots_.place(i, slot{x, p});
}

uint32_t uf::find(uint32_t x) {
  for (uint32_t p = parentOf(x); p != x; p = parentOf(x)) {
    const uint32_t grand = parentOf(p);
    // On a chain 4 → 3 → 2 → 1 → 0, find(4) puts 4 under 2, then 2 under 0. x already has a slot
    // here, so find never grows the table.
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
    // Added once per joined member, so a group of three lists its root twice until unique drops
    // the repeat.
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
