/*
 * Measures how well findings match known answers, for duplicate pairs and for vendor cases. Both
 * evaluations reduce each item to a text key that ignores order, put the known keys in a hash
 * container and look the found ones up there. The String methods then print the counts with
 * precision and recall.
 */
#include "eval/eval.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "util/text.h"

namespace qv::eval {

namespace {

// Order-free key of two IDs: the smaller, "|", the larger.
std::string pk(const std::string& a, const std::string& b) {
  // Both orders must give one key, or a pair reported as B, A would miss the truth pair A, B.
  return a < b ? a + "|" + b : b + "|" + a;
}

// Calls fn once for each two positions: three IDs give three pairs, and fewer than two give none.
template <class Fn>
void pairsOf(const std::vector<std::string>& ids, Fn fn) {
  for (size_t i = 0; i < ids.size(); ++i)
    for (size_t j = i + 1; j < ids.size(); ++j) fn(pk(ids[i], ids[j]));
}

}  // namespace

Report Evaluate(const std::string& kind, const model::Truth& truth,
                const model::Findings& findings) {
  Report r;
  r.Kind = kind;
  // Truth pair → class of the last group that listed it.
  std::unordered_map<std::string, const std::string*> truthSet;
  if (truth.Groups) {
    for (const model::TruthGroup& g : *truth.Groups) {
      const auto& ids = kind == "payments" ? g.Payments : g.Invoices;
      pairsOf(ids, [&](std::string key) {
        // A pair listed by groups of two classes counts as expected in both, but is a single entry
        // in truthSet, so only the later class is credited when it is found.
        truthSet[std::move(key)] = &g.Class;
        ++r.PerClass[g.Class].second;
      });
    }
  }
  // As a set, it counts a pair once even when it is reported both alone and inside a group.
  std::unordered_set<std::string> predicted;
  for (const model::FindingPair& p : findings.Pairs) predicted.insert(pk(p.A, p.B));
  for (const auto& g : findings.Groups)
    pairsOf(g, [&](std::string key) { predicted.insert(std::move(key)); });

  for (const std::string& key : predicted) {
    auto it = truthSet.find(key);
    if (it == truthSet.end()) continue;
    ++r.TP;
    ++r.PerClass[*it->second].first;
  }
  r.Expected = int64_t(truthSet.size());
  r.Predicted = int64_t(predicted.size());
  // With nothing predicted the ratio is set to 0 rather than dividing by zero.
  r.Precision = r.Predicted ? double(r.TP) / double(r.Predicted) : 0;
  r.Recall = r.Expected ? double(r.TP) / double(r.Expected) : 0;
  return r;
}

namespace {

// Left- or right-aligned in width characters (runes, as the text is UTF-8).
std::string pad(const std::string& s, size_t width, bool left) {
  size_t runes = 0;
  for (size_t i = 0; i < s.size(); i += size_t(util::decodeRune(s, i).size)) ++runes;
  if (runes >= width) return s;
  const std::string fill(width - runes, ' ');
  return left ? s + fill : fill + s;
}

std::string fixed3(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

}  // namespace

VendorReport EvaluateVendors(const model::Truth& truth,
                             const std::vector<vendorcheck::Finding>& findings) {
  // A case as its rule and its sorted records.
  const auto key = [](const std::string& rule, std::vector<std::string> vendors,
                      std::vector<std::string> payments) {
    // The lists are taken by value, so sorting leaves the caller's records as they were.
    std::sort(vendors.begin(), vendors.end());
    std::sort(payments.begin(), payments.end());
    std::string k = rule;
    // The v and p marks keep a vendor ID from matching an equal payment ID.
    for (const auto& v : vendors) k += "|v" + v;
    for (const auto& p : payments) k += "|p" + p;
    return k;
  };
  VendorReport r;
  // Indexing creates a zero entry, so a rule with no cases and no findings still gets its line.
  for (std::string_view rule : vendorcheck::kRules) r.PerRule[std::string(rule)];
  std::unordered_set<std::string> planted;
  if (truth.Groups) {
    for (const auto& g : *truth.Groups) {
      // A case planted twice is expected once, as insert reports only the first.
      if (planted.insert(key(g.Class, g.Vendors, g.Payments)).second) ++r.PerRule[g.Class].Expected;
    }
  }
  for (const auto& f : findings) {
    RuleScore& s = r.PerRule[f.Rule];
    ++s.Predicted;
    if (planted.count(key(f.Rule, f.Vendors, f.Payments))) ++s.TP;
  }
  return r;
}

std::string Report::String() const {
  std::string out = "[" + Kind + "] expected pairs=" + std::to_string(Expected) +
                    " predicted=" + std::to_string(Predicted) + " TP=" + std::to_string(TP) +
                    " precision=" + fixed3(Precision) + " recall=" + fixed3(Recall) + "\n";
  for (const auto& [cls, counts] : PerClass) {
    const auto [found, expected] = counts;
    const double recall = expected ? double(found) / double(expected) : 0;
    // Counts line up at the slash: 7 of 12 prints as three spaces, 7/12, then two spaces.
    out += "  " + pad(cls, 22, true) + " " + pad(std::to_string(found), 4, false) + "/" +
           pad(std::to_string(expected), 4, true) + " pairs  recall=" + fixed3(recall) + "\n";
  }
  return out;
}

std::string VendorReport::String() const {
  std::string out;
  for (const auto& [rule, s] : PerRule) {
    out += "[vendors] " + pad(rule, 28, true) + " expected=" + std::to_string(s.Expected) +
           " predicted=" + std::to_string(s.Predicted) + " TP=" + std::to_string(s.TP) +
           " precision=" + fixed3(s.Precision()) + " recall=" + fixed3(s.Recall()) + "\n";
  }
  return out;
}

}  // namespace qv::eval
