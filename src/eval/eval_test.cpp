/*
 * Checks how reported duplicates are scored against planted truth, by comparing whole report texts
 * and single counts. The Evaluate tests hand groups of IDs and reported pairs to the scorer, which
 * reduces both sides to unordered pairs before it works out precision and recall. The
 * EvaluateVendors test compares whole sets of records per rule instead. The expected strings fix
 * column widths, class order and decimals, so a change in layout fails here too.
 */
#include "eval/eval.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv::eval {
namespace {

using model::FindingPair;
using model::Findings;
using model::Truth;
using model::TruthGroup;

TEST(Evaluate, ExampleReport) {
  const Truth t{std::vector<TruthGroup>{{"exact_dup_payment", {}, {"P1", "P2"}, {}}}};
  // One of the two reported pairs is true, so precision is 1/2, while the single expected pair is
  // found, so recall is 1/1.
  const Findings f{
      "payments", {}, {FindingPair{"P1", "P2", 95, {}}, FindingPair{"P3", "P4", 95, {}}}, 0};
  const Report r = Evaluate("payments", t, f);
  EXPECT_EQ(r.String(),
            "[payments] expected pairs=1 predicted=2 TP=1 precision=0.500 recall=1.000\n"
            "  exact_dup_payment         1/1    pairs  recall=1.000\n");
  // The order inside a pair does not matter.
  const Findings swapped{
      "payments", {}, {FindingPair{"P2", "P1", 95, {}}, FindingPair{"P4", "P3", 95, {}}}, 0};
  EXPECT_EQ(Evaluate("payments", t, swapped).String(), r.String());
}

TEST(Evaluate, CleanCorpusHasNoClassLines) {
  // P1 and P2 arrive both as a group and as a pair, yet count as one prediction. With nothing
  // expected, recall prints as 0.000.
  const Findings f{"payments", {{"P1", "P2"}}, {FindingPair{"P1", "P2", 95, {}}}, 0};
  EXPECT_EQ(Evaluate("payments", Truth{}, f).String(),
            "[payments] expected pairs=0 predicted=1 TP=0 precision=0.000 recall=0.000\n");
}

TEST(Evaluate, GroupsPairsAndKinds) {
  // For payments the groups give 3 + 1 + 0 = 4 expected pairs, as P7 alone forms none. Class lines
  // come out in name order, not in the order given here.
  const Truth t{std::vector<TruthGroup>{
      {"split_plus_full", {}, {"P1", "P2", "P3"}, {}},
      {"exact_dup_entry", {"I1", "I2"}, {"P5", "P6"}, {}},
      {"near_dup_invoiceno", {"I3", "I4"}, {"P7"}, {}},
  }};
  // A group of three with two reported pairs predicts three pairs.
  const Findings pays{"payments",
                      {{"P1", "P2", "P3"}},
                      {FindingPair{"P1", "P2", 95, {}}, FindingPair{"P2", "P3", 95, {}}},
                      0};
  const Report r = Evaluate("payments", t, pays);
  EXPECT_EQ(r.Expected, 4);
  EXPECT_EQ(r.Predicted, 3);
  EXPECT_EQ(r.TP, 3);
  EXPECT_EQ(r.String(),
            "[payments] expected pairs=4 predicted=3 TP=3 precision=1.000 recall=0.750\n"
            "  exact_dup_entry           0/1    pairs  recall=0.000\n"
            "  split_plus_full           3/3    pairs  recall=1.000\n");

  // Any other kind is scored against the invoices; payment-only classes get no line.
  const Findings invs{"invoices", {{"I3", "I4"}}, {FindingPair{"I4", "I3", 91, {}}}, 0};
  // The two invoice groups expect one pair each. I4 with I3 is the same pair as the reported
  // group, so one is predicted and recall is 1/2.
  for (const char* kind : {"invoices", "other"}) {
    EXPECT_EQ(Evaluate(kind, t, invs).String(),
              std::string("[") + kind +
                  "] expected pairs=2 predicted=1 TP=1 precision=1.000 recall=0.500\n" +
                  "  exact_dup_entry           0/1    pairs  recall=0.000\n"
                  "  near_dup_invoiceno        1/1    pairs  recall=1.000\n");
  }
}

TEST(Evaluate, LaterGroupOwnsASharedPair) {
  // Both groups name the same pair, so only one is expected overall. The later group gets the
  // credit, and the earlier one still prints a line with 0/1.
  const Truth t{std::vector<TruthGroup>{
      {"exact_dup_payment", {}, {"P1", "P2"}, {}},
      {"cross_period_double", {}, {"P2", "P1"}, {}},
  }};
  const Findings f{"payments", {}, {FindingPair{"P1", "P2", 95, {}}}, 0};
  EXPECT_EQ(Evaluate("payments", t, f).String(),
            "[payments] expected pairs=1 predicted=1 TP=1 precision=1.000 recall=1.000\n"
            "  cross_period_double       1/1    pairs  recall=1.000\n"
            "  exact_dup_payment         0/1    pairs  recall=0.000\n");
}

TEST(EvaluateVendors, ExactRecordSetsPerRule) {
  const Truth t{std::vector<TruthGroup>{
      {"SHARED_TAX_ID", {}, {}, {"V2", "V1"}},
      {"PAYEE_NOT_IN_MASTER", {}, {"P1", "P2"}, {}},
      {"INVALID_IBAN", {}, {}, {"V9"}},
  }};
  const std::vector<vendorcheck::Finding> found = {
      {"SHARED_TAX_ID", {"V1", "V2"}, {}, "", "", 0},     // right, in any order
      {"PAYEE_NOT_IN_MASTER", {}, {"P2"}, "", "", 0},     // misses P1
      {"LOOKALIKE_VENDOR", {"V1", "V3"}, {}, "", "", 0},  // nothing planted
  };
  const VendorReport r = EvaluateVendors(t, found);
  // at() throws on an absent key, so these lines also prove that a rule seen only in the truth, or
  // only in the findings, has an entry.
  EXPECT_EQ(r.PerRule.at("SHARED_TAX_ID").TP, 1);
  // Finding P2 without P1 earns nothing, because the record set has to match in full.
  EXPECT_EQ(r.PerRule.at("PAYEE_NOT_IN_MASTER").TP, 0);
  EXPECT_EQ(r.PerRule.at("INVALID_IBAN").Recall(), 0);
  EXPECT_EQ(r.PerRule.at("LOOKALIKE_VENDOR").Precision(), 0);
  EXPECT_THAT(r.String(), ::testing::HasSubstr("[vendors] SHARED_TAX_ID                expected=1 "
                                               "predicted=1 TP=1 precision=1.000 recall=1.000\n"));
  // Only four rules occur above; the other two entries exist without any truth or finding.
  EXPECT_EQ(r.PerRule.size(), 6u);
}

}  // namespace
}  // namespace qv::eval
