#include "engine/containers.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "util/check.h"

namespace qv::engine {
namespace {

TEST(Grouper, SplitsHashCollisionsAndKeepsOrder) {
  for (uint32_t n : {9u, 10000u}) {  // the small path sorts, the large one uses the radix sort
    grouper<> g;
    // Every third entry shares a key; all keys collide in pairs of hashes.
    for (uint32_t i = 0; i < n; ++i) g.add(mix64((i % 3) / 2) << 32);
    std::vector<std::vector<uint32_t>> groups;
    g.forEach([](const auto& x, const auto& y) { return x.index() % 3 == y.index() % 3; },
              [&](const auto* m, size_t cnt) {
                groups.emplace_back();
                for (size_t k = 0; k < cnt; ++k) groups.back().push_back(m[k].index());
              });
    ASSERT_EQ(groups.size(), 3u) << n;
    for (const auto& grp : groups) {
      EXPECT_TRUE(std::is_sorted(grp.begin(), grp.end()));
      for (uint32_t m : grp) EXPECT_EQ(m % 3, grp[0] % 3);
      EXPECT_GE(grp.size(), n / 3);
    }
  }
}

// Entries alone in their hash are never visited; the groups come in hash
// order whatever share of the entries they hold.
TEST(Grouper, VisitsOnlySharedKeysInHashOrder) {
  for (uint32_t n : {1000u, 100000u}) {
    grouper<> g;
    const auto keyOf = [](uint32_t i) -> uint64_t { return i % 100 == 0 ? i / 200 : 1000000 + i; };
    for (uint32_t i = 0; i < n; ++i) g.add(mix64(keyOf(i)));
    std::vector<std::pair<uint64_t, std::vector<uint32_t>>> seen;
    g.forEach([&](const auto& x, const auto& y) { return keyOf(x.index()) == keyOf(y.index()); },
              [&](const auto* m, size_t cnt) {
                auto& grp =
                    seen.emplace_back(mix64(keyOf(m[0].index())) >> 32, std::vector<uint32_t>{});
                for (size_t k = 0; k < cnt; ++k) grp.second.push_back(m[k].index());
              });
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // Lone keys show up only split off a 32-bit hash they share by chance.
    std::erase_if(seen, [](const auto& grp) { return grp.second.size() == 1; });
    ASSERT_EQ(seen.size(), n / 200) << n;
    for (const auto& [hash, grp] : seen)
      EXPECT_EQ(grp, (std::vector<uint32_t>{grp[0], grp[0] + 100})) << n;
  }
}

// Tables grow from the heap into mapped large pages and shrink back, keeping
// their contents; several live at once without overlapping.
// Whether the n bytes at p are still mapped: msync refuses unmapped memory
// where touching it would end the test.
bool mapped(const void* p, size_t n) {
  const uintptr_t page = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(4095);
  return ::msync(reinterpret_cast<void*>(page), n + (reinterpret_cast<uintptr_t>(p) - page),
                 MS_ASYNC) == 0;
}

// A table goes back to the scope that gave it, whatever thread frees it and
// whatever other scope lives then, exactly as long as it was: its neighbours
// stay, and the scope hands the room out again. Another scope's own blocks
// end with it.
TEST(MemoryScope, TablesReturnToTheScopeThatGaveThem) {
  constexpr size_t kBlock = kBigBlock + 12345;  // not a whole number of large pages
  memoryScope outer;
  auto first = std::make_unique<bigVector<char>>(kBlock, 0, outer);
  bigVector<char> next(kBlock, 7, outer);  // packed right after it
  const char* const firstAt = first->data();
  {
    memoryScope other;
    bigVector<char> own(kBlock, 1, other);
    // Swapped and moved, each table keeps its scope.
    bigVector<char> swapped(other);
    swapped.swap(*first);
    own = std::move(swapped);
    std::thread([&] { own = bigVector<char>(other); }).join();
    ASSERT_TRUE(mapped(next.data(), kBlock));
    EXPECT_TRUE(std::all_of(next.begin(), next.end(), [](char c) { return c == 7; }));
    bigVector<char> again(kBlock, 2, other);  // the other scope's own room, served again
    EXPECT_FALSE(outer.owns(again.data()));
  }
  EXPECT_TRUE(mapped(next.data(), kBlock));
  const bigVector<char> reused(kBlock, 3, outer);
  EXPECT_EQ(reused.data(), firstAt);
}

#ifdef QV_DCHECK_ON
// A block freed to a scope that did not give it is a fault found at once.
TEST(MemoryScopeDeathTest, RefusesABlockItDidNotGive) {
  memoryScope a, b;
  void* const p = a.allocate(kBigBlock);
  EXPECT_DEATH(b.deallocate(p, kBigBlock), "check failed");
  a.deallocate(p, kBigBlock);
}
#endif

TEST(BigVector, GrowsAcrossTheLargeBlockSizeKeepingContents) {
  std::vector<bigVector<uint64_t>> tables(3);
  const size_t n = 3 * kBigBlock / sizeof(uint64_t) + 123;
  for (size_t i = 0; i < n; ++i)
    for (size_t t = 0; t < tables.size(); ++t) tables[t].push_back(i * 3 + t);
  for (size_t t = 0; t < tables.size(); ++t) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(tables[t].data()) % (size_t(2) << 20), 0u) << t;
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(tables[t][i], i * 3 + t) << t;
  }
  tables[1].resize(10);
  tables[1].shrink_to_fit();
  EXPECT_EQ(tables[1].back(), 9u * 3 + 1);
  EXPECT_EQ(tables[2][n - 1], (n - 1) * 3 + 2);
}

}  // namespace
}  // namespace qv::engine
