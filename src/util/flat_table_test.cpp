/*
 * Drives FlatTable the way its callers must: grow when full() says so, find the slot, then place
 * the entry if that slot is free. put() bundles these steps, and the first test repeats its checks
 * under three hashes, from total collision to an even spread. countingResource adds up the bytes
 * requested, which shows that the slots come from the resource given.
 */
#include "util/flat_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory_resource>
#include <vector>

namespace qv::util {
namespace {

// Reserved as the free mark, so no test may use it as a key.
constexpr uint32_t kFree = ~uint32_t(0);
struct entry {
  uint32_t key, value;
};
struct isFree {
  bool operator()(const entry& e) const { return e.key == kFree; }
};
using table = FlatTable<entry, isFree, std::pmr::polymorphic_allocator<entry>>;

// Counts what is taken from it, so that a test sees the slots come from it.
class countingResource : public std::pmr::memory_resource {
 public:
  size_t taken = 0;

 private:
  void* do_allocate(size_t n, size_t align) override {
    // Freed bytes are not subtracted, so this is the total over all growths.
    taken += n;
    return std::pmr::new_delete_resource()->allocate(n, align);
  }
  void do_deallocate(void* p, size_t n, size_t align) override {
    std::pmr::new_delete_resource()->deallocate(p, n, align);
  }
  bool do_is_equal(const memory_resource& o) const noexcept override { return this == &o; }
};

// Puts key under value unless it is there; the value it ends with.
uint32_t put(table& t, uint32_t key, uint32_t value, uint64_t (*hash)(uint32_t)) {
  // Growing moves the slots, so it must come before find(), whose index would otherwise be stale.
  if (t.full()) t.grow([&](const entry& e) { return hash(e.key); });
  const size_t i = t.find(hash(key), [&](const entry& e) { return e.key == key; });
  if (t.isFree(i)) t.place(i, entry{key, value});
  return t[i].value;
}

uint64_t same(uint32_t) { return 7; }  // every key in one chain
// The multiplier is odd, so keys that differ in the low bits the mask keeps land in different
// slots.
uint64_t spread(uint32_t k) { return k * 0x9e3779b97f4a7c15ULL; }
uint64_t last(uint32_t) { return ~uint64_t(0); }  // the chain wraps at the end

TEST(FlatTable, FindsEveryKeyThroughGrowthAndCollisions) {
  for (auto* hash : {same, spread, last}) {
    countingResource mem;
    table t(4, 8, entry{kFree, 0}, &mem);
    EXPECT_EQ(t.slots(), 8u);
    constexpr uint32_t kKeys = 300;
    for (uint32_t k = 0; k < kKeys; ++k) EXPECT_EQ(put(t, k, k + 1, hash), k + 1);
    // Offering 0 must return the old value, which shows that the key was found and not placed
    // again.
    for (uint32_t k = 0; k < kKeys; ++k) EXPECT_EQ(put(t, k, 0, hash), k + 1) << k;
    EXPECT_EQ(t.used(), kKeys);
    // Doubling from 8, the 257th key turns 512 slots into 1024, which then hold all 300.
    EXPECT_LE(t.used() * 2, t.slots());
    // Under same and last, this probe passes all 300 used slots before it meets a free one.
    const size_t missing = t.find(hash(kKeys), [&](const entry& e) { return e.key == kKeys; });
    EXPECT_TRUE(t.isFree(missing));
    std::vector<bool> seen(kKeys);
    t.forEach([&](const entry& e) { seen[e.key] = true; });
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kKeys);
    EXPECT_GE(mem.taken, t.slots() * sizeof(entry));
  }
}

TEST(FlatTable, StartsEmptyUntilGrown) {
  countingResource mem;
  table t(entry{kFree, 0}, &mem);
  EXPECT_EQ(mem.taken, 0u);
  // With no slots, (0 + 1) * 2 > 0 holds, so put() would grow before find() computes its mask.
  EXPECT_TRUE(t.full());
  t.grow([](const entry& e) { return spread(e.key); }, 1024);
  EXPECT_EQ(t.slots(), 1024u);
  EXPECT_EQ(put(t, 5, 6, spread), 6u);
}

}  // namespace
}  // namespace qv::util
