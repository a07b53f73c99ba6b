// Scoring of one pair of records by the fixed rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/rec.h"

namespace qv::engine {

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

// A pair's score and the rules that fired, in firing order (at most one rule
// each for invoice number, guard, amount, date and vendor text).
struct score {
  int points = 0;
  rule rules[5]{};
  int n = 0;
  std::vector<std::string> codes() const;
};

// Compares a (the record earlier in the audited list) with b; both made by
// one builder.
score scorePair(const rec& a, const rec& b);

}  // namespace qv::engine
