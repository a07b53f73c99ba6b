// Generic containers of the engine: its memory, hashes, an interning text
// index, and grouping of entries by key in linear time: entries are ordered by a 32-bit
// key hash with a stable radix sort, and each run of equal hashes is split by
// real key equality, so hash collisions never merge two keys.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/flat_table.h"

namespace qv::engine {

// Memory of the engine's large tables, in whole 2 MB pages where the system
// has them: fresh memory otherwise costs a page fault per 4 KB, which on a
// virtual machine takes more time than the work done in it. Blocks under
// kBigBlock (the size from which a block is worth pages of its own) come
// from the ordinary heap, whichever resource is asked.
inline constexpr size_t kBigBlock = size_t(1) << 18;

// Each large block whole large pages mapped on its own and unmapped when
// freed. The same resource for every thread, for the program's lifetime.
std::pmr::memory_resource& systemPages();

// Large blocks cut from a few large mappings, packed without rounding; the
// blocks freed are kept and handed out again instead of going back to the
// system: a page already touched costs a fraction of a fresh one. Any thread
// may allocate and free. Every block must be freed to the scope that gave
// it (debug builds check it) and before the scope ends (checked too), when
// all its mappings go back.
class memoryScope final : public std::pmr::memory_resource {
 public:
  memoryScope() = default;
  ~memoryScope() override;
  memoryScope(const memoryScope&) = delete;
  memoryScope& operator=(const memoryScope&) = delete;

  // Whether p lies in this scope's mappings.
  bool owns(const void* p) const;

 private:
  void* do_allocate(size_t bytes, size_t align) override;
  void do_deallocate(void* p, size_t bytes, size_t align) override;
  bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override {
    return this == &o;
  }

