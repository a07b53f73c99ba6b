/*
 * Checks Reconcile in two ways: small hand-built ledgers with the expected figures written out,
 * and random ledgers whose whole report must equal the one from literal, a slow second
 * implementation. The builders make the records, Reconcile turns the four lists into a Report, and
 * idsOf picks out the record ids of one exception category so that a test can ignore the rest. The
 * tests share no state and can run in any order. A change to a matching, ageing or sorting rule
 * has to be made in literal too, or the random comparison fails.
 */
#include "recon/recon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unordered_map>
#include <unordered_set>

#include "norm/norm.h"
#include "util/date.h"
#include "util/json.h"

namespace qv::recon {
namespace {

using model::BankLine;
using model::Invoice;
using model::Payment;

// These builders fill the model structs by position. All fields but the amount are strings here,
// so reordered struct members would still compile and silently mix up the data.
Invoice inv(std::string id, std::string vendor, std::string no, std::string date, int64_t amt) {
  return {std::move(id), std::move(vendor), std::move(no), std::move(date), amt};
}
Payment pay(std::string id, std::string vendor, std::string no, std::string date, int64_t amt) {
  return {std::move(id), std::move(vendor), std::move(no), std::move(date), amt, "ACH"};
}
// Builds GL lines as well as bank lines. Amounts keep their sign, since statement lines may be
// negative.
BankLine line(std::string id, std::string date, int64_t amt, std::string ref = "",
              std::string desc = "") {
  return {std::move(id), std::move(date), amt, std::move(ref), std::move(desc)};
}

// Ids come out in report order, so comparing them with a list also checks the sorting within a
// category. An absent Exceptions gives an empty list, just like a category that does not occur.
std::vector<std::string> idsOf(const Report& r, std::string_view category) {
  std::vector<std::string> out;
  if (r.Exceptions) {
    for (const auto& e : *r.Exceptions) {
      if (e.Category == category) out.push_back(e.RecordID);
    }
  }
  return out;
}

// The obvious reading: every bank line against every payment, names
// canonicalised on every use, candidates stably sorted by gap.
Report literal(const std::vector<Invoice>& invoices, const std::vector<Payment>& payments,
               const std::vector<BankLine>& bank, const std::vector<BankLine>& gl) {
  Report r;
  r.GLNote = std::string(kGLNote);
  // Starts at day 0, so without a readable date AsOf stays 1970-01-01. The day must be final
  // before the first call of add, which measures each exception's age from it.
  int64_t day = 0;
  for (const auto& x : invoices) day = std::max(day, util::dayNumber(x.Date));
  for (const auto& x : payments) day = std::max(day, util::dayNumber(x.Date));
  for (const auto& x : bank) day = std::max(day, util::dayNumber(x.Date));
  for (const auto& x : gl) day = std::max(day, util::dayNumber(x.Date));
  r.AsOf = util::formatDate(day);
  for (const auto& x : invoices) r.InvoicesTotal += x.AmountCents;
  for (const auto& x : payments) r.PaymentsTotal += x.AmountCents;
  for (const auto& x : gl) r.GLTotal += x.AmountCents;
  r.SubledgerBalance = r.InvoicesTotal - r.PaymentsTotal;
  r.GLDifference = r.GLTotal - r.SubledgerBalance;
  std::unordered_map<std::string, int64_t> paid;
  for (const auto& p : payments) paid[registerKey(p.Vendor, p.InvoiceNo)] += p.AmountCents;
  std::unordered_set<std::string> reg;
  for (const auto& i : invoices) reg.insert(registerKey(i.Vendor, i.InvoiceNo));
  std::vector<Exception> ex;
  const auto add = [&](std::string_view cat, const std::string& id, const std::string& party,
                       const std::string& ref, const std::string& date, int64_t amt,
                       std::string_view detail) {
    ex.push_back({std::string(cat), id, party, ref, date, amt, day - util::dayNumber(date),
                  std::string(detail)});
    ++r.CountsByCategory[std::string(cat)];
  };
  for (const auto& p : payments) {
    if (!reg.contains(registerKey(p.Vendor, p.InvoiceNo))) {
      add(kPaymentWithoutInvoice, p.ID, p.Vendor, p.InvoiceNo, p.Date, p.AmountCents,
          kDetailPaymentWithoutInvoice);
    }
  }
  for (const auto& i : invoices) {
    // Indexing yields zero for a key without payments. The comparison below is strict, so an
    // exactly paid or overpaid invoice is closed, while 500 with 200 paid is open and reported
    // with the remaining 300.
    const int64_t p = paid[registerKey(i.Vendor, i.InvoiceNo)];
    if (i.AmountCents > p) {
      ++r.UnpaidInvoices;
      // An open invoice is counted at any age but becomes an exception only from day 31. The limit
      // is a plain number, so a change to kAgedAfterDays must be repeated here.
      if (day - util::dayNumber(i.Date) > 30) {
        add(kUnpaidInvoiceAged, i.ID, i.Vendor, i.InvoiceNo, i.Date, i.AmountCents - p,
            kDetailUnpaidInvoiceAged);
      }
    }
  }
  struct cand {
    size_t bi, pi;
    int64_t gap;
  };
  // Candidates are collected in list order and the stable sort keeps that order among equal gaps.
  // The earlier bank line therefore wins a tie, and for one line the earlier payment.
  std::vector<cand> cands;
  for (size_t bi = 0; bi < bank.size(); ++bi) {
    for (size_t pi = 0; pi < payments.size(); ++pi) {
      // The distance counts in both directions. Two unreadable dates both stand at day 0, so their
      // gap is 0 and they can match.
      const int64_t gap =
          std::abs(util::dayNumber(bank[bi].Date) - util::dayNumber(payments[pi].Date));
      // Only the statement amount loses its sign: a payment of 10000 meets a line of -10000, while
      // a payment of -10000 equals no absolute amount and stays unmatched.
      if (payments[pi].AmountCents == std::abs(bank[bi].AmountCents) && gap <= 5) {
        cands.push_back({bi, pi, gap});
      }
    }
  }
  std::stable_sort(cands.begin(), cands.end(),
                   [](const cand& a, const cand& b) { return a.gap < b.gap; });
  std::vector<bool> bm(bank.size()), pm(payments.size());
  for (const auto& c : cands) {
    if (bm[c.bi] || pm[c.pi]) continue;
    bm[c.bi] = pm[c.pi] = true;
    ++r.BankMatched;
  }
  r.BankUnmatched = int64_t(bank.size()) - r.BankMatched;
  const bool haveBank = !bank.empty();
  if (!haveBank) r.BankNote = std::string(kNoBankStatement);
  r.PaymentsNotOnBank = haveBank ? int64_t(payments.size()) - r.BankMatched : 0;
  for (size_t i = 0; i < bank.size(); ++i) {
    if (!bm[i]) {
      add(kBankLineUnmatched, bank[i].ID, bank[i].Description, bank[i].Reference, bank[i].Date,
          bank[i].AmountCents, kDetailBankLineUnmatched);
    }
  }
  for (size_t i = 0; i < payments.size(); ++i) {
    if (haveBank && !pm[i]) {
      const auto& p = payments[i];
      add(kPaymentNotOnBank, p.ID, p.Vendor, p.InvoiceNo, p.Date, p.AmountCents,
          kDetailPaymentNotOnBank);
    }
  }
  // Must be stable: exceptions of equal category and age keep the order of the add calls above,
  // and the comparison with Reconcile checks that order.
  std::stable_sort(ex.begin(), ex.end(), [](const Exception& a, const Exception& b) {
    return a.Category != b.Category ? a.Category < b.Category : a.AgeDays > b.AgeDays;
  });
  // Left unset when nothing was found, because an empty vector would not compare equal to an
  // absent one.
  if (!ex.empty()) r.Exceptions = ex;
  return r;
}

TEST(Reconcile, EmptyInputs) {
  const Report r = Reconcile({}, {}, {}, {});
  EXPECT_EQ(r.AsOf, "1970-01-01");
  EXPECT_EQ(r.InvoicesTotal, 0);
  EXPECT_EQ(r.GLDifference, 0);
  EXPECT_EQ(r.BankMatched + r.BankUnmatched + r.PaymentsNotOnBank + r.UnpaidInvoices, 0);
  EXPECT_FALSE(r.Exceptions.has_value());
  EXPECT_TRUE(r.CountsByCategory.empty());
  EXPECT_EQ(r.GLNote, kGLNote);
}

// The line dated "bad" adds its 5000 to the GL total but cannot move AsOf. The GL's 65000 against
// a balance of 100000 - 40000 = 60000 leaves 5000.
TEST(Reconcile, TotalsAndGLDifference) {
  const Report r = Reconcile({inv("I1", "Acme", "1", "2024-01-01", 100000)},
                             {pay("P1", "Acme", "1", "2024-01-02", 40000)}, {},
                             {line("G1", "2024-03-31", 60000), line("G2", "bad", 5000)});
  EXPECT_EQ(r.AsOf, "2024-03-31");
  EXPECT_EQ(r.InvoicesTotal, 100000);
  EXPECT_EQ(r.PaymentsTotal, 40000);
  EXPECT_EQ(r.SubledgerBalance, 60000);
  EXPECT_EQ(r.GLTotal, 65000);
  EXPECT_EQ(r.GLDifference, 5000);
}

TEST(Reconcile, BankMatchingUsesAbsoluteAmountAndFiveDayWindow) {
  struct Case {
    std::string name;
    std::vector<Payment> pays;
    std::vector<BankLine> bank;
    std::vector<std::string> unmatchedBank, notOnBank;
  };
  const std::vector<Case> cases = {
      {"negative statement line",
       {pay("P1", "A", "1", "2024-03-01", 10000)},
       {line("B1", "2024-03-04", -10000)},
       {},
       {}},
      {"negative payment never matches",
       {pay("P1", "A", "1", "2024-03-01", -10000)},
       {line("B1", "2024-03-01", -10000), line("B2", "2024-03-01", 10000)},
       {"B1", "B2"},
       {"P1"}},
      {"five days",
       {pay("P1", "A", "1", "2024-03-01", 10000)},
       {line("B1", "2024-03-06", 10000)},
       {},
       {}},
      {"six days",
       {pay("P1", "A", "1", "2024-03-01", 10000)},
       {line("B1", "2024-03-07", 10000)},
       {"B1"},
       {"P1"}},
      {"five days before",
       {pay("P1", "A", "1", "2024-03-06", 10000)},
       {line("B1", "2024-03-01", 10000)},
       {},
       {}},
      {"different amount",
       {pay("P1", "A", "1", "2024-03-01", 10000)},
       {line("B1", "2024-03-01", 10001)},
       {"B1"},
       {"P1"}},
      {"smallest gap wins",
       {pay("P1", "A", "1", "2024-03-01", 10000), pay("P2", "A", "1", "2024-03-04", 10000)},
       {line("B1", "2024-03-03", 10000)},
       {},
       {"P1"}},
      {"equal gaps keep list order",
       {pay("P1", "A", "1", "2024-03-05", 10000), pay("P2", "A", "1", "2024-03-01", 10000)},
       {line("B1", "2024-03-03", 10000)},
       {},
       {"P2"}},
      {"earlier bank line takes the payment first",
       {pay("P1", "A", "1", "2024-03-03", 10000)},
       {line("B1", "2024-03-01", 10000), line("B2", "2024-03-05", 10000)},
       {"B2"},
       {}},
  };
  for (const auto& c : cases) {
    // Without invoices each payment is also a payment_without_invoice exception, which idsOf
    // filters out.
    const Report r = Reconcile({}, c.pays, c.bank, {});
    EXPECT_EQ(idsOf(r, kBankLineUnmatched), c.unmatchedBank) << c.name;
    EXPECT_EQ(idsOf(r, kPaymentNotOnBank), c.notOnBank) << c.name;
    EXPECT_EQ(r.BankMatched, int64_t(c.bank.size() - c.unmatchedBank.size())) << c.name;
    EXPECT_EQ(r.BankUnmatched, int64_t(c.unmatchedBank.size())) << c.name;
    EXPECT_EQ(r.PaymentsNotOnBank, int64_t(c.notOnBank.size())) << c.name;
  }
}

// Having no statement differs from having one that lacks a payment: the first gives a note and no
// bank exceptions, yet missing invoices are still reported.
TEST(Reconcile, WithoutBankLinesNoPaymentIsMissingFromTheStatement) {
  const std::vector<Payment> pays = {pay("P1", "A", "1", "2024-03-01", 10000),
                                     pay("P2", "A", "2", "2024-03-02", 20000)};
  const Report none = Reconcile({}, pays, {}, {});
  EXPECT_EQ(none.BankNote, "no bank statement imported");
  EXPECT_EQ(none.PaymentsNotOnBank, 0);
  EXPECT_TRUE(idsOf(none, kPaymentNotOnBank).empty());
  EXPECT_EQ(idsOf(none, kPaymentWithoutInvoice), (std::vector<std::string>{"P1", "P2"}));

  // One statement line is a statement: the payment it lacks is an exception.
  const Report one = Reconcile({}, pays, {line("B1", "2024-03-01", -10000)}, {});
  EXPECT_EQ(one.BankNote, "");
  EXPECT_EQ(one.PaymentsNotOnBank, 1);
  EXPECT_EQ(idsOf(one, kPaymentNotOnBank), std::vector<std::string>{"P2"});
}

TEST(Reconcile, UnpaidInvoicesAgeBoundary) {
  // The GL line sets the reconciliation day to 2024-03-31.
  const std::vector<BankLine> gl = {line("G1", "2024-03-31", 0)};
  // 1 March is exactly 30 days before the reconciliation day, so the invoice is unpaid but not yet
  // an exception. 29 February, below, is 31 days before it and is one.
  const Report r30 = Reconcile({inv("I1", "Acme", "7", "2024-03-01", 500)}, {}, {}, gl);
  EXPECT_EQ(r30.UnpaidInvoices, 1);
  EXPECT_FALSE(r30.Exceptions.has_value());

  const Report r31 = Reconcile({inv("I1", "Acme", "7", "2024-02-29", 500)},
                               {pay("P1", "Acme", "7", "2024-03-31", 200)}, {}, gl);
  EXPECT_EQ(r31.UnpaidInvoices, 1);
  ASSERT_EQ(idsOf(r31, kUnpaidInvoiceAged), std::vector<std::string>{"I1"});
  const Exception& e = r31.Exceptions->back();
  EXPECT_EQ(e, (Exception{"unpaid_invoice_aged", "I1", "Acme", "7", "2024-02-29", 300, 31,
                          std::string(kDetailUnpaidInvoiceAged)}));
}

// The vendor spellings differ in case, word order, punctuation and company suffix, the numbers in
// separator and leading zeros, yet P1 pays I1 in full. P2 has the same vendor but another number,
// so it finds no invoice.
TEST(Reconcile, RegisterKeyJoinsThroughNormalisation) {
  const Report r = Reconcile({inv("I1", "Acme Widgets, Inc.", "INV-0042", "2024-03-01", 500)},
                             {pay("P1", "widgets ACME", "inv 42", "2024-03-01", 500),
                              pay("P2", "Acme Widgets", "INV-43", "2024-03-01", 70)},
                             {}, {});
  EXPECT_EQ(r.UnpaidInvoices, 0);
  EXPECT_EQ(idsOf(r, kPaymentWithoutInvoice), std::vector<std::string>{"P2"});
}

// The 15000 is not divided: each invoice of 10000 is held against the whole sum and counts as
// paid, although together they come to 20000. Both are old enough to show as aged if they were
// open.
TEST(Reconcile, InvoicesSharingAKeyEachCompareWithTheTotalPaid) {
  const Report r = Reconcile(
      {inv("I1", "Acme", "9", "2024-01-01", 10000), inv("I2", "Acme", "9", "2024-01-02", 10000)},
      {pay("P1", "Acme", "9", "2024-03-31", 15000)}, {}, {});
  EXPECT_EQ(r.UnpaidInvoices, 0);
  EXPECT_TRUE(idsOf(r, kUnpaidInvoiceAged).empty());
}

// An unreadable date counts as day 0, so the age is the full day number of the reconciliation date
// and the invoice is reported as aged.
TEST(Reconcile, UnreadableDatesAgeFromDayZero) {
  const Report r =
      Reconcile({inv("I1", "Acme", "1", "31/01/2024", 500)}, {}, {}, {line("G1", "2024-03-31", 0)});
  ASSERT_TRUE(r.Exceptions.has_value());
  EXPECT_EQ(r.Exceptions->front().AgeDays, util::dayNumber("2024-03-31"));

  // With no readable date after 1970-01-31 the same invoice is not aged.
  const Report early = Reconcile({inv("I1", "Acme", "1", "", 500)}, {}, {}, {});
  EXPECT_EQ(early.AsOf, "1970-01-01");
  EXPECT_EQ(early.UnpaidInvoices, 1);
  EXPECT_FALSE(early.Exceptions.has_value());
}

// No bank amount equals a payment, so both payments are reported twice, as lacking an invoice and
// as not on the bank. B2 sets the day to 31 March, which makes P2 21 days old and P1 11, so P2
// comes first although it is listed second. I2 precedes I1 for the same reason.
TEST(Reconcile, ExceptionFieldsAndOrder) {
  const Report r = Reconcile(
      {inv("I1", "Acme", "1", "2024-01-01", 900), inv("I2", "Acme", "2", "2023-12-01", 800)},
      {pay("P1", "Nobody", "X", "2024-03-20", 100), pay("P2", "Nobody", "Y", "2024-03-10", 200)},
      {line("B1", "2024-03-30", -4500, "CHQ 12", "Unknown payee"),
       line("B2", "2024-03-31", 700, "", "Fee")},
      {});
  ASSERT_TRUE(r.Exceptions.has_value());
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& e : *r.Exceptions) got.emplace_back(e.Category, e.RecordID);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"bank_line_unmatched", "B1"},     {"bank_line_unmatched", "B2"},
      {"payment_not_on_bank", "P2"},     {"payment_not_on_bank", "P1"},
      {"payment_without_invoice", "P2"}, {"payment_without_invoice", "P1"},
      {"unpaid_invoice_aged", "I2"},     {"unpaid_invoice_aged", "I1"}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(r.Exceptions->front(),
            (Exception{"bank_line_unmatched", "B1", "Unknown payee", "CHQ 12", "2024-03-30", -4500,
                       1, std::string(kDetailBankLineUnmatched)}));
  EXPECT_EQ(r.CountsByCategory, (std::map<std::string, int64_t>{{"bank_line_unmatched", 2},
                                                                {"payment_not_on_bank", 2},
                                                                {"payment_without_invoice", 2},
                                                                {"unpaid_invoice_aged", 2}}));
  EXPECT_EQ(
      util::toJSON(toJson(r.Exceptions->front())),
      R"j({"category":"bank_line_unmatched","recordId":"B1","party":"Unknown payee",)j"
      R"j("ref":"CHQ 12","date":"2024-03-30","amountCents":-4500,"ageDays":1,)j"
      R"j("detail":"Bank statement line has no matching recorded payment (possible unrecorded payment)"})j");
}

