#include <cmath>
#include <cstdlib>

#include "engine/engine.h"
#include "engine/score.h"
#include "norm/norm.h"

namespace qv::engine {

const std::array<RuleInfo, 11> RuleTable = {{
    {"INV_EXACT", 55},
    {"INV_EDIT1", 38},
    {"INV_EDIT2", 22},
    {"RECURRING_GUARD", -60},
    {"AMT_EXACT", 30},
    {"AMT_TAX_RELATION", 25},
    {"DATE_SAME_DAY", 10},
    {"DATE_WITHIN_WEEK", 6},
    {"DATE_WITHIN_45D", 3},
    {"VENDOR_NAME_VARIANT", 5},
    {"GROUP_OVERPAID_VS_REGISTER", 80},
}};

std::vector<std::string> score::codes() const {
  std::vector<std::string> out;
  out.reserve(size_t(n));
  for (int i = 0; i < n; ++i) out.emplace_back(RuleTable[size_t(rules[i])].Code);
  return out;
}

namespace {

void fire(score& s, rule r) {
  s.rules[s.n++] = r;
  s.points += RuleTable[size_t(r)].Points;
}

// Monthly or quarterly bills of one series: numbers a few apart, dated about
// a month or a quarter apart.
bool recurring(const invNumber& a, const invNumber& b, int64_t gap) {
  const invSeq qa = seqOf(a), qb = seqOf(b);
  if (!qa.found || !qb.found || qa.prefix() != qb.prefix()) return false;
  const int64_t sa = qa.num, sb = qb.num;
  const int64_t step = sa > sb ? sa - sb : sb - sa;
  if (step < 1 || step > 13) return false;
  return (gap >= 20 && gap <= 45) || (gap >= 80 && gap <= 100);
}

// The larger amount is the smaller plus 5, 10, 15 or 20 percent tax, within 1%.
bool taxRelated(int64_t x, int64_t y) {
  const double lo = double(std::min(x, y)), hi = double(std::max(x, y));
  for (double rate : {0.05, 0.10, 0.15, 0.20}) {
    const double h = (1 + rate) * lo;
    if (0.01 * h >= std::fabs(hi - h)) return true;
  }
  return false;
}

}  // namespace

score scorePair(const rec& a, const rec& b) {
  score s;
  if (a.vendorKey() != b.vendorKey() && norm::TokenJaccard(a.vendor->canon, b.vendor->canon) < 0.5)
    return s;

  const invNumber &x = a.inv, &y = b.inv;
  const bool sameInv = x == y;
  if (sameInv) {
    fire(s, rule::INV_EXACT);
  } else if (x.len >= 4 && y.len >= 4) {
    const int d = norm::Levenshtein(x.text().view(), y.text().view());
    if (d == 1)
      fire(s, rule::INV_EDIT1);
    else if (d == 2 && x.len >= 6)
      fire(s, rule::INV_EDIT2);
  }

  const int64_t gap = a.days > b.days ? int64_t(a.days) - b.days : int64_t(b.days) - a.days;
  if (!sameInv && a.amount == b.amount && recurring(x, y, gap)) fire(s, rule::RECURRING_GUARD);

  if (a.amount == b.amount)
    fire(s, rule::AMT_EXACT);
  else if (taxRelated(a.amount, b.amount))
    fire(s, rule::AMT_TAX_RELATION);

  if (gap == 0)
    fire(s, rule::DATE_SAME_DAY);
  else if (gap <= 7)
    fire(s, rule::DATE_WITHIN_WEEK);
  else if (gap <= 45)
    fire(s, rule::DATE_WITHIN_45D);

  if (a.vendor != b.vendor && a.vendorKey() == b.vendorKey()) fire(s, rule::VENDOR_NAME_VARIANT);
  return s;
}

}  // namespace qv::engine
