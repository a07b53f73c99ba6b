#include <algorithm>

#include "engine/group.h"
#include "engine/internal.h"

namespace qv::engine {

namespace {

// Buckets larger than this are too common to mean anything and are skipped.
constexpr size_t kMaxBucket = 400;
constexpr size_t kMinSeries = 3;

enum keyTag : uint64_t { tagVendorInv = 1, tagVendorAmt, tagInvAmt, tagPrefixAmt, tagSeries };

// Set of position pairs, open addressing over 64-bit (first << 32 | second).
class pairSet {
 public:
  pairSet() : slots_(1024, kEmpty) {}
  // True when the pair was not in the set yet.
  bool insert(uint32_t a, uint32_t b) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    return put(uint64_t(a) << 32 | b);
  }

 private:
  static constexpr uint64_t kEmpty = ~uint64_t(0);
  bool put(uint64_t key) {
    const size_t mask = slots_.size() - 1;
    for (size_t i = mix64(key) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == key) return false;
      if (slots_[i] == kEmpty) {
        slots_[i] = key;
        ++used_;
        return true;
      }
    }
  }
  void grow() {
    std::vector<uint64_t> old(slots_.size() * 2, kEmpty);
    old.swap(slots_);
    used_ = 0;
    for (uint64_t k : old)
      if (k != kEmpty) put(k);
  }
  std::vector<uint64_t> slots_;
  size_t used_ = 0;
};

}  // namespace

std::vector<std::pair<uint32_t, uint32_t>> candidates(const std::vector<rec>& recs) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  pairSet seen;
  const uint32_t n = uint32_t(recs.size());
  const auto expand = [&](const uint32_t* m, size_t cnt) {
    if (cnt < 2 || cnt > kMaxBucket) return;
    for (size_t i = 0; i < cnt; ++i)
      for (size_t j = i + 1; j < cnt; ++j)
        if (seen.insert(m[i], m[j])) out.emplace_back(m[i], m[j]);
  };

  // One pass per key kind keeps the working set small.
  for (uint64_t tag : {tagVendorInv, tagVendorAmt, tagInvAmt, tagPrefixAmt}) {
    grouper g;
    g.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      const rec& r = recs[i];
      switch (tag) {
        case tagVendorInv: g.add(hashKey(tag, r.vendorKey, r.invHash, 0), i); break;
        case tagVendorAmt: g.add(hashKey(tag, r.vendorKey, uint64_t(r.amount), 0), i); break;
        case tagInvAmt: g.add(hashKey(tag, r.invHash, uint64_t(r.amount), 0), i); break;
        default:
          if (r.hasSeq) g.add(hashKey(tag, r.vendorKey, r.prefixHash, uint64_t(r.amount)), i);
      }
    }
    const auto eq = [&](uint32_t x, uint32_t y) {
      const rec &a = recs[x], &b = recs[y];
      switch (tag) {
        case tagVendorInv: return a.vendorKey == b.vendorKey && a.invNorm == b.invNorm;
        case tagVendorAmt: return a.vendorKey == b.vendorKey && a.amount == b.amount;
        case tagInvAmt: return a.invNorm == b.invNorm && a.amount == b.amount;
        default:
          return a.vendorKey == b.vendorKey && a.amount == b.amount && a.prefix() == b.prefix();
      }
    };
    g.forEach(eq, expand);
  }
  return out;
}

std::vector<int32_t> seriesKeys(const std::vector<rec>& recs) {
  const uint32_t n = uint32_t(recs.size());
  std::vector<int32_t> series(n, -1);
  // The series prefix is the text before the final number, or the whole
  // number when it does not end in digits.
  const auto prefixOf = [&](const rec& r) {
    return r.hasSeq ? r.prefix() : std::string_view(r.invNorm);
  };
  grouper g;
  g.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    const rec& r = recs[i];
    g.add(hashKey(tagSeries, r.vendorKey, r.prefixHash, uint64_t(r.amount)), i);
  }
  int32_t next = 0;
  g.forEach(
      [&](uint32_t x, uint32_t y) {
        const rec &a = recs[x], &b = recs[y];
        return a.vendorKey == b.vendorKey && a.amount == b.amount && prefixOf(a) == prefixOf(b);
      },
      [&](const uint32_t* m, size_t cnt) {
        if (cnt < kMinSeries) return;
        for (size_t i = 0; i < cnt; ++i) series[m[i]] = next;
        ++next;
      });
  return series;
}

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

std::vector<std::vector<std::string>> groupsFrom(uf& u, const std::vector<rec>& recs) {
  const size_t n = recs.size();
  std::vector<uint32_t> root(n), size(n, 0);
  for (size_t i = 0; i < n; ++i) {
    root[i] = u.find(uint32_t(i));
    ++size[root[i]];
  }
  std::vector<int32_t> slot(n, -1);
  std::vector<std::vector<std::string>> groups;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t r = root[i];
    if (size[r] < 2) continue;
    if (slot[r] < 0) {
      slot[r] = int32_t(groups.size());
      groups.emplace_back().reserve(size[r]);
    }
    groups[size_t(slot[r])].emplace_back(recs[i].id);
  }
  for (auto& g : groups) std::sort(g.begin(), g.end());
  std::sort(groups.begin(), groups.end(),
            [](const auto& x, const auto& y) { return x.front() < y.front(); });
  return groups;
}

}  // namespace qv::engine