// A ledger big enough for the bank side to run beside the register side.
TEST(Reconcile, LargeLedgerMatchesEveryClearedPayment) {
  std::vector<Invoice> invs;
  std::vector<Payment> pays;
  std::vector<BankLine> bank;
  const int64_t start = util::dayNumber("2024-01-01");
  // Amounts run from 1000 to 15999 without repeats, so each line has a single possible payment,
  // dated 2 days earlier. Two of every three payments get a line, hence 10000 matches and 5000
  // payments not on the bank.
  for (int i = 0; i < 15000; ++i) {
    const std::string no = "INV-" + std::to_string(i), day = util::formatDate(start + i % 300);
    invs.push_back(inv("I" + std::to_string(i), "Acme", no, day, 1000 + i));
    pays.push_back(pay("P" + std::to_string(i), "Acme", no, day, 1000 + i));
    if (i % 3)
      bank.push_back(line("B" + std::to_string(i), util::formatDate(start + i % 300 + 2),
                          -(1000 + i), "r", "d"));
  }
  const Report r = Reconcile(invs, pays, bank, {});
  EXPECT_EQ(r.BankMatched, 10000);
  EXPECT_EQ(r.BankUnmatched, 0);
  EXPECT_EQ(r.PaymentsNotOnBank, 5000);
  EXPECT_EQ(r.CountsByCategory,
            (std::map<std::string, int64_t>{{std::string(kPaymentNotOnBank), 5000}}));
  EXPECT_EQ(r.UnpaidInvoices, 0);
}

