#include "engine/group.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "engine/block.h"
#include "engine/rec.h"

namespace qv::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using pairs = std::set<std::pair<uint32_t, uint32_t>>;

pairs asSet(const std::vector<std::pair<uint32_t, uint32_t>>& v) {
  pairs s(v.begin(), v.end());
  EXPECT_EQ(s.size(), v.size()) << "a pair came out twice";
  return s;
}

struct fixture {
  recBuilder b;
  std::vector<rec> recs;
  void add(const std::string& vendor, const std::string& inv, int64_t amount,
           const std::string& date = "2024-01-01") {
    recs.push_back(b.make(vendor, inv, date, amount));
  }
};

// A letters-only invoice number: no trailing digits, so no prefix key.
std::string letters(int i) {
  std::string s = "N";
  for (int k = 0; k < 3; ++k, i /= 26) s += char('A' + i % 26);
  return s;
}

TEST(RecBuilder, VendorKeysFollowTheTexts) {
  recBuilder b;
  const std::string longName(60, 'x');
  const std::string longOther = longName.substr(0, 59) + "y";
  const auto acme = b.vendorKeys("Acme Ltd");
  EXPECT_EQ(b.vendorKeys("Acme Ltd"), acme);
  const auto acme2 = b.vendorKeys("ACME");
  EXPECT_NE(acme2.first, acme.first);    // other text
  EXPECT_EQ(acme2.second, acme.second);  // same canonical name
  const auto l1 = b.vendorKeys(longName), l2 = b.vendorKeys(longOther);
  EXPECT_NE(l1.first, l2.first);
  EXPECT_NE(l1.second, l2.second);
  EXPECT_EQ(b.vendorKeys(std::string(longName)), l1);
  // Enough texts to grow the index several times.
  for (int i = 0; i < 300; ++i) b.vendorKeys("Vendor " + std::to_string(i) + " " + longName);
  EXPECT_EQ(b.vendorKeys("Acme Ltd"), acme);
  EXPECT_EQ(b.vendorKeys(longOther), l2);
  EXPECT_EQ(b.vendorKeys("Vendor 7 " + longName), b.vendorKeys("Vendor 7 " + longName));
  EXPECT_NE(b.vendorKeys("Vendor 7 " + longName).first, b.vendorKeys("Vendor 8 " + longName).first);
}

TEST(Candidates, EmptyList) {
  const std::vector<rec> none;
  EXPECT_THAT(candidates(none), IsEmpty());
  EXPECT_THAT(seriesKeys(none), IsEmpty());
  uf u;
  EXPECT_THAT(groupsFrom(u, [](uint32_t) { return std::string_view(); }), IsEmpty());
}

TEST(Candidates, SharedKeysGiveOnePair) {
  fixture f;
  f.add("Acme Ltd", "INV-1", 500);  // 0
  f.add("ACME", "inv 001", 500);    // 1: same vendor, number and amount as 0
  f.add("Bolt", "INV-1", 500);      // 2: number and amount
  f.add("Acme", "INV-9", 777);      // 3
  f.add("Acme", "INV-7", 777);      // 4: vendor, prefix and amount with 3
  f.add("Zed", "Q-1", 1);           // 5: shares nothing
  EXPECT_EQ(asSet(candidates(f.recs)), (pairs{{0, 1}, {0, 2}, {1, 2}, {3, 4}}));
}

TEST(Candidates, BucketCap) {
  for (int members : {400, 401}) {
    fixture f;
    for (int i = 0; i < members; ++i) f.add("Acme", letters(i), 5000);
    const auto got = candidates(f.recs);
    EXPECT_EQ(got.size(), members == 400 ? 400u * 399 / 2 : 0u) << members;
  }
  // Two members of the oversized bucket that also share a prefix key are
  // still paired through that one.
  fixture f;
  for (int i = 0; i < 399; ++i) f.add("Acme", letters(i), 5000);
  f.add("Acme", "SER-7", 5000);
  f.add("Acme", "SER-9", 5000);
  EXPECT_EQ(asSet(candidates(f.recs)), (pairs{{399, 400}}));
}

TEST(SeriesKeys, ThreeMakeASeriesTwoDoNot) {
  fixture f;
  f.add("Host", "HOST-101", 900);
  f.add("Host Ltd", "HOST-102", 900);
  f.add("HOST", "HOST-103", 900);
  f.add("Host", "HOST-104", 901);  // other amount
  f.add("Other", "OT-1", 50);
  f.add("Other", "OT-2", 50);
  // A number without final digits uses all of it as the series prefix, so it
  // joins numbers of that prefix.
  f.add("Pref", "ABC", 10);
  f.add("Pref", "ABC7", 10);
  f.add("Pref", "ABC8", 10);
  const auto s = seriesKeys(f.recs);
  ASSERT_EQ(s.size(), 9u);
  EXPECT_GE(s[0], 0);
  EXPECT_EQ(s[1], s[0]);
  EXPECT_EQ(s[2], s[0]);
  EXPECT_EQ(s[3], -1);
  EXPECT_EQ(s[4], -1);
  EXPECT_EQ(s[5], -1);
  EXPECT_GE(s[6], 0);
  EXPECT_NE(s[6], s[0]);
  EXPECT_EQ(s[7], s[6]);
  EXPECT_EQ(s[8], s[6]);
}

