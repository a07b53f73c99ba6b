/*
 * Checks that generated ledgers keep the layout, totals and recorded truth expected of them, by
 * building corpora from fixed seeds and walking their records by position. One large planted
 * corpus is built once and read by the tests of its fixture; the others build their own data or
 * drive the number, typo and random sources directly. Recurring bills, ordinary invoices,
 * instalments and look-alike pairs follow one another in that order, so a change in the order of
 * creation shifts the indexes used here. Invoice numbers draw on a process-wide source, so no test
 * expects two runs of Generate to agree on them.
 */
#include "gen/gen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "gen/internal.h"

namespace qv::gen {
namespace {

// The vendor's proper name behind any of its written variants.
std::string canonOf(std::string s) {
  // At most one suffix is removed, and before the capitals are made, since the match is
  // case-sensitive. "Acme Ltd", "Acme Inc" and "ACME" all end as "ACME".
  for (const char* suffix : {" Ltd", " Limited", " Inc"}) {
    const std::string suf = suffix;
    // The size test keeps the subtraction from wrapping round and leaves a name that is nothing
    // but a suffix as it is.
    if (s.size() > suf.size() && s.compare(s.size() - suf.size(), suf.size(), suf) == 0) {
      s.resize(s.size() - suf.size());
      break;
    }
  }
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// Six digits with leading zeros, so id('I', 1) is "I000001". Up to 999999 the text order of such
// IDs is their order of creation, which TruthGroups relies on.
std::string id(char letter, int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%06d", letter, n);
  return buf;
}

class GenerateMixed : public ::testing::Test {
 protected:
  // Built once for the whole suite because 12000 invoices are costly to repeat. The tests share
  // it, so they reach it through const references and must not alter it.
  static void SetUpTestSuite() { mixed = new auto(Generate(42, 120, 12000, true)); }
  static void TearDownTestSuite() { delete mixed; }
  static std::pair<model::Corpus, model::Truth>* mixed;
  const model::Corpus& c() { return mixed->first; }
  const model::Truth& t() { return mixed->second; }
};
std::pair<model::Corpus, model::Truth>* GenerateMixed::mixed = nullptr;

TEST_F(GenerateMixed, IdsInOrderOfCreation) {
  for (size_t i = 0; i < c().Invoices.size(); ++i)
    ASSERT_EQ(c().Invoices[i].ID, id('I', int(i) + 1));
  for (size_t i = 0; i < c().Payments.size(); ++i)
    ASSERT_EQ(c().Payments[i].ID, id('P', int(i) + 1));
}

TEST_F(GenerateMixed, RecurringBillsComeFirst) {
  // 15 recurring vendors, 12 monthly bills each, a fixed amount per vendor,
  // and no later record of theirs.
  std::set<std::string> recurring;
  for (size_t v = 0; v < 15; ++v) {
    // Each recurring vendor fills a block of twelve: vendor 3 holds invoices 36 to 47, and its
    // payments sit at the same indexes.
    const model::Invoice& first = c().Invoices[v * 12];
    // The insertion fails for a name already seen, so this also proves that the 15 blocks belong
    // to 15 different vendors.
    EXPECT_TRUE(recurring.insert(canonOf(first.Vendor)).second);
    for (size_t m = 0; m < 12; ++m) {
      const model::Invoice& inv = c().Invoices[v * 12 + m];
      const model::Payment& pay = c().Payments[v * 12 + m];
      EXPECT_EQ(canonOf(inv.Vendor), canonOf(first.Vendor));
      EXPECT_EQ(inv.AmountCents, first.AmountCents);
      EXPECT_EQ(pay.AmountCents, first.AmountCents);
      EXPECT_EQ(pay.InvoiceNo, inv.InvoiceNo);
      // The first eight characters are the year and month: m = 8 gives "2026-09-" and m = 9 gives
      // "2026-10-". The day is left open.
      EXPECT_EQ(inv.Date.substr(0, 8),
                "2026-" + std::string(m < 9 ? "0" : "") + std::to_string(m + 1) + "-");
    }
  }
  for (size_t i = 180; i < c().Invoices.size(); ++i)
    ASSERT_EQ(recurring.count(canonOf(c().Invoices[i].Vendor)), 0u) << c().Invoices[i].ID;
}

TEST_F(GenerateMixed, InstalmentsAddUp) {
  // Invoices 180 + 12000 onwards are the 150 instalment invoices; each is paid
  // by the next 2 or 3 payments in order.
  size_t p = 180 + 12000;
  // Payments start at the same index as invoices because each earlier invoice has one payment.
  // From here they drift apart, so p runs on across invoices and is never reset.
  for (size_t i = 180 + 12000; i < 180 + 12000 + 150; ++i) {
    const model::Invoice& inv = c().Invoices[i];
    int64_t sum = 0;
    size_t parts = 0;
    while (p < c().Payments.size() && c().Payments[p].InvoiceNo == inv.InvoiceNo &&
           canonOf(c().Payments[p].Vendor) == canonOf(inv.Vendor)) {
      sum += c().Payments[p++].AmountCents;
      ++parts;
    }
    EXPECT_TRUE(parts == 2 || parts == 3) << inv.ID << " " << parts;
    EXPECT_EQ(sum, inv.AmountCents) << inv.ID;
  }
  // Then 100 look-alike pairs: two invoices of equal amount, the second numbered PO-9xxxx.
  for (size_t i = 180 + 12000 + 150; i < 180 + 12000 + 150 + 200; i += 2) {
    EXPECT_EQ(c().Invoices[i].AmountCents, c().Invoices[i + 1].AmountCents);
    // The whole number must match, so the range is PO-90000 to PO-98999.
    EXPECT_THAT(c().Invoices[i + 1].InvoiceNo, ::testing::MatchesRegex("PO-9[0-8][0-9][0-9][0-9]"));
  }
}

TEST_F(GenerateMixed, TruthGroups) {
  // Must stop the test when there are no groups, as the next line dereferences the optional.
  ASSERT_TRUE(t().Groups);
  const auto& groups = *t().Groups;
  EXPECT_LE(groups.size(), 610u);
  EXPECT_GT(groups.size(), 500u);
  const std::vector<std::string> order = {
      "exact_dup_payment", "exact_dup_entry", "near_dup_invoiceno", "vendor_variant_dup",
      "tax_variance_dup",  "split_plus_full", "cross_period_double"};
  std::map<std::string, const model::Payment*> payments;
  for (const auto& pay : c().Payments) payments[pay.ID] = &pay;
  // cls only moves forward. A class that turns up again after a later one finds no match and runs
  // off the end, which the assertion reports; a class with no groups at all is passed over.
  size_t cls = 0;
  for (const auto& g : groups) {
    while (cls < order.size() && order[cls] != g.Class) ++cls;
    ASSERT_LT(cls, order.size()) << "class out of order: " << g.Class;
    // A split case names the full payment first and then its two parts, for example 10000, 6000
    // and 4000.
    const size_t wantPays = g.Class == "split_plus_full" ? 3 : 2;
    ASSERT_EQ(g.Payments.size(), wantPays) << g.Class;
    const bool paymentsOnly = g.Class == "exact_dup_payment" || g.Class == "split_plus_full" ||
                              g.Class == "cross_period_double";
    EXPECT_EQ(g.Invoices.size(), paymentsOnly ? 0u : 2u) << g.Class;
    // Every planted record exists and is planted after the original.
    for (const auto& pid : g.Payments) ASSERT_TRUE(payments.count(pid)) << pid;
    // Comparing text is enough here because the IDs have a fixed width.
    EXPECT_LT(g.Payments[0], g.Payments[1]);
    const model::Payment& orig = *payments[g.Payments[0]];
    const model::Payment& dup = *payments[g.Payments[1]];
    // This class is left out because its two invoice numbers need not agree.
    if (g.Class != "near_dup_invoiceno") {
      EXPECT_EQ(dup.InvoiceNo, orig.InvoiceNo) << g.Class;
    }
    if (g.Class == "exact_dup_payment" || g.Class == "cross_period_double") {
      EXPECT_EQ(dup.AmountCents, orig.AmountCents);
      EXPECT_EQ(dup.Method, g.Class == "exact_dup_payment" ? "ACH" : "Check");
    }
    if (g.Class == "split_plus_full") {
      EXPECT_EQ(dup.AmountCents + payments[g.Payments[2]]->AmountCents, orig.AmountCents);
    }
  }
}

TEST(Generate, PlantingOffAndRepeatability) {
  const auto [a, ta] = Generate(5, 16, 200, false);
  EXPECT_FALSE(ta.Groups.has_value());
  // 2 recurring vendors: 24 bills; 200 ordinary; 2 instalment invoices; 200 look-alikes.
  EXPECT_EQ(a.Invoices.size(), 24u + 200 + 2 + 200);

  // The same seed again: the same records except the invoice numbers, whose
  // steps come from the process-wide source that has moved on.
  const auto [b, tb] = Generate(5, 16, 200, false);
  // The loops below index b by a's sizes, so unequal sizes must end the test before anything is
  // read past the end.
  ASSERT_EQ(a.Invoices.size(), b.Invoices.size());
  ASSERT_EQ(a.Payments.size(), b.Payments.size());
  bool numbersDiffer = false;
  for (size_t i = 0; i < a.Invoices.size(); ++i) {
    EXPECT_EQ(a.Invoices[i].Vendor, b.Invoices[i].Vendor);
    EXPECT_EQ(a.Invoices[i].Date, b.Invoices[i].Date);
    EXPECT_EQ(a.Invoices[i].AmountCents, b.Invoices[i].AmountCents);
    // One difference anywhere is enough, since single steps of the two runs may happen to agree.
    numbersDiffer |= a.Invoices[i].InvoiceNo != b.Invoices[i].InvoiceNo;
  }
  for (size_t i = 0; i < a.Payments.size(); ++i) {
    EXPECT_EQ(a.Payments[i].Date, b.Payments[i].Date);
    EXPECT_EQ(a.Payments[i].AmountCents, b.Payments[i].AmountCents);
    EXPECT_EQ(a.Payments[i].Method, b.Payments[i].Method);
  }
  EXPECT_TRUE(numbersDiffer);

  // Another seed gives another corpus.
  const auto [c, tc] = Generate(6, 16, 200, false);
  // Invoice 30 lies past the 24 recurring bills, among the ordinary ones.
  EXPECT_NE(a.Invoices[30].AmountCents, c.Invoices[30].AmountCents);
}

TEST(Generate, AmountsAndDatesInRange) {
  const auto [c, t] = Generate(11, 40, 2000, true);
  for (const auto& inv : c.Invoices) {
    EXPECT_GE(inv.AmountCents, 4000) << inv.ID;  // tax-variance nets go below 5000
    EXPECT_LE(inv.AmountCents, 4005000) << inv.ID;
    // Dates are year-month-day with fixed widths, so comparing the text compares the days. The
    // upper limit is exclusive: 2027-01-14 still passes.
    EXPECT_GE(inv.Date, "2026-01-01") << inv.ID;
    EXPECT_LT(inv.Date, "2027-01-15") << inv.ID;
  }
}

TEST(InvNo, GrowsStrictlyPerVendor) {
  // invNo draws its steps from the shared source, which the caller must hold; this keeps it until
  // the test ends.
  invNoLock hold;
  for (int style = 0; style < 4; ++style) {
    vendor v;
    v.invStyle = style;
    v.invBase = 1000;
    v.seq = 5000;
    int64_t last = -1;
    for (int i = 0; i < 200; ++i) {
      const std::string no = invNo(v);
      // The styles may write different text before the number, so reading starts at the first
      // digit.
      const size_t digits = no.find_first_of("0123456789");
      ASSERT_NE(digits, std::string::npos) << no;
      const int64_t n = std::stoll(no.substr(digits));
      // The first number is invBase + seq, 1000 + 5000. Each later one is 1 to 7 higher, so 6000
      // is followed by 6001 to 6007.
      if (i == 0)
        EXPECT_EQ(n, 6000);
      else
        EXPECT_TRUE(n > last && n <= last + 7) << last << " -> " << n;
      last = n;
    }
  }
}

TEST(TypoInvNo, PlantsOneAllowedError) {
  rng r(3);
  EXPECT_EQ(typoInvNo(r, "BILL-ABC"), "BILL-ABC1");
  EXPECT_EQ(typoInvNo(r, ""), "1");

  // Only the run "1234" may change; the 9 after the x is a second run and stays. Losing the
  // leading 1 is not in the set, so "INV-234x9" would fail.
  std::set<std::string> allowed = {"INV-01234x9",                              // zero inserted
                                   "INV-134x9",   "INV-124x9",   "INV-123x9",  // digit removed
                                   "INV-11234x9", "INV-12234x9", "INV-12334x9",
                                   "INV-12344x9",                                // doubled
                                   "INV-2134x9",  "INV-1324x9",  "INV-1243x9"};  // swapped
  for (int pos = 0; pos < 4; ++pos)
    for (char d = '0'; d <= '9'; ++d) {
      std::string s = "INV-1234x9";
      // The unchanged text is kept out of the set, so with four digits an error must always show.
      // The loop adds 36 replacements, nine for each position.
      if (s[size_t(4 + pos)] == d) continue;
      s[size_t(4 + pos)] = d;
      allowed.insert(s);
    }
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string t = typoInvNo(r, "INV-1234x9");
    ASSERT_TRUE(allowed.count(t)) << t;
    seen.insert(t);
  }
  // Every kind of error turns up: removal, doubling, swap and the zero.
  for (const char* s : {"INV-134x9", "INV-11234x9", "INV-1324x9", "INV-01234x9"})
    EXPECT_TRUE(seen.count(s)) << s;

  // A single digit cannot be removed or swapped: the text may come back unchanged.
  std::set<std::string> single;
  for (int i = 0; i < 200; ++i) single.insert(typoInvNo(r, "A7"));
  EXPECT_TRUE(single.count("A7"));
  EXPECT_TRUE(single.count("A77"));
  EXPECT_TRUE(single.count("A07"));
}

TEST(Rng, FixedSequenceAndRanges) {
  // xoshiro256** from a splitmix64-expanded seed, checked against an
  // independent implementation, so a seed gives the same corpus everywhere.
  rng r(42);
  // Braces evaluate their elements from left to right, so the three draws are stored in sequence
  // order.
  const uint64_t first[3] = {r.next(), r.next(), r.next()};
  rng again(42);
  for (uint64_t want : first) EXPECT_EQ(again.next(), want);
  EXPECT_EQ(first[0], 0x15780b2e0c2ec716ULL);
  EXPECT_EQ(first[1], 0x6104d9866d113a7eULL);
  EXPECT_EQ(first[2], 0xae17533239e499a1ULL);

  std::vector<int> counts(7, 0);
  // Each value is expected 70000 / 7 = 10000 times. The margin of 500 is over five standard
  // deviations, and the fixed seed makes the outcome repeatable.
  for (int i = 0; i < 70000; ++i) {
    const int64_t x = r.below(7);
    ASSERT_TRUE(x >= 0 && x < 7);
    ++counts[size_t(x)];
    const double u = r.real();
    ASSERT_TRUE(u >= 0 && u < 1);
  }
  for (int c : counts) EXPECT_NEAR(c, 10000, 500);
}

}  // namespace
}  // namespace qv::gen