  struct range {
    char* at;
    size_t len;
  };
  bool ownsLocked(const void* p) const;
  mutable std::mutex mutex_;
  std::vector<range> free_, mapped_;
  size_t out_ = 0;  // bytes handed out and not yet back
};

// An allocator of a resource (systemPages() unless given one) that goes
// with its memory: a table moved or swapped takes its resource along, so
// every block returns to the resource that gave it.
template <class T>
class bigAlloc {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  bigAlloc() noexcept : mem_(&systemPages()) {}
  // Implicit, so that a table is made as bigVector<T> v(mem).
  bigAlloc(std::pmr::memory_resource& mem) noexcept : mem_(&mem) {}  // NOLINT
  template <class U>
  bigAlloc(const bigAlloc<U>& o) noexcept : mem_(o.resource()) {}  // NOLINT
  T* allocate(size_t n) { return static_cast<T*>(mem_->allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T* p, size_t n) { mem_->deallocate(p, n * sizeof(T), alignof(T)); }
  std::pmr::memory_resource* resource() const { return mem_; }
  template <class U>
  bool operator==(const bigAlloc<U>& o) const {
    return mem_ == o.resource();
  }

 private:
  std::pmr::memory_resource* mem_;
};
template <class T>
using bigVector = std::vector<T, bigAlloc<T>>;

inline uint64_t mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// A quick hash of a text from its length and at most 24 of its bytes, for
// tables that always compare the texts themselves.
inline uint64_t quickHash(std::string_view s) {
  const size_t n = s.size();
  if (n < 8) {
    uint64_t w = 0;
    std::memcpy(&w, s.data(), n);
    return mix64(w ^ (uint64_t(n) << 56));
  }
  uint64_t a, b, c;
  std::memcpy(&a, s.data(), 8);
  std::memcpy(&b, s.data() + n / 2 - 4, 8);
  std::memcpy(&c, s.data() + n - 8, 8);
  return mix64(a * 0x9e3779b97f4a7c15ULL + b * 0xc2b2ae3d27d4eb4fULL + (c ^ n));
}

inline uint64_t hashText(std::string_view s) {
  uint64_t h = 0x9e3779b97f4a7c15ULL ^ s.size();
  const char* p = s.data();
  size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdULL;
    h ^= h >> 32;
  }
  uint64_t w = 0;
  if (n > 0 && s.size() >= 8) {
    std::memcpy(&w, s.data() + s.size() - 8, 8);  // the last 8 bytes, overlapping
  } else if (n >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    w = uint64_t(hi) << 32 | lo;
  } else {
    for (size_t k = 0; k < n; ++k) w |= uint64_t(static_cast<unsigned char>(p[k])) << (8 * k);
  }
  return mix64(h ^ w);
}

// Hash of a blocking key's parts. Colliding keys cost time, never results:
// grouping always compares the real keys.
inline uint64_t hashKey(uint64_t tag, uint64_t a, uint64_t b, uint64_t c) {
  return mix64(tag * 0x9e3779b97f4a7c15ULL + a * 0xc2b2ae3d27d4eb4fULL + b +
               c * 0x165667b19e3779f9ULL);
}

// Byte equality of two texts of n bytes each, without a library call for
// the short texts the indexes hold.
inline bool sameBytes(const char* a, const char* b, size_t n) {
  if (n > 32) return std::memcmp(a, b, n) == 0;
  if (n < 8) {
    for (size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  uint64_t x, y;
  for (size_t i = 0; i + 8 < n; i += 8) {
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return false;
  }
  std::memcpy(&x, a + n - 8, 8);
  std::memcpy(&y, b + n - 8, 8);
  return x == y;
}

// Texts numbered in order of first sight; looked up by content. A slot is
// one cache line and holds short texts itself, so a look-up touches one line.
class textIndex {
 public:
  static constexpr uint32_t kNone = ~uint32_t(0);
  textIndex() : slots_(0, kMinSlots, slot{}) {}
  uint32_t find(std::string_view s, uint64_t h) const {
    const auto isText = [&](const slot& sl) {
      if (sl.hash != h) return false;
      return s.size() <= kInline ? sl.len == s.size() && sameBytes(sl.inl, s.data(), s.size())
                                 : texts_[sl.idx] == s;
    };
    return slots_[slots_.find(h, isText)].idx;  // kNone in a free slot
  }
  uint32_t add(std::string s, uint64_t h) {
    if (slots_.full()) slots_.grow([](const slot& sl) { return sl.hash; });
    const uint32_t idx = uint32_t(texts_.size());
    texts_.push_back(std::move(s));
    place(h, idx);
    return idx;
  }
  // Stable for the index's lifetime.
  const std::string& text(uint32_t idx) const { return texts_[idx]; }
  size_t size() const { return texts_.size(); }

 private:
  static constexpr size_t kInline = 44;
  static constexpr size_t kMinSlots = 64;  // 4 KB: a small ledger's texts never grow it
  struct alignas(64) slot {
    uint64_t hash = 0;
    uint32_t idx = kNone;
    uint32_t len = 0;  // kInline + 1 for texts kept only in texts_
    char inl[kInline];
  };
  struct isFree {
    bool operator()(const slot& sl) const { return sl.idx == kNone; }
  };
  // Into the first free slot from h's: the caller knows the text is new.
  void place(uint64_t h, uint32_t idx) {
    slot sl;
    const std::string& t = texts_[idx];
    sl.hash = h;
    sl.idx = idx;
    // Texts too long to hold get a length no short text has.
    sl.len = t.size() <= kInline ? uint32_t(t.size()) : uint32_t(kInline + 1);
    std::memcpy(sl.inl, t.data(), std::min(t.size(), kInline));
    slots_.place(slots_.find(h, [](const slot&) { return false; }), sl);
  }
  util::FlatTable<slot, isFree> slots_;
  std::deque<std::string> texts_;
};

struct noKey {};

// Scratch memory for sorting, kept by one thread for the passes it runs so
// that it is allocated (and its pages touched) once. Not for two threads.
class sortSpace {
 public:
  explicit sortSpace(std::pmr::memory_resource& mem = systemPages())
      : buf_(nullptr, giveBack{&mem}), list_(nullptr, giveBack{&mem}), bits_(mem) {}
  // Room for n trivially copyable T, left uninitialised.
  template <class T>
  T* get(size_t n) {
    return static_cast<T*>(grow(buf_, n * sizeof(T)));
  }
  // Room for a list of n trivially copyable T, apart from the room above.
  template <class T>
  T* list(size_t n) {
    return static_cast<T*>(grow(list_, n * sizeof(T)));
  }
  // n words of bits, all clear, apart from the rooms above.
  uint64_t* bits(size_t n) {
    bits_.assign(n, 0);
    return bits_.data();
  }

 private:
  // Gives a room back to the resource it came from.
  struct giveBack {
    std::pmr::memory_resource* mem;
    size_t bytes = 0;
    void operator()(void* p) const { mem->deallocate(p, bytes, alignof(std::max_align_t)); }
  };
  // Memory left as it comes: pages of it never written are never touched.
  using room = std::unique_ptr<void, giveBack>;
  static void* grow(room& r, size_t bytes) {
    if (bytes > r.get_deleter().bytes) {
      std::pmr::memory_resource* const mem = r.get_deleter().mem;
      r.reset();  // gone before the new one is taken
      r = room(mem->allocate(bytes, alignof(std::max_align_t)), giveBack{mem, bytes});
    }
    return r.get();
  }
  room buf_, list_;
  bigVector<uint64_t> bits_;
};

// The n entries at a in order of the hash bits of hashIdx (bit 32 up), ties
// in the order they come: a stable LSD radix sort of three digits of Bits
// bits from bit 32, through tmp, where the sorted entries end.
template <unsigned Bits, class E>
E* radixByHash(E* a, E* tmp, size_t n) {
  constexpr size_t kDigit = size_t(1) << Bits;
  constexpr unsigned kShift[3] = {32, 32 + Bits, 32 + 2 * Bits};
  uint32_t count[3][kDigit] = {};
  for (size_t i = 0; i < n; ++i)
    for (size_t d = 0; d < 3; ++d) ++count[d][(a[i].hashIdx >> kShift[d]) & (kDigit - 1)];
  for (auto& c : count) {
    uint32_t sum = 0;
    for (uint32_t& k : c) sum += std::exchange(k, sum);
  }
  E* from = a;
  E* to = tmp;
  for (size_t d = 0; d < 3; ++d) {
    for (size_t i = 0; i < n; ++i)
      to[count[d][(from[i].hashIdx >> kShift[d]) & (kDigit - 1)]++] = from[i];
    std::swap(from, to);
  }
  return from;
}

// fn(members, count) for every run of two or more entries of equal 32 hash
// bits (above bit 32 of hashIdx) among v[0..n), in order, split by real key
// equality (eq) where hashes collide: one real key at a time, in order.
template <class E, class Eq, class Fn>
void visitRuns(const E* v, size_t n, Eq& eq, Fn& fn) {
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && (v[j].hashIdx >> 32) == (v[i].hashIdx >> 32)) ++j;
    if (j - i >= 2) {
      bool same = true;
      for (size_t k = i + 1; k < j && same; ++k) same = eq(v[i], v[k]);
      if (same) {
        fn(v + i, j - i);
      } else {
        std::vector<E> rest(v + i, v + j), group, next;
        while (!rest.empty()) {
          group.clear();
          next.clear();
          for (const E& e : rest) (eq(rest[0], e) ? group : next).push_back(e);
          fn(group.data(), group.size());
          rest.swap(next);
        }
      }
    }
    i = j;
  }
}

// Collects (hash, index, key) entries and visits the groups of equal keys
// that have more than one member. Entries are kept by index as their 32 hash
// bits and their key (4 bytes a record without one); the key, where there
// is one, lets groups whose members need comparing most of the time be
// compared without reaching for the records.
template <class Key = noKey>
class grouper {
  static constexpr bool kKeyless = std::is_same_v<Key, noKey>;

