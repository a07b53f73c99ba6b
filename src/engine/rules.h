// The rules that score a pair of records: one row each, the only place a
// rule's code, points, category and sentence are written. The browser's and
// the reports' rule texts are made from this table when the code is built.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv::engine {

// A rule, named as its code; its value is its row in RuleTable.
enum class rule : uint8_t {
  INV_EXACT,
  INV_EDIT1,
  INV_EDIT2,
  RECURRING_GUARD,
  AMT_EXACT,
  AMT_TAX_RELATION,
  DATE_SAME_DAY,
  DATE_WITHIN_WEEK,
  DATE_WITHIN_45D,
  VENDOR_NAME_VARIANT,
  GROUP_OVERPAID_VS_REGISTER,
};

// What a rule compares. A pair fires at most one rule of each category; the
// categories are listed in the order a reader meets them, the guard (which
// only lowers a score) last.
enum class Category : uint8_t { InvoiceNumber, Amount, Date, VendorName, Register, Guard };

struct RuleInfo {
  rule Rule;
  std::string_view Code;
  int Points;
  Category Cat;
  std::string_view Sentence;  // what the workbench and the reports say it means
};

// In the order rules fire, which is the order of a pair's codes.
// GROUP_OVERPAID_VS_REGISTER is the fixed score of an overpaid group's pairs.
inline constexpr std::array RuleTable = std::to_array<RuleInfo>({
    {rule::INV_EXACT, "INV_EXACT", 55, Category::InvoiceNumber,
     "Same invoice number (after normalisation)"},
    {rule::INV_EDIT1, "INV_EDIT1", 38, Category::InvoiceNumber,
     "Invoice numbers differ by a single character — a likely typo"},
    {rule::INV_EDIT2, "INV_EDIT2", 22, Category::InvoiceNumber,
     "Invoice numbers differ by two characters"},
    {rule::RECURRING_GUARD, "RECURRING_GUARD", -60, Category::Guard,
     "Looks like a recurring billing series (score reduced)"},
    {rule::AMT_EXACT, "AMT_EXACT", 30, Category::Amount, "Amounts are identical"},
    {rule::AMT_TAX_RELATION, "AMT_TAX_RELATION", 25, Category::Amount,
     "Amounts differ by exactly a tax rate — one is gross, the other net of tax"},
    {rule::DATE_SAME_DAY, "DATE_SAME_DAY", 10, Category::Date, "Same date"},
    {rule::DATE_WITHIN_WEEK, "DATE_WITHIN_WEEK", 6, Category::Date,
     "Dates fall within the same week"},
    {rule::DATE_WITHIN_45D, "DATE_WITHIN_45D", 3, Category::Date, "Dates fall within 45 days"},
    {rule::VENDOR_NAME_VARIANT, "VENDOR_NAME_VARIANT", 5, Category::VendorName,
     "Vendor name is written differently (e.g. Ltd vs Limited)"},
    {rule::GROUP_OVERPAID_VS_REGISTER, "GROUP_OVERPAID_VS_REGISTER", 80, Category::Register,
     "Total paid against this invoice exceeds the invoiced amount"},
});

inline constexpr size_t kRuleCount = RuleTable.size();

namespace detail {
constexpr bool rowsWellFormed() {
  for (size_t i = 0; i < kRuleCount; ++i) {
    const RuleInfo& r = RuleTable[i];
    if (size_t(r.Rule) != i || r.Code.empty() || r.Sentence.empty() || r.Points == 0) return false;
    for (size_t j = 0; j < i; ++j)
      if (RuleTable[j].Code == r.Code) return false;
  }
  return true;
}
}  // namespace detail

static_assert(detail::rowsWellFormed(),
              "each row sits at its rule's place, with a code of its own, points and a sentence");
static_assert(size_t(RuleTable.back().Rule) + 1 == kRuleCount, "every rule has a row");

// The rules one pair fired, by rule.
using ruleSet = std::bitset<kRuleCount>;

// Every rule in the order a reader meets it: by category, in table order
// within one. The workbench and the reports list rule sentences so.
constexpr std::array<rule, kRuleCount> readingOrder() {
  std::array<rule, kRuleCount> out{};
  size_t n = 0;
  for (unsigned c = 0; c <= UINT8_MAX; ++c) {
    for (const RuleInfo& r : RuleTable)
      if (r.Cat == Category(c)) out[n++] = r.Rule;
  }
  return out;
}

}  // namespace qv::engine
