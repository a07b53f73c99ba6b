#include "engine/register.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::engine {
namespace {

invNumber longNumber(const std::string& text) {
  return invNumber::ofText(text.data(), uint32_t(text.size()));
}

// Each key keeps the largest of its invoices' amounts, and only one above
// zero counts; a key the register lacks, or none at all, has nothing.
TEST(InvoiceRegister, KeepsTheLargestAmountAboveZeroPerKey) {
  const std::string longA = "INV-2024-000000001", longB = "INV-2024-000000002";
  const struct {
    const char* name;
    registerKey key;
    std::vector<int64_t> amounts;
    int64_t best;
  } cases[] = {
      {"packed", registerKeyFor(3, invNumber::ofCode(12345, 5)), {500, 900, 700}, 900},
      {"vendor key too large to pack", registerKeyFor(5000, invNumber::ofCode(12345, 5)), {1}, 1},
      {"number too long to pack", registerKeyFor(3, longNumber(longA)), {250, 100}, 250},
      {"another long number", registerKeyFor(3, longNumber(longB)), {40}, 40},
      {"nothing above zero", registerKeyFor(4, invNumber::ofCode(7, 1)), {0, -300}, 0},
  };
  std::pmr::memory_resource& mem = systemPages();
  invoiceRegister reg(0, mem);
  for (const auto& c : cases)
    for (int64_t a : c.amounts) reg.add(c.key, a);
  reg.flush();
  for (const auto& c : cases) EXPECT_EQ(reg.best(c.key), c.best) << c.name;
  EXPECT_EQ(reg.size(), std::size(cases));
  EXPECT_EQ(reg.best(registerKeyFor(3, invNumber::ofCode(12346, 5))), 0);
  EXPECT_EQ(reg.best(registerKey{kNoKey, 0, {}}), 0);
  EXPECT_EQ(invoiceRegister(0, mem).best(cases[0].key), 0);
}

// Keys that do not pack are told apart by their real keys, even where their
// hashes are the same; packed keys never meet them.
TEST(InvoiceRegister, TellsUnpackedKeysApartByTheirRealKeys) {
  const std::string a = "AAAAAAAAAAAAAAAA", b = "BBBBBBBBBBBBBBBB";
  const registerKey ka{kUnpacked | 77, 77, {9, longNumber(a)}};
  const registerKey kb{kUnpacked | 77, 77, {9, longNumber(b)}};
  const registerKey packed{77, 77, {}};
  invoiceRegister reg(0, systemPages());
  reg.add(ka, 10);
  reg.add(kb, 20);
  reg.add(packed, 30);
  reg.flush();
  EXPECT_EQ(reg.best(ka), 10);
  EXPECT_EQ(reg.best(kb), 20);
  EXPECT_EQ(reg.best(packed), 30);
}

// Far more keys than expected, through the queue and across growth: each
// key is found with its amount.
TEST(InvoiceRegister, GrowsPastWhatWasExpected) {
  constexpr uint32_t kKeys = 50000;
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < kKeys / 10; ++i) texts.push_back("LONG-NUMBER-" + std::to_string(i));
  const auto keyOf = [&](uint32_t i) {
    return i % 10 == 0 ? registerKeyFor(i % 3000, longNumber(texts[i / 10]))
                       : registerKeyFor(i % 3000, invNumber::ofCode(i, 8));
  };
  memoryScope scope;
  invoiceRegister reg(100, scope);
  for (uint32_t i = 0; i < kKeys; ++i) reg.add(keyOf(i), int64_t(i) + 1);
  reg.flush();
  ASSERT_EQ(reg.size(), kKeys);
  for (uint32_t i = 0; i < kKeys; ++i) ASSERT_EQ(reg.best(keyOf(i)), int64_t(i) + 1) << i;
}

}  // namespace
}  // namespace qv::engine