 public:
  struct entry {
    uint64_t hashIdx;  // hash bits above, index below
    uint32_t index() const { return uint32_t(hashIdx); }
  };
  explicit grouper(std::pmr::memory_resource& mem = systemPages()) : hashes_(mem), keys_(mem) {}
  const Key& keyOf(const entry& e) const { return keys_[e.index()]; }
  // The key and the 32 hash bits of the entry of index i.
  const Key& keyAt(size_t i) const { return keys_[i]; }
  uint32_t hashAt(size_t i) const { return hashes_[i]; }

  void reserve(size_t n) {
    hashes_.reserve(n);
    if constexpr (!kKeyless) keys_.reserve(n);
  }
  // The entry of the next index, from 0 up.
  void add(uint64_t hash, [[maybe_unused]] const Key& key = {}) {
    hashes_.push_back(uint32_t(hash >> 32));
    if constexpr (!kKeyless) keys_.push_back(key);
  }

  // fn(const entry* members, size_t count) for every group of two or more
  // entries, in order of their 32-bit hash, members in ascending index
  // order; where hashes collide, the groups split off may have one member.
  // An entry whose hash no other entry has is alone in its group and never
  // visited. eq(const entry&, const entry&) tells whether two entries share
  // a key. After the last add; the entries stay as they are, so it may be
  // called again.
  template <class Eq, class Fn>
  void forEach(Eq eq, Fn fn) {
    sortSpace own(*hashes_.get_allocator().resource());
    forEach(eq, fn, own);
  }
  template <class Eq, class Fn>
  void forEach(Eq eq, Fn fn, sortSpace& space) {
    const auto [shared, n] = keepShared(space);
    const entry* v = sortByHash(shared, n, space);
    visitRuns(v, n, eq, fn);
  }

