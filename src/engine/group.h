// Grouping of entries by key in linear time: entries are ordered by a 32-bit
// key hash with a stable radix sort, and each run of equal hashes is split by
// real key equality, so hash collisions never merge different keys.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qv::engine {

inline uint64_t mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

inline uint64_t hashText(std::string_view s) {
  // FNV-1a; the texts hashed here are short.
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ULL;
  return mix64(h);
}

inline uint64_t hashKey(uint64_t tag, uint64_t a, uint64_t b, uint64_t c) {
  return mix64(mix64(mix64(tag ^ a) + b) + c);
}

// Collects (hash, index) entries and visits each group of equal keys.
class grouper {
 public:
  void reserve(size_t n) { v_.reserve(n); }
  // Entries must be added in ascending index order.
  void add(uint64_t hash, uint32_t index) { v_.push_back((hash >> 32) << 32 | index); }

  // fn(const uint32_t* members, size_t count) for every group, members in
  // ascending index order; eq(i, j) tells whether two indexes share a key.
  template <class Eq, class Fn>
  void forEach(Eq eq, Fn fn) {
    sortByHash();
    std::vector<uint32_t> members;
    const size_t n = v_.size();
    for (size_t i = 0; i < n;) {
      size_t j = i + 1;
      while (j < n && (v_[j] >> 32) == (v_[i] >> 32)) ++j;
      if (j - i == 1) {
        const uint32_t m = uint32_t(v_[i]);
        fn(&m, size_t(1));
      } else {
        members.clear();
        for (size_t k = i; k < j; ++k) members.push_back(uint32_t(v_[k]));
        splitRun(members, eq, fn);
      }
      i = j;
    }
  }

 private:
  template <class Eq, class Fn>
  static void splitRun(std::vector<uint32_t>& members, Eq& eq, Fn& fn) {
    bool same = true;
    for (size_t k = 1; k < members.size() && same; ++k) same = eq(members[0], members[k]);
    if (same) {
      fn(members.data(), members.size());
      return;
    }
    // A hash collision: peel off one real key at a time, keeping the order.
    std::vector<uint32_t> rest, group;
    while (!members.empty()) {
      group.clear();
      rest.clear();
      for (uint32_t m : members) (eq(members[0], m) ? group : rest).push_back(m);
      fn(group.data(), group.size());
      members.swap(rest);
    }
  }

  void sortByHash() {
    const size_t n = v_.size();
    if (n < 4096) {
      std::sort(v_.begin(), v_.end());
      return;
    }
    std::vector<uint64_t> tmp(n);
    std::vector<uint32_t> count(65536);
    for (int shift : {32, 48}) {
      std::fill(count.begin(), count.end(), 0);
      for (uint64_t x : v_) ++count[(x >> shift) & 0xFFFF];
      uint32_t sum = 0;
      for (uint32_t& c : count) {
        const uint32_t k = c;
        c = sum;
        sum += k;
      }
      for (uint64_t x : v_) tmp[count[(x >> shift) & 0xFFFF]++] = x;
      v_.swap(tmp);
    }
  }

  std::vector<uint64_t> v_;
};

}  // namespace qv::engine