namespace qv::gen {
namespace {

// The demonstration books are the same on every call, whatever was generated
// before, and every record lies within the statement period.
TEST(DemoBooks, SameEveryTimeAndWithinThePeriod) {
  const Books a = DemoBooks();
  Generate(5, 10, 50, true);  // moves the shared invoice-number source
  const Books b = DemoBooks();
  EXPECT_EQ(a.AP.Invoices, b.AP.Invoices);
  EXPECT_EQ(a.AP.Payments, b.AP.Payments);
  EXPECT_EQ(a.Bank, b.Bank);
  EXPECT_EQ(a.GL, b.GL);
  EXPECT_EQ(a.ARInvoices, b.ARInvoices);
  EXPECT_EQ(a.Receipts, b.Receipts);

  std::vector<std::string> dates;
  // One set serves all six kinds of record, so an ID may not be shared even between, say, a
  // payment and a bank line.
  std::set<std::string> ids;
  auto add = [&](const auto& records) {
    for (const auto& r : records) {
      dates.push_back(r.Date);
      EXPECT_TRUE(ids.insert(r.ID).second) << r.ID;
    }
  };
  add(a.AP.Invoices);
  add(a.AP.Payments);
  add(a.Bank);
  add(a.GL);
  add(a.ARInvoices);
  add(a.Receipts);
  EXPECT_GT(a.AP.Invoices.size(), 250u);
  EXPECT_GT(a.ARInvoices.size(), 50u);
  for (const auto& d : dates) {
    EXPECT_GE(d, "2026-01-05");
    EXPECT_LE(d, "2026-07-14");
  }
  // The statement closes the period with its last line.
  EXPECT_EQ(a.Bank.back().Date, "2026-07-14");
}

TEST(GenerateVendors, CleanMasterKnowsEveryPayeeAndPlantsNothing) {
  // Planting is off here, so the corpus holds no duplicates; the two masters below are both built
  // from it and differ only in their own planting.
  const model::Corpus c = Generate(5, 30, 600, false).first;
  const VendorMaster clean = GenerateVendors(5, c, false);
  EXPECT_FALSE(clean.Truth.Groups);
  std::set<std::string> accounts, taxIds;
  for (const auto& v : clean.Vendors) {
    EXPECT_TRUE(accounts.insert(v.BankAccount).second) << v.ID;
    EXPECT_TRUE(taxIds.insert(v.TaxID).second) << v.ID;
    EXPECT_TRUE(v.ChangedAt.empty());
  }
  const VendorMaster planted = GenerateVendors(5, c, true);
  ASSERT_TRUE(planted.Truth.Groups);
  std::map<std::string, int> perRule;
  for (const auto& g : *planted.Truth.Groups) ++perRule[g.Class];
  // Six rules need enough payees: three go missing, four rounds take three each, and the bank
  // changes come last. With fewer than 16 payees that last rule would get no case and the count
  // would fall short.
  EXPECT_EQ(perRule.size(), 6u);
}

}  // namespace
}  // namespace qv::gen
