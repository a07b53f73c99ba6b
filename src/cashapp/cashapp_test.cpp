/*
 * Checks cash application in two ways: fixed cases that pin down rules, amounts, texts and totals,
 * and a comparison with literal, a slow and direct implementation of the same rules. Both
 * implementations get the same random lists, and their whole reports must be equal. They share the
 * normalising functions and the explanation texts, but literal spells out the rule codes and uses
 * plain arithmetic. A change to the matching rules therefore has to be made in both.
 */
#include "cashapp/cashapp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unordered_map>

#include "norm/norm.h"
#include "util/json.h"

namespace qv::cashapp {
namespace {

using model::ARInvoice;
using model::Receipt;

// Arguments follow the field order of ARInvoice: ID, customer, number, date, amount.
ARInvoice inv(std::string id, std::string cust, std::string no, std::string date, int64_t amt) {
  return {std::move(id), std::move(cust), std::move(no), std::move(date), amt};
}
// Leaving out the reference skips the reference rule, so such a receipt starts at the split rule.
Receipt rec(std::string id, std::string cust, std::string date, int64_t amt, std::string ref = "") {
  return {std::move(id), std::move(cust), std::move(date), amt, std::move(ref)};
}

// An overpaid application is expected to carry the rule's fixed text followed directly by the
// suffix.
std::string withSuffix(std::string_view detail) {
  return std::string(detail) + std::string(kOverpaymentSuffix);
}

// The obvious reading: every receipt scans every invoice, canonicalising both
// names each time, and SPLIT tries every pair.
Report literal(const std::vector<ARInvoice>& invoices, const std::vector<Receipt>& receipts) {
  Report r;
  std::unordered_map<std::string, int64_t> open;
  // Plain assignment lets the last row of a repeated ID set its balance, which is the rule Ledger
  // follows too.
  for (const auto& i : invoices) open[i.ID] = i.AmountCents;
  std::vector<Receipt> rs = receipts;
  // The order must agree with Apply's, date first and then ID, because every receipt changes the
  // balances that the next one meets.
  std::stable_sort(rs.begin(), rs.end(), [](const Receipt& a, const Receipt& b) {
    return a.Date != b.Date ? a.Date < b.Date : a.ID < b.ID;
  });
  std::vector<Application> apps;
  std::vector<Receipt> unapplied;
  const auto apply = [&](const Receipt& rc, std::string rule, std::string detail,
                         std::vector<const ARInvoice*> targets) {
    // Plain 64-bit sums are enough for the small amounts used in these tests; Apply itself sums in
    // 128 bits.
    int64_t total = 0;
    for (const auto* t : targets) total += open[t->ID];
    int64_t applied = rc.AmountCents;
    if (total < applied) {
      applied = total;
      detail += kOverpaymentSuffix;
    }
    Application a{rc.ID, rc.Customer, {}, {}, applied, rule, detail};
    int64_t rest = applied;
    for (const auto* t : targets) {
      // With a negative receipt the share is the whole negative amount, so the subtraction raises
      // the balance, as it does in Apply.
      const int64_t share = std::min(rest, open[t->ID]);
      open[t->ID] -= share;
      rest -= share;
      a.InvoiceIDs.push_back(t->ID);
      a.InvoiceNos.push_back(t->InvoiceNo);
      // Targets after the point where the receipt is used up are not listed, and at least the
      // first one is.
      if (rest == 0) break;
    }
    r.TotalApplied += applied;
    ++r.CountsByRule[rule];
    apps.push_back(a);
  };
  for (const auto& rc : rs) {
    r.TotalReceived += rc.AmountCents;
    std::vector<const ARInvoice*> cands;
    for (const auto& i : invoices) {
      // Reads the current balance for every receipt, so invoices paid off earlier drop out and
      // partly paid ones count with what is left.
      if (open[i.ID] > 0 && norm::CanonVendor(i.Customer) == norm::CanonVendor(rc.Customer)) {
        cands.push_back(&i);
      }
    }
    // Ties must keep list order as they do in Ledger's groups, since the order decides which
    // reference match or which pair comes first.
    std::stable_sort(cands.begin(), cands.end(),
                     [](const ARInvoice* a, const ARInvoice* b) { return a->Date < b->Date; });
    const ARInvoice* ref = nullptr;
    if (!rc.Reference.empty()) {
      for (const auto* c : cands) {
        if (norm::NormInv(c->InvoiceNo) == norm::NormInv(rc.Reference)) {
          // Stops at the first match, which is the earliest by date when several invoices have the
          // same normalised number.
          ref = c;
          break;
        }
      }
    }
    if (ref) {
      if (open[ref->ID] == rc.AmountCents) {
        apply(rc, "REF_EXACT", std::string(kDetailRefExact), {ref});
      } else {
        apply(rc, "REF_PARTIAL", std::string(kDetailRefPartial), {ref});
      }
      // As in Apply, a reference match ends the ladder whatever the amount, so the rules below see
      // only receipts without a match.
      continue;
    }
    bool done = false;
    // The nested loops define what the first pair means: the smallest i that has a partner, then
    // the smallest j for it. findSplit has to return this same pair from its sorted search.
    for (size_t i = 0; i < cands.size() && !done; ++i) {
      for (size_t j = i + 1; j < cands.size() && !done; ++j) {
        if (open[cands[i]->ID] + open[cands[j]->ID] == rc.AmountCents) {
          apply(rc, "SPLIT", std::string(kDetailSplit), {cands[i], cands[j]});
          done = true;
        }
      }
    }
    if (done) continue;
    std::vector<const ARInvoice*> exact, near;
    for (const auto* c : cands) {
      if (open[c->ID] == rc.AmountCents) exact.push_back(c);
      const int64_t d = std::abs(open[c->ID] - rc.AmountCents);
      // Requiring d > 0 keeps exact matches out of near. Otherwise one exact match beside another
      // would count as a near match too.
      if (d > 0 && open[c->ID] >= 100 * d) near.push_back(c);
    }
    // Two exact matches fall through to near, so 10000, 10000 and 10050 against a receipt of 10000
    // end at the single near invoice.
    if (exact.size() == 1) {
      apply(rc, "AMOUNT_CUSTOMER", std::string(kDetailAmountCustomer), exact);
    } else if (near.size() == 1) {
      apply(rc, "TOLERANCE", std::string(kDetailTolerance), near);
    } else {
      unapplied.push_back(rc);
    }
  }
  r.TotalUnapplied = r.TotalReceived - r.TotalApplied;
  std::vector<OpenItem> items;
  for (const auto& i : invoices) {
    if (open[i.ID] > 0) {
      items.push_back({i.ID, i.Customer, i.InvoiceNo, i.Date, i.AmountCents, open[i.ID]});
    }
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const OpenItem& a, const OpenItem& b) { return a.Date < b.Date; });
  // The lists are set only when they have entries, because an optional holding an empty vector is
  // not equal to an absent one and the reports are compared as a whole.
  if (!apps.empty()) r.Applications = apps;
  if (!unapplied.empty()) r.Unapplied = unapplied;
  if (!items.empty()) r.OpenInvoices = items;
  return r;
}

// With nothing to report the three lists must be absent, not merely empty.
TEST(Apply, EmptyInputs) {
  const Report r = Apply({}, {});
  EXPECT_FALSE(r.Applications || r.Unapplied || r.OpenInvoices);
  EXPECT_EQ(r.TotalReceived + r.TotalApplied + r.TotalUnapplied, 0);
  EXPECT_TRUE(r.CountsByRule.empty());
}

// One receipt against a customer's open invoices: which rule fires, on which
// invoices, with what amount and explanation.
TEST(Apply, RuleLadder) {
  struct Case {
    std::string name;
    std::vector<ARInvoice> invs;
    Receipt receipt;
    std::string rule;  // empty: unapplied
    std::vector<std::string> ids;
    // For an overpaid receipt this is the open balance and not the amount received.
    int64_t applied;
    std::string detail;
  };
  // The invoice says Globex Inc while the receipts say Globex or GLOBEX, so every match through
  // this helper also needs the customer names to be canonicalised.
  const auto one = [](int64_t amt, std::string no = "INV-9") {
    return std::vector<ARInvoice>{inv("A1", "Globex Inc", no, "2024-01-05", amt)};
  };
  // Several cases place two rules in competition. Balances 5000, 5000 and 10000 against 10000 go
  // to the pair, although one invoice has the exact amount. Two balances of 10000 against 10000
  // add up to 20000, so no split arises and the tie stays unapplied. Balances 10010 and 9990 are
  // both off by 10, which makes the tolerance rule ambiguous. In the last case the reference does
  // match an invoice number, but a zero balance keeps that invoice out of the candidates.
  const std::vector<Case> cases = {
      {"reference and exact amount",
       one(50000, "inv 42"),
       rec("R", "GLOBEX", "2024-02-01", 50000, "INV-0042"),
       "REF_EXACT",
       {"A1"},
       50000,
       std::string(kDetailRefExact)},
      {"reference, smaller amount",
       one(50000, "inv 42"),
       rec("R", "Globex", "2024-02-01", 30000, "INV-0042"),
       "REF_PARTIAL",
       {"A1"},
       30000,
       std::string(kDetailRefPartial)},
      {"reference, overpaid",
       one(50000, "inv 42"),
       rec("R", "Globex", "2024-02-01", 52000, "INV-0042"),
       "REF_PARTIAL",
       {"A1"},
       50000,
       withSuffix(kDetailRefPartial)},
      {"reference, negative amount",
       one(50000, "inv 42"),
       rec("R", "Globex", "2024-02-01", -1000, "inv42"),
       "REF_PARTIAL",
       {"A1"},
       -1000,
       std::string(kDetailRefPartial)},
      {"reference matching nothing falls through",
       one(50000),
       rec("R", "Globex", "2024-02-01", 50000, "INV-1"),
       "AMOUNT_CUSTOMER",
       {"A1"},
       50000,
       std::string(kDetailAmountCustomer)},
      {"split before amount",
       {inv("A1", "Globex", "1", "2024-01-01", 5000), inv("A2", "Globex", "2", "2024-01-02", 5000),
        inv("A3", "Globex", "3", "2024-01-03", 10000)},
       rec("R", "Globex", "2024-02-01", 10000),
       "SPLIT",
       {"A1", "A2"},
       10000,
       std::string(kDetailSplit)},
      {"split takes the first pair in date order",
       {inv("A1", "Globex", "1", "2024-01-09", 3000), inv("A2", "Globex", "2", "2024-01-02", 7000),
        inv("A3", "Globex", "3", "2024-01-01", 6000), inv("A4", "Globex", "4", "2024-01-05", 4000)},
       rec("R", "Globex", "2024-02-01", 10000),
       "SPLIT",
       {"A3", "A4"},
       10000,
       std::string(kDetailSplit)},
      {"two exact candidates are ambiguous",
       {inv("A1", "Globex", "1", "2024-01-01", 10000),
        inv("A2", "Globex", "2", "2024-01-02", 10000)},
       rec("R", "Globex", "2024-02-01", 10000),
       "",
       {},
       0,
       ""},
      {"two exact candidates and one within 1%",
       {inv("A1", "Globex", "1", "2024-01-01", 10000),
        inv("A2", "Globex", "2", "2024-01-02", 10000),
        inv("A3", "Globex", "3", "2024-01-03", 10050)},
       rec("R", "Globex", "2024-02-01", 10000),
       "TOLERANCE",
       {"A3"},
       10000,
       std::string(kDetailTolerance)},
      {"1% below",
       one(10000),
       rec("R", "Globex", "2024-02-01", 9900),
       "TOLERANCE",
       {"A1"},
       9900,
       std::string(kDetailTolerance)},
      {"just over 1% below", one(10000), rec("R", "Globex", "2024-02-01", 9899), "", {}, 0, ""},
      {"1% above, overpaid",
       one(10000),
       rec("R", "Globex", "2024-02-01", 10100),
       "TOLERANCE",
       {"A1"},
       10000,
       withSuffix(kDetailTolerance)},
      {"1% of the receipt is not enough",
       one(9900),
       rec("R", "Globex", "2024-02-01", 10000),
       "",
       {},
       0,
       ""},
      {"two candidates within 1%",
       {inv("A1", "Globex", "1", "2024-01-01", 10010),
        inv("A2", "Globex", "2", "2024-01-02", 9990)},
       rec("R", "Globex", "2024-02-01", 10000),
       "",
       {},
       0,
       ""},
      {"other customer", one(10000), rec("R", "Initech", "2024-02-01", 10000), "", {}, 0, ""},
      {"zero and negative invoices are never candidates",
       {inv("A1", "Globex", "1", "2024-01-01", 0), inv("A2", "Globex", "2", "2024-01-02", -500)},
       rec("R", "Globex", "2024-02-01", 0, "1"),
       "",
       {},
       0,
       ""},
  };
  for (const auto& c : cases) {
    const Report r = Apply(c.invs, {c.receipt});
    if (c.rule.empty()) {
      EXPECT_FALSE(r.Applications.has_value()) << c.name;
      ASSERT_TRUE(r.Unapplied.has_value()) << c.name;
      // A receipt that no rule takes has to come back unchanged in every field.
      EXPECT_EQ(*r.Unapplied, std::vector<Receipt>{c.receipt}) << c.name;
      EXPECT_TRUE(r.CountsByRule.empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(r.Applications.has_value()) << c.name;
    // One receipt gives one application even when it pays two invoices.
    ASSERT_EQ(r.Applications->size(), 1u) << c.name;
    const Application& a = r.Applications->front();
    EXPECT_EQ(a.Rule, c.rule) << c.name;
    EXPECT_EQ(a.InvoiceIDs, c.ids) << c.name;
    EXPECT_EQ(a.Applied, c.applied) << c.name;
    EXPECT_EQ(a.Detail, c.detail) << c.name;
    EXPECT_EQ(a.Customer, c.receipt.Customer) << c.name;
    EXPECT_FALSE(r.Unapplied.has_value()) << c.name;
    EXPECT_EQ(r.TotalApplied, c.applied) << c.name;
    // The difference is the overpaid part, 52000 - 50000 = 2000 in the overpaid reference case,
    // and zero when the receipt is applied in full, negative amounts included.
    EXPECT_EQ(r.TotalUnapplied, c.receipt.AmountCents - c.applied) << c.name;
    EXPECT_EQ(r.CountsByRule, (std::map<std::string, int64_t>{{c.rule, 1}})) << c.name;
  }
}

// Follows the balances step by step: R1 takes 6000 of A1 and leaves 4000, R2 takes exactly that,
// and R3 with -500 lifts A2 from 5000 to 5500. The total received is 6000 + 4000 - 500 = 9500.
TEST(Apply, BalancesCarryAcrossReceiptsAndOpenItems) {
  const std::vector<ARInvoice> invs = {inv("A1", "Globex", "INV-7", "2024-01-10", 10000),
                                       inv("A2", "Globex", "INV-8", "2024-01-01", 5000),
                                       inv("A3", "Initech", "X-1", "2024-01-10", 2500)};
  // Listed out of order: processing is by date, then ID.
  const std::vector<Receipt> rs = {rec("R2", "Globex", "2024-02-02", 4000, "INV-7"),
                                   rec("R1", "Globex", "2024-02-01", 6000, "INV-7"),
                                   rec("R3", "Globex", "2024-02-03", -500, "INV-8")};
  const Report r = Apply(invs, rs);
  ASSERT_TRUE(r.Applications.has_value());
  ASSERT_EQ(r.Applications->size(), 3u);
  EXPECT_EQ(
      (*r.Applications)[0],
      (Application{
          "R1", "Globex", {"A1"}, {"INV-7"}, 6000, "REF_PARTIAL", std::string(kDetailRefPartial)}));
  // R2 counts as exact because the amount is compared with the 4000 still open, not with the 10000
  // first invoiced. Handling the receipts in list order would give a different rule here.
  EXPECT_EQ((*r.Applications)[1].Rule, "REF_EXACT");
  EXPECT_EQ((*r.Applications)[1].Applied, 4000);
  EXPECT_EQ((*r.Applications)[2].Applied, -500);
  EXPECT_EQ(r.TotalReceived, 9500);
  EXPECT_EQ(r.TotalApplied, 9500);
  EXPECT_EQ(r.TotalUnapplied, 0);
  ASSERT_TRUE(r.OpenInvoices.has_value());
  // A1 is paid off and disappears. A2 comes first by date, and its remaining balance is larger
  // than its invoiced amount.
  EXPECT_EQ(*r.OpenInvoices,
            (std::vector<OpenItem>{{"A2", "Globex", "INV-8", "2024-01-01", 5000, 5500},
                                   {"A3", "Initech", "X-1", "2024-01-10", 2500, 2500}}));
  // Compares the whole text, so a renamed field or a changed field order fails the test.
  EXPECT_EQ(util::toJSON(toJson(r.OpenInvoices->front())),
            R"j({"invoiceId":"A2","customer":"Globex","invoiceNo":"INV-8","date":"2024-01-01",)j"
            R"j("originalCents":5000,"remainingCents":5500})j");
  // The dash in the explanation must appear in the JSON as itself and not as an escape.
  EXPECT_EQ(
      util::toJSON(toJson((*r.Applications)[0])),
      R"j({"receiptId":"R1","customer":"Globex","invoiceIds":["A1"],"invoiceNos":["INV-7"],)j"
      R"j("appliedCents":6000,"rule":"REF_PARTIAL","detail":"Reference matches the invoice but )j"
      R"j(the amount differs — applied as received; the balance stays open (or is overpaid)"})j");
}

// The excess shows up only in the totals: the receipt was applied, so it is not in the unapplied
// list, and the invoice is down to zero, so it is not open either.
TEST(Apply, OverpaymentCountsAsUnappliedButTheReceiptIsNotListed) {
  const Report r = Apply({inv("A1", "Globex", "inv 42", "2024-01-01", 50000)},
                         {rec("R1", "Globex", "2024-02-01", 52000, "INV-0042")});
  EXPECT_EQ(r.TotalReceived, 52000);
  EXPECT_EQ(r.TotalApplied, 50000);
  EXPECT_EQ(r.TotalUnapplied, 2000);
  EXPECT_FALSE(r.Unapplied.has_value());
  EXPECT_FALSE(r.OpenInvoices.has_value());
}

// The shared balance starts at 300, the amount of the second row, and the receipt of 200 finds
// that row by its number. Both rows then show 100 remaining.
TEST(Apply, InvoicesSharingAnIDShareOneBalance) {
  // The last invoice of an ID sets the starting balance; both rows list it.
  const Report r = Apply(
      {inv("A1", "Globex", "1", "2024-01-01", 100), inv("A1", "Globex", "2", "2024-01-02", 300)},
      {rec("R1", "Globex", "2024-02-01", 200, "2")});
  ASSERT_TRUE(r.OpenInvoices.has_value());
  ASSERT_EQ(r.OpenInvoices->size(), 2u);
  // Original comes from the row's own amount, so the first row keeps 100 although the balance
  // started at 300.
  EXPECT_EQ((*r.OpenInvoices)[0].Original, 100);
  EXPECT_EQ((*r.OpenInvoices)[0].Remaining, 100);
  EXPECT_EQ((*r.OpenInvoices)[1].Remaining, 100);
}

TEST(Apply, MatchesLiteralAlgorithmOnRandomInputs) {
  // The fixed seed repeats the same sequence of numbers on every run, so a failing round can be
  // reproduced with the same build.
  std::mt19937_64 rng(7);
  // Different spellings of one customer sit beside different customers, so both merging and
  // separating groups are exercised.
  const std::vector<std::string> customers = {"Globex Inc", "GLOBEX",      "globex, inc.",
                                              "Initech",    "Initech LLC", "Umbrella"};
  const std::vector<std::string> nos = {"INV-1", "inv 001", "INV-2", "2", "A-7", "B7", ""};
  // The values are picked to collide: 5000 twice makes 10000, 9900 and 10100 lie around the 1%
  // limit of 10000, and zero and -100 must not become candidates.
  const std::vector<int64_t> amounts = {0, 5000, 5000, 10000, 9900, 10100, 15000, 4950, -100};
  const std::vector<std::string> dates = {"2024-01-01", "2024-01-02", "2024-01-03", "",
                                          "2024-01-02"};
  // The list must not be empty, since its size is the divisor.
  auto pick = [&](const auto& v) { return v[rng() % v.size()]; };
  for (int round = 0; round < 500; ++round) {
    std::vector<ARInvoice> invs;
    std::vector<Receipt> rs;
    // The length, 0 to 19, is drawn once in the loop header; drawing it in the condition would
    // change it on every turn.
    for (size_t i = 0, n = rng() % 20; i < n; ++i) {
      // With only 15 possible IDs repeats are common, and because the customer is drawn
      // separately, one ID can lie in two customers' groups and share a balance across them. The
      // order in which the arguments are evaluated is left to the compiler, so another compiler
      // may build other lists from the same seed.
      invs.push_back(inv("A" + std::to_string(rng() % 15), pick(customers), pick(nos), pick(dates),
                         pick(amounts)));
    }
    for (size_t i = 0, n = rng() % 20; i < n; ++i) {
      // Adds 0, 5000 or 10000 to the picked amount so that sums of two invoices turn up often, and
      // leaves out the reference about half the time so that the later rules are reached.
      rs.push_back(rec("R" + std::to_string(i), pick(customers), pick(dates),
                       pick(amounts) + int64_t(rng() % 3) * 5000, rng() % 2 ? pick(nos) : ""));
    }
    // Compares every field of the two reports and stops at the first round that differs, naming
    // it.
    ASSERT_EQ(Apply(invs, rs), literal(invs, rs)) << "round " << round;
  }
}

}  // namespace
}  // namespace qv::cashapp
