// Scoring of one pair of records by the fixed rules.
#pragma once

#include <string>
#include <vector>

#include "engine/rec.h"
#include "engine/rules.h"

namespace qv::engine {

// A pair's score and the rules that fired.
struct score {
  int points = 0;
  ruleSet fired;
  // The codes of the fired rules in firing (table) order.
  std::vector<std::string> codes() const;
};

// Compares a (the record earlier in the audited list) with b; both made by
// one builder.
score scorePair(const rec& a, const rec& b);

}  // namespace qv::engine