TEST(Reconcile, MatchesLiteralAlgorithmOnRandomInputs) {
  // The fixed seed repeats the same draws on each run of a build, so a failing round can be
  // reproduced. Argument evaluation order is unspecified, so another compiler may fill the lists
  // differently.
  std::mt19937_64 rng(42);
  // Small pools force collisions: different spellings join on one register key, and repeated
  // amounts produce tied bank candidates. Listing 100 twice doubles its chance.
  const std::vector<std::string> vendors = {"Acme Inc",   "ACME",   "acme, inc.",
                                            "Globex LLC", "globex", "Initech"};
  const std::vector<std::string> nos = {"INV-1", "inv 001", "INV-2", "2", "A-7", ""};
  const std::vector<int64_t> amounts = {0, 100, 100, 200, 300, -100};
  auto pick = [&](const auto& v) { return v[rng() % v.size()]; };
  // About one date in fifteen is unreadable. The rest run from 1 January to 29 February 2024, so
  // invoices can fall on both sides of the 30-day limit.
  auto date = [&]() -> std::string {
    if (rng() % 15 == 0) return "n/a";
    return util::formatDate(util::dayNumber("2024-01-01") + int64_t(rng() % 60));
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<Invoice> invs;
    std::vector<Payment> pays;
    std::vector<BankLine> bank, gl;
    const size_t n = rng() % 25;
    for (size_t i = 0; i < n; ++i) {
      invs.push_back(inv("I" + std::to_string(i), pick(vendors), pick(nos), date(), pick(amounts)));
    }
    for (size_t i = 0; i < rng() % 30; ++i) {
      pays.push_back(pay("P" + std::to_string(i), pick(vendors), pick(nos), date(), pick(amounts)));
    }
    for (size_t i = 0; i < rng() % 30; ++i) {
      bank.push_back(
          line("B" + std::to_string(i), date(), pick(amounts) * (rng() % 2 ? 1 : -1), "r", "d"));
    }
    for (size_t i = 0; i < rng() % 4; ++i) gl.push_back(line("G", date(), pick(amounts)));
    // Compares whole reports, including texts, counts and exception order, and stops at the first
    // round that differs.
    ASSERT_EQ(Reconcile(invs, pays, bank, gl), literal(invs, pays, bank, gl)) << "round " << round;
  }
}

}  // namespace
}  // namespace qv::recon