// The register gives each payment's key its state, on one thread or in
// parts run side by side, sized for it or grown as invoices come; keys that do
// not pack (past 2048 vendors, long numbers) included.
TEST(Register, KeyStatesWhateverItsSizeAndThreads) {
  const auto vendor = [](int v) { return "Vendor " + std::to_string(v) + " Trading"; };
  fixture f;
  std::vector<std::tuple<std::string, std::string, int64_t>> invoices;
  for (int v = 0; v < 2600; ++v) {
    const std::string no =
        v % 5 == 0 ? "LONG-0000000000" + std::to_string(v) : "INV-" + std::to_string(v);
    invoices.emplace_back(vendor(v), no, 10000);
    if (v % 7 == 0)
      invoices.emplace_back(vendor(v), no, v % 2 == 0 ? 20000 : 0);  // a larger or a void one
    f.add(vendor(v), no, 10000);
    if (v % 3 == 0)
      f.add(vendor(v), no, 10000);  // paid twice: overpaid unless the register says 20000
  }
  f.add("Nobody Known", "X-1", 500);  // not in the register
  const std::vector<rec>& recs = f.recs;
  const auto blocksOf = [&](size_t expectedRegister, bool parts) {
    blocker bl(recs.size(), expectedRegister, true);
    for (const rec& r : recs) bl.add(r);
    for (const auto& [v, no, amount] : invoices) bl.addInvoice(f.b, v, no, amount);
    const bigVector<rec> table(recs.begin(), recs.end());
    blocks out;
    if (parts) {
      bl.registerDone();
      taskGraph g;
      bl.addTasks(g, table, g.add([] {}));
      g.run(3);
      out = bl.collect();
    } else {
      out = bl.run(recs, 1);
    }
    return std::make_tuple(std::vector(out.pairs.begin(), out.pairs.end()),
                           std::vector(out.keyOf.begin(), out.keyOf.end()),
                           std::vector(out.keyState.begin(), out.keyState.end()));
  };
  const auto want = blocksOf(invoices.size(), false);
  EXPECT_EQ(blocksOf(0, false), want);
  EXPECT_EQ(blocksOf(invoices.size(), true), want);
  EXPECT_EQ(blocksOf(10, true), want);
  const auto& [pairs, keyOf, keyState] = want;
  constexpr uint8_t registered = blocks::kRegistered,
                    overpaid = blocks::kRegistered | blocks::kOverpaid;
  uint32_t i = 0;
  for (int v = 0; v < 2600; ++v, ++i) {
    if (v % 3 != 0) {
      ASSERT_EQ(keyState[keyOf[i]], registered) << v;
      continue;
    }
    // Paid twice: over the register unless it says 20000.
    ASSERT_EQ(keyOf[i + 1], i) << v;
    ASSERT_EQ(keyState[i], v % 14 == 0 ? registered : overpaid) << v;
    ++i;
  }
  EXPECT_EQ(keyState[keyOf[i]], 0) << "unknown to the register";
  EXPECT_EQ(pairs.size(), 867u);
}

TEST(UnionFind, HalvesPathsAndPutsFirstRootUnderSecond) {
  uf u;
  u.unite(7, 9);
  EXPECT_EQ(u.parentOf(7), 9u);
  EXPECT_EQ(u.parentOf(9), 9u);
  EXPECT_EQ(u.parentOf(5), 5u);  // never joined
  uf c;
  for (uint32_t x = 4; x > 0; --x) c.unite(x, x - 1);  // a chain 4 → 3 → 2 → 1 → 0
  EXPECT_EQ(c.find(4), 0u);
  const uint32_t halved[] = {0, 0, 0, 2, 2};
  for (uint32_t x = 0; x < 5; ++x) EXPECT_EQ(c.parentOf(x), halved[x]) << x;
  // Enough joins to grow the table several times, across two large groups.
  uf g;
  for (uint32_t x = 2; x < 5000; ++x) g.unite(x, x % 2);
  for (uint32_t x = 2; x < 5000; ++x) ASSERT_EQ(g.find(x), x % 2);
}

TEST(GroupsFrom, SortedGroupsOfTwoOrMore) {
  const std::string_view ids[] = {"P000005", "P000003", "P000001", "P000004", "P000002", "P000009"};
  uf u;
  u.unite(0, 1);  // P000005, P000003
  u.unite(2, 3);  // P000001, P000004
  u.unite(4, 3);  // P000002 joins them
  EXPECT_THAT(
      groupsFrom(u, [&](uint32_t i) { return ids[i]; }),
      ElementsAre(ElementsAre("P000001", "P000002", "P000004"), ElementsAre("P000003", "P000005")));
}

}  // namespace
}  // namespace qv::engine
