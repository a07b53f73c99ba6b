// Scores an audit's findings against the ground truth of a synthetic corpus
// by unordered pairs of record IDs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "model/model.h"
#include "vendorcheck/vendorcheck.h"

namespace qv::eval {

struct Report {
  std::string Kind;
  int64_t Expected = 0, Predicted = 0, TP = 0;
  double Precision = 0, Recall = 0;
  // Class name → (truth pairs found, truth pairs listed by that class).
  std::map<std::string, std::pair<int64_t, int64_t>> PerClass;

  // The summary line and one line per class, classes in byte order.
  std::string String() const;
};

// Evaluates findings against the truth groups' payments when kind is
// "payments", otherwise against their invoices.
Report Evaluate(const std::string& kind, const model::Truth& truth,
                const model::Findings& findings);

// Vendor master findings against planted vendor cases, per rule. A finding is
// right when a truth group of its rule names exactly its vendor records and
// payments.
struct RuleScore {
  int64_t Expected = 0, Predicted = 0, TP = 0;
  double Precision() const { return Predicted ? double(TP) / double(Predicted) : 0; }
  double Recall() const { return Expected ? double(TP) / double(Expected) : 0; }
};
struct VendorReport {
  std::map<std::string, RuleScore> PerRule;  // every rule, planted or found
  // One line per rule, rules in byte order.
  std::string String() const;
};
VendorReport EvaluateVendors(const model::Truth& truth,
                             const std::vector<vendorcheck::Finding>& findings);

}  // namespace qv::eval