 private:
  // Up to this many entries are sorted whole with std::sort: the radix
  // sort's three passes over count tables of 2^11 entries (24 KB to clear
  // and sum) cost more than sorting that few, and so do the bit sets below.
  static constexpr size_t kSmall = 2048;
  // Bits of the bit sets per entry: an entry alone in its hash is kept by
  // chance about once in that many.
  static constexpr size_t kBitsPerEntry = 8;
  static constexpr unsigned kMinBits = 10;
  size_t size() const { return hashes_.size(); }
  entry entryAt(size_t i) const { return entry{uint64_t(hashes_[i]) << 32 | i}; }

  // The entries that may share their hash with another, in index order, and
  // how many: nearly every entry of a ledger is alone in its hash, and
  // sorting only the rest is most of the work saved. Two bit sets over some
  // of the hash bits, sized to stay in cache, tell; an entry alone may still
  // be kept when those bits collide.
  std::pair<entry*, size_t> keepShared(sortSpace& space) {
    const size_t n = size();
    if (n < kSmall) {
      entry* v = space.list<entry>(n);
      for (size_t i = 0; i < n; ++i) v[i] = entryAt(i);
      return {v, n};
    }
    unsigned bits = kMinBits;
    while ((size_t(1) << bits) < n * kBitsPerEntry && bits < 32) ++bits;
    const size_t words = (size_t(1) << bits) / 64;
    uint64_t* const seen = space.bits(2 * words);
    uint64_t* const twice = seen + words;
    const size_t mask = (size_t(1) << bits) - 1;
    for (size_t i = 0; i < n; ++i) {
      const size_t h = hashes_[i] & mask;
      const uint64_t bit = uint64_t(1) << (h & 63);
      twice[h >> 6] |= seen[h >> 6] & bit;
      seen[h >> 6] |= bit;
    }
    const auto shared = [&](size_t i) {
      const size_t h = hashes_[i] & mask;
      return (twice[h >> 6] >> (h & 63) & 1) != 0;
    };
    // Room for all, of which only the pages of those kept are touched.
    entry* v = space.list<entry>(n);
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i)
      if (shared(i)) v[kept++] = entryAt(i);
    return {v, kept};
  }

  // The n entries at v in order of their 32 hash bits, ties in index order;
  // a radix sort (11, 11 and 10 bits) for many. Returns where the sorted
  // entries are.
  static const entry* sortByHash(entry* v, size_t n, sortSpace& space) {
    if (n < kSmall) {
      std::sort(v, v + n, [](const entry& a, const entry& b) { return a.hashIdx < b.hashIdx; });
      return v;
    }
    return radixByHash<11>(v, space.get<entry>(n), n);
  }

  bigVector<uint32_t> hashes_;
  bigVector<Key> keys_;  // none without a key
};

}  // namespace qv::engine
