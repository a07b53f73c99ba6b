#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "gen/gen.h"

namespace qv::engine {
namespace {

using model::Corpus;
using model::FindingPair;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

model::Invoice inv(std::string id, std::string vendor, std::string no, int64_t amount,
                   std::string date = "2024-01-01") {
  return {std::move(id), std::move(vendor), std::move(no), std::move(date), amount};
}

model::Payment pay(std::string id, std::string vendor, std::string no, std::string date,
                   int64_t amount) {
  return {std::move(id), std::move(vendor), std::move(no), std::move(date), amount, "ACH"};
}

// The corpus as read in place, viewing c's text.
model::CorpusText textOf(const Corpus& c) {
  model::CorpusText t;
  for (const auto& i : c.Invoices)
    t.Invoices.push_back(
        model::KeepRecordText(t, {i.ID, i.Vendor, i.InvoiceNo, i.Date}, i.AmountCents));
  for (const auto& p : c.Payments)
    t.Payments.push_back(
        model::KeepRecordText(t, {p.ID, p.Vendor, p.InvoiceNo, p.Date}, p.AmountCents));
  return t;
}

const std::vector<std::string> kOverpaid = {"GROUP_OVERPAID_VS_REGISTER"};

TEST(AuditPayments, EmptyCorpus) {
  const model::Findings f = AuditPayments(Corpus{});
  EXPECT_EQ(f.Kind, "payments");
  EXPECT_THAT(f.Groups, IsEmpty());
  EXPECT_THAT(f.Pairs, IsEmpty());
  EXPECT_EQ(f.OrphanPayments, 0);
  EXPECT_EQ(AuditInvoices(Corpus{}).Kind, "invoices");
}

TEST(AuditPayments, DuplicatePayment) {
  Corpus c;
  c.Invoices = {inv("i1", "Acme", "INV-1", 10000)};
  c.Payments = {pay("p1", "Acme", "INV-1", "2024-01-05", 10000),
                pay("p2", "Acme", "INV-1", "2024-01-05", 10000)};
  const model::Findings f = AuditPayments(c);
  EXPECT_THAT(f.Pairs, ElementsAre(FindingPair{
                           "p1", "p2", 95, {"INV_EXACT", "AMT_EXACT", "DATE_SAME_DAY"}}));
  EXPECT_THAT(f.Groups, ElementsAre(ElementsAre("p1", "p2")));
  EXPECT_EQ(f.OrphanPayments, 0);
}

TEST(AuditPayments, InstalmentsWithinTheInvoiceAreNotReported) {
  Corpus c;
  c.Invoices = {inv("i1", "Acme", "INV-1", 50000)};
  c.Payments = {pay("p1", "Acme", "INV-1", "2024-01-05", 25000),
                pay("p2", "Acme", "INV-1", "2024-02-04", 25000)};
  const model::Findings f = AuditPayments(c);
  EXPECT_THAT(f.Pairs, IsEmpty());
  EXPECT_THAT(f.Groups, IsEmpty());
}

TEST(AuditPayments, OverpaymentWithoutAHighScore) {
  Corpus c;
  c.Invoices = {inv("i1", "Acme", "INV-1", 50000)};
  // List order, not id order, decides which record is A.
  c.Payments = {pay("p9", "Acme", "INV-1", "2024-01-05", 30000),
                pay("p1", "Acme", "INV-1", "2024-03-05", 24000)};
  const model::Findings f = AuditPayments(c);
  EXPECT_THAT(f.Pairs, ElementsAre(FindingPair{"p9", "p1", 80, kOverpaid}));
  EXPECT_THAT(f.Groups, ElementsAre(ElementsAre("p1", "p9")));
}

TEST(AuditPayments, ToleranceBoundary) {
  // Invoice of 50000: the tolerance is 50250 exactly.
  const struct {
    int64_t first, second;
    std::vector<FindingPair> pairs;
  } cases[] = {
      {25125, 25125, {}},  // scores 95, but within the tolerance: instalments
      {25125, 25126, {FindingPair{"p1", "p2", 80, kOverpaid}}},  // scores 65, overpaid
      {25000, 25249, {}},
  };
  for (const auto& tc : cases) {
    Corpus c;
    c.Invoices = {inv("i1", "Acme", "INV-1", 50000)};
    c.Payments = {pay("p1", "Acme", "INV-1", "2024-01-05", tc.first),
                  pay("p2", "Acme", "INV-1", "2024-01-05", tc.second)};
    const model::Findings f = AuditPayments(c);
    EXPECT_EQ(f.Pairs, tc.pairs) << tc.first << "+" << tc.second;
    EXPECT_EQ(f.Groups.size(), tc.pairs.size()) << tc.first << "+" << tc.second;
  }
}

TEST(AuditPayments, ToleranceIsExactForLargeAmounts) {
  // 12345 × 1.005 = 12406.725: payments totalling 12406 are instalments,
  // 12407 an overpayment. Near the top of the range nothing overflows.
  for (const auto& [reg, total, over] : std::vector<std::tuple<int64_t, int64_t, bool>>{
           {12345, 12406, false},
           {12345, 12407, true},
           {INT64_MAX / 2, INT64_MAX / 2, false},
       }) {
    Corpus c;
    c.Invoices = {inv("i1", "Acme", "INV-1", reg)};
    c.Payments = {pay("p1", "Acme", "INV-1", "2024-01-05", total / 2),
                  pay("p2", "Acme", "INV-1", "2024-04-05", total - total / 2)};
    EXPECT_EQ(AuditPayments(c).Groups.size(), over ? 1u : 0u) << reg << " " << total;
  }
}

TEST(AuditPayments, LongNumbersAndManyVendorsMatchTheRegister) {
  // Numbers of every length and thousands of vendors take the same paths
  // through the register as short ones.
  for (const std::string no : {"INV-1", "ABCDEFGHIJ-1", "INVOICE-2024-ABCDEFGHIJKLMNOP-77"}) {
    Corpus c;
    c.Invoices = {inv("i1", "Acme", no, 10000), inv("i2", "Acme", no + "8", 10000)};
    c.Payments = {pay("p1", "Acme", no, "2024-01-05", 10000),
                  pay("p2", "Acme", no, "2024-01-05", 10000),
                  pay("p3", "Acme", no + "9", "2024-03-05", 500)};
    const model::Findings f = AuditPayments(c);
    EXPECT_THAT(f.Pairs, ElementsAre(FindingPair{
                             "p1", "p2", 95, {"INV_EXACT", "AMT_EXACT", "DATE_SAME_DAY"}}))
        << no;
    EXPECT_EQ(f.OrphanPayments, 1) << no;
  }
  Corpus c;
  for (int v = 0; v < 2100; ++v) {
    const std::string vendor = "Vendor " + std::to_string(v);
    c.Invoices.push_back(inv("i" + std::to_string(v), vendor, "A-" + std::to_string(v), 20000));
    c.Payments.push_back(
        pay("p" + std::to_string(v), vendor, "A-" + std::to_string(v), "2024-01-05", 15000));
  }
  // The last vendor's invoice is paid twice over a quarter apart.
  c.Payments.push_back(pay("q", "Vendor 2099", "A-2099", "2024-04-05", 6000));
  c.Payments.push_back(
      pay("r", "Vendor 4000", "A-2099", "2024-04-05", 15000));  // not in the register
  const model::Findings f = AuditPayments(c);
  EXPECT_THAT(f.Pairs, ElementsAre(FindingPair{"p2099", "q", 80, kOverpaid}));
  EXPECT_EQ(f.OrphanPayments, 1);
}

TEST(AuditPayments, OrphansAndRegisterAmounts) {
  Corpus c;
  c.Invoices = {
      inv("i1", "Acme", "INV-2", 30000),  // the key's largest amount counts
      inv("i2", "ACME LTD", "inv-002", 50000),
      inv("i3", "Acme", "INV-3", 0),  // zero and negative amounts make no entry
      inv("i4", "Acme", "INV-3", -100),
  };
  c.Payments = {
      pay("p1", "Acme", "INV-2", "2024-01-05", 25000),
      pay("p2", "Acme", "INV-2", "2024-01-06", 25000),
      pay("p3", "Acme", "INV-3", "2024-01-05", 700),
      pay("p4", "Bolt", "X-77", "2024-05-05", 9000),
      pay("p5", "Bolt", "X-77", "2024-05-05", 9000),
  };
  const model::Findings f = AuditPayments(c);
  // p1+p2 = 50000 is within the register's 50000; p4 and p5 are orphans and
  // a duplicate pair.
  EXPECT_THAT(f.Pairs, ElementsAre(FindingPair{
                           "p4", "p5", 95, {"INV_EXACT", "AMT_EXACT", "DATE_SAME_DAY"}}));
  EXPECT_THAT(f.Groups, ElementsAre(ElementsAre("p4", "p5")));
  EXPECT_EQ(f.OrphanPayments, 3);
}

TEST(AuditPayments, HighScoringOverpaymentNeedsNoExtraPairs) {
  Corpus c;
  c.Invoices = {inv("i1", "Acme", "INV-1", 50000)};
  c.Payments = {pay("p1", "Acme", "INV-1", "2024-01-05", 25000),
                pay("p2", "Acme", "INV-1", "2024-01-07", 25000),
                pay("p3", "Acme", "INV-1", "2024-01-09", 25000)};
  const model::Findings f = AuditPayments(c);
  ASSERT_EQ(f.Pairs.size(), 3u);
  for (const auto& p : f.Pairs) EXPECT_NE(p.Rules, kOverpaid);
  EXPECT_THAT(f.Groups, ElementsAre(ElementsAre("p1", "p2", "p3")));
}

TEST(AuditPayments, OverpaidKeyJoinsWhatIsNotYetConnected) {
  Corpus c;
  c.Invoices = {inv("i1", "Acme", "INV-1", 10000)};
  // p2 and p3 already pair up (same day, equal amounts); p1 and p4 only join
  // through the overpayment, each by one pair to the first payment.
  c.Payments = {pay("p1", "Acme", "INV-1", "2024-01-01", 4000),
                pay("p2", "Acme", "INV-1", "2024-06-01", 3000),
                pay("p3", "Acme", "INV-1", "2024-06-01", 3000),
                pay("p4", "Acme", "INV-1", "2024-09-01", 1000)};
  const model::Findings f = AuditPayments(c);
  EXPECT_THAT(f.Pairs,
              UnorderedElementsAre(
                  FindingPair{"p2", "p3", 95, {"INV_EXACT", "AMT_EXACT", "DATE_SAME_DAY"}},
                  FindingPair{"p1", "p2", 80, kOverpaid}, FindingPair{"p1", "p4", 80, kOverpaid}));
  EXPECT_THAT(f.Groups, ElementsAre(ElementsAre("p1", "p2", "p3", "p4")));
}

TEST(AuditPayments, ChainsFormOneGroup) {
  Corpus c;
  // Numbers one edit apart in a chain; the ends are two edits apart and score
  // too low on their own. No final digits, so no series.
  c.Payments = {pay("p1", "Acme", "A5000X", "2024-01-05", 1000),
                pay("p2", "Acme", "A5001X", "2024-01-05", 1000),
                pay("p3", "Acme", "A5011X", "2024-01-05", 1000)};
  const model::Findings f = AuditPayments(c);
  const std::vector<std::string> edit1 = {"INV_EDIT1", "AMT_EXACT", "DATE_SAME_DAY"};
  EXPECT_THAT(f.Pairs, UnorderedElementsAre(FindingPair{"p1", "p2", 78, edit1},
                                            FindingPair{"p2", "p3", 78, edit1}));
  EXPECT_THAT(f.Groups, ElementsAre(ElementsAre("p1", "p2", "p3")));
  EXPECT_EQ(f.OrphanPayments, 3);
}

TEST(AuditInvoices, SeriesSkipAndNoRegister) {
  Corpus c;
  c.Invoices = {inv("i1", "Host", "HOST-101", 9900, "2024-01-01"),
                inv("i2", "Host", "HOST-102", 9900, "2024-02-01"),
                inv("i3", "Host", "HOST-103", 9900, "2024-03-01"),
                // Same series key but an equal number: still scored.
                inv("i4", "Host", "HOST-103", 9900, "2024-03-02")};
  // Overpaid payments mean nothing to the invoice audit.
  c.Payments = {pay("p1", "Host", "HOST-101", "2024-01-05", 9000),
                pay("p2", "Host", "HOST-101", "2024-05-05", 9000)};
  const model::Findings f = AuditInvoices(c);
  EXPECT_THAT(f.Pairs, ElementsAre(FindingPair{
                           "i3", "i4", 91, {"INV_EXACT", "AMT_EXACT", "DATE_WITHIN_WEEK"}}));
  EXPECT_THAT(f.Groups, ElementsAre(ElementsAre("i3", "i4")));
  EXPECT_EQ(f.OrphanPayments, 0);

  // Two bills alone are no series: on the same day they pair up.
  c.Invoices.resize(2);
  c.Invoices[1].Date = "2024-01-01";
  const model::Findings two = AuditInvoices(c);
  EXPECT_THAT(two.Pairs, ElementsAre(FindingPair{
                             "i1", "i2", 78, {"INV_EDIT1", "AMT_EXACT", "DATE_SAME_DAY"}}));
}

// Both audits together give what each gives alone, on the corpus as stored
// or as read in place, on one thread or two.
TEST(AuditAll, SameFindingsAsEachAuditAlone) {
  Corpus c = gen::Generate(42, 60, 3000, true).first;
  // Vendors the payments name only after the register does, and numbers too
  // long to pack, paid twice over.
  c.Invoices.insert(c.Invoices.begin(),
                    inv("IX1", "Zeta Unseen GmbH", "ZX-0000000000000000123456", 10000));
  c.Invoices.push_back(inv("IX2", "Omega New Ltd", "OM-77", 5000));
  for (const char* id : {"PX1", "PX2"}) {
    c.Payments.push_back(pay(id, "ZETA UNSEEN", "zx 0000000000000000123456", "2024-02-01", 10000));
    c.Payments.push_back(pay(std::string(id) + "b", "Omega New", "OM77", "2024-02-03", 5000));
  }
  const model::Findings pays = AuditPayments(c), invs = AuditInvoices(c);
  ASSERT_FALSE(pays.Pairs.empty());
  ASSERT_FALSE(invs.Pairs.empty());
  EXPECT_THAT(pays.Groups, testing::Contains(ElementsAre("PX1", "PX2")));
  EXPECT_THAT(pays.Groups, testing::Contains(ElementsAre("PX1b", "PX2b")));
  EXPECT_EQ(AuditPayments(textOf(c)), pays);
  // The same pairs in the same order on one thread and on two.
  for (unsigned threads : {1u, 2u, 5u}) {
    for (const Audits& both : {AuditAll(c, threads), AuditAll(textOf(c), threads)}) {
      EXPECT_EQ(both.Payments, pays) << threads;
      EXPECT_EQ(both.Invoices, invs) << threads;
    }
  }
}

}  // namespace
}  // namespace qv::engine
