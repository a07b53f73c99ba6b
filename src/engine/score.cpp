#include <cmath>
#include <cstdlib>

#include "engine/engine.h"
#include "engine/score.h"
#include "norm/norm.h"

namespace qv::engine {

namespace {

// Records under different vendor keys are compared only when at least half
// the words of their canonical names are shared: below that they are
// different firms, and matching amounts and dates would pair unrelated bills.
constexpr double kMinVendorWordOverlap = 0.5;
// Invoice numbers shorter than this are too short for an edit to mean a typo:
// "12" and "13" are simply different bills.
constexpr int kMinEditLength = 4;
// Two edits are a typo only in a longer number; in a shorter one they leave
// too little of it alike.
constexpr int kMinEdit2Length = 6;

// A recurring series numbers its bills a few apart: up to a year of monthly
// bills, one of them perhaps skipped.
constexpr int64_t kMaxSeriesStep = 13;
// Days between two bills of a monthly series, and of a quarterly one,
// allowing for short months, weekends and late runs.
constexpr int64_t kMonthlyMinDays = 20, kMonthlyMaxDays = 45;
constexpr int64_t kQuarterlyMinDays = 80, kQuarterlyMaxDays = 100;

// The sales tax and VAT rates the ledgers use, and how far from the taxed
// amount the larger one may be: rounding per line and per total stays within
// it.
constexpr double kTaxRates[] = {0.05, 0.10, 0.15, 0.20};
constexpr double kTaxTolerance = 0.01;

// Date gaps in days for the date rules beyond the same day: one week, and a
// month and a half, so a bill entered again in the next month's run still
// counts.
constexpr int64_t kWeekDays = 7;
constexpr int64_t kHeldRunDays = 45;

template <rule R>
void fire(score& s) {
  static_assert(size_t(R) < kRuleCount, "every rule has a row");
  s.fired[size_t(R)] = true;
  s.points += RuleTable[size_t(R)].Points;
}

// Monthly or quarterly bills of one series: numbers a few apart, dated about
// a month or a quarter apart.
bool recurring(const invNumber& a, const invNumber& b, int64_t gap) {
  const invSeq qa = seqOf(a), qb = seqOf(b);
  if (!qa.found || !qb.found || qa.prefix() != qb.prefix()) return false;
  const int64_t sa = qa.num, sb = qb.num;
  const int64_t step = sa > sb ? sa - sb : sb - sa;
  if (step < 1 || step > kMaxSeriesStep) return false;
  return (gap >= kMonthlyMinDays && gap <= kMonthlyMaxDays) ||
         (gap >= kQuarterlyMinDays && gap <= kQuarterlyMaxDays);
}

// The larger amount is the smaller plus one of the tax rates, within the
// tolerance.
bool taxRelated(int64_t x, int64_t y) {
  const double lo = double(std::min(x, y)), hi = double(std::max(x, y));
  for (double rate : kTaxRates) {
    const double h = (1 + rate) * lo;
    if (kTaxTolerance * h >= std::fabs(hi - h)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> score::codes() const {
  std::vector<std::string> out;
  out.reserve(fired.count());
  for (size_t i = 0; i < kRuleCount; ++i) {
    if (fired[i]) out.emplace_back(RuleTable[i].Code);
  }
  return out;
}

score scorePair(const rec& a, const rec& b) {
  score s;
  if (a.vendorKey() != b.vendorKey() &&
      norm::TokenJaccard(a.vendor->canon, b.vendor->canon) < kMinVendorWordOverlap)
    return s;

  const invNumber &x = a.inv, &y = b.inv;
  const bool sameInv = x == y;
  if (sameInv) {
    fire<rule::INV_EXACT>(s);
  } else if (x.len >= kMinEditLength && y.len >= kMinEditLength) {
    const int d = norm::Levenshtein(x.text().view(), y.text().view());
    if (d == 1)
      fire<rule::INV_EDIT1>(s);
    else if (d == 2 && x.len >= kMinEdit2Length)
      fire<rule::INV_EDIT2>(s);
  }

  const int64_t gap = a.days > b.days ? int64_t(a.days) - b.days : int64_t(b.days) - a.days;
  if (!sameInv && a.amount == b.amount && recurring(x, y, gap)) fire<rule::RECURRING_GUARD>(s);

  if (a.amount == b.amount)
    fire<rule::AMT_EXACT>(s);
  else if (taxRelated(a.amount, b.amount))
    fire<rule::AMT_TAX_RELATION>(s);

  if (gap == 0)
    fire<rule::DATE_SAME_DAY>(s);
  else if (gap <= kWeekDays)
    fire<rule::DATE_WITHIN_WEEK>(s);
  else if (gap <= kHeldRunDays)
    fire<rule::DATE_WITHIN_45D>(s);

  if (a.vendor != b.vendor && a.vendorKey() == b.vendorKey()) fire<rule::VENDOR_NAME_VARIANT>(s);
  return s;
}

}  // namespace qv::engine
