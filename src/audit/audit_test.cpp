/*
 * Tests the amount at risk on small hand-built corpora, then runs whole audits against the
 * fixture's store. The store tests import records first, call RunAudit, and compare the returned
 * Run with the rows read back through Runs().Findings. Auditing the same company twice shows what
 * carries over from one stored run to the next. Groups are looked up by the key that db::GroupKey
 * builds from kind and members.
 */
#include "audit/audit.h"

#include <gtest/gtest.h>

#include "db/fixture_test.h"

namespace qv::audit {
namespace {

// The defaults give every payment the same vendor, invoice number and date, so payments built with
// only an id and an amount fall under one register key and differ in nothing but those two.
model::Payment pay(std::string id, int64_t cents, std::string vendor = "Acme Ltd",
                   std::string inv = "INV-100") {
  return {std::move(id), std::move(vendor), std::move(inv), "2024-03-01", cents, ""};
}

// Each case is one payment group. With 13000 paid and register amounts of 4000 and 1000 the
// expected risk is 13000 - 4000 = 9000, whereas leaving out the largest payment would give 8000,
// so the case tells the two rules apart. When the register covers the whole sum, 20000 against
// 30000, the expected risk is again 10000, as with no register invoice.
TEST(AtRisk, PaymentGroupsAgainstTheRegister) {
  struct Case {
    const char* name;
    std::vector<int64_t> paid;
    std::vector<int64_t> invoiced;  // register invoices under the same key
    int64_t risk;
  };
  const Case cases[] = {
      {"no register invoice", {10000, 10000}, {}, 10000},
      {"register below the sum", {10000, 10000}, {15000}, 5000},
      {"largest register amount counts", {4000, 4000, 5000}, {4000, 1000}, 9000},
      {"sum within the register", {10000, 10000}, {30000}, 10000},
      {"non-positive register ignored", {10000, 10000}, {0, -500}, 10000},
  };
  for (const auto& c : cases) {
    model::Corpus corpus;
    std::vector<std::string> members;
    for (size_t i = 0; i < c.paid.size(); ++i) {
      corpus.Payments.push_back(pay("P" + std::to_string(i), c.paid[i]));
      members.push_back("P" + std::to_string(i));
    }
    // Same register key despite different spelling of vendor and number.
    for (size_t i = 0; i < c.invoiced.size(); ++i)
      corpus.Invoices.push_back(
          {"I" + std::to_string(i), "ACME LTD.", "inv100", "2024-02-01", c.invoiced[i]});
    // One group holds all the payments and the pair list stays empty, so the amounts are worked
    // out from the members alone.
    model::Findings payF{"payments", {members}, {}, 0};
    const RiskTables t = AtRisk(corpus, payF, model::Findings{"invoices", {}, {}, 0});
    EXPECT_EQ(t.Amounts.at(db::GroupKey("payments", members)), c.risk) << c.name;
  }
}

TEST(AtRisk, VendorAndInvoiceNumberTexts) {
  model::Corpus corpus;
  // I1 has no vendor, so the group's vendor text has to come from a later member, and I2 and I3
  // share a number to show that repeats are merged.
  corpus.Invoices = {{"I1", "", "B-2", "2024-01-01", 500},
                     {"I2", "Beta Co", "A-1", "2024-01-02", 700},
                     {"I3", "Gamma", "A-1", "2024-01-03", 300}};
  corpus.Payments = {pay("P1", 100, "Pay Vendor", "X")};
  // Members are looked up among records of the group's own kind: "I9" and
  // "P1" are unknown invoices and count as 0 with empty texts.
  const std::vector<std::string> members = {"I1", "I2", "I3", "I9", "P1"};
  const RiskTables t = AtRisk(corpus, model::Findings{"payments", {}, {}, 0},
                              model::Findings{"invoices", {members}, {}, 0});
  const std::string key = db::GroupKey("invoices", members);
  // The texts come sorted and without repeats: the empty number of the unknown members sorts first
  // and leaves the leading comma, and A-1 appears once.
  EXPECT_EQ(t.InvoiceNos.at(key), ", A-1, B-2");
  EXPECT_EQ(t.Vendors.at(key), "Beta Co");
  EXPECT_EQ(t.Amounts.at(key), 800);  // 1500 minus the largest, 700
}

using RunAuditTest = db::testing::StoreTest;

TEST_F(RunAuditTest, StoresTheRunOnlyWhenAsked) {
  const int64_t co = s().Companies().CompanyID("Acme");
  imp::Result payments, invoices;
  payments.Payments = {pay("P1", 10000), pay("P2", 10000)};
  invoices.Invoices = {{"I1", "Acme Ltd", "INV-100", "2024-02-01", 15000}};
  s().Imports().RecordImport(co, "payments", "p.csv", "", payments);
  s().Imports().RecordImport(co, "invoices", "i.csv", "", invoices);

  // Without save the run still carries its groups and amounts, but both tables must stay empty.
  const audit::Run look = RunAudit(s(), co, false);
  EXPECT_EQ(look.Invoices, 1);
  EXPECT_EQ(look.Payments, 2);
  ASSERT_EQ(look.Pay.Groups.size(), 1u);
  const std::string key = db::GroupKey("payments", look.Pay.Groups[0]);
  EXPECT_EQ(look.Risk.Amounts.at(key), 5000);
  EXPECT_FALSE(look.Saved);
  EXPECT_EQ(count("audit_runs"), 0);
  EXPECT_EQ(count("findings"), 0);

  const audit::Run saved = RunAudit(s(), co, true);
  ASSERT_TRUE(saved.Saved);
  // The stored time is read before the findings are saved, the returned one after.
  auto latest = s().Runs().LatestRun(co);
  ASSERT_TRUE(latest);
  EXPECT_LE(latest->RanAt, saved.Saved->RanAt);
  // RanAt is the one field allowed to differ, so it is levelled before the two summaries are
  // compared as a whole.
  latest->RanAt = saved.Saved->RanAt;
  EXPECT_EQ(latest, saved.Saved);
  EXPECT_EQ(saved.Saved->PayGroups, 1);
  const auto rows = s().Runs().Findings(co, "", "", -1, 0).Rows;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].GroupKey, key);
  EXPECT_EQ(rows[0].AmountAtRisk, 5000);
  EXPECT_EQ(rows[0].Vendor, "Acme Ltd");
  EXPECT_EQ(rows[0].InvoiceNos, "INV-100");
}

// V1 and V2 write the same account and tax id differently, so the two shared-value findings depend
// on normalising both. P1's vendor is in the master and P2's is not, which gives the third
// finding.
TEST_F(RunAuditTest, VendorFindingsJoinTheQueueAndKeepTheirDecisions) {
  const int64_t co = s().Companies().CompanyID("Acme");
  imp::Result payments, vendors;
  payments.Payments = {pay("P1", 10000, "Acme Ltd", "A"), pay("P2", 700, "Zed", "Z")};
  // V1 and V2 share an account and a tax id: two findings over the same records.
  vendors.Vendors = {{"V1", "Acme Ltd", "DE89 3704 0044 0532 0130 00", "", "TX-1", "", "", ""},
                     {"V2", "Bolt", "de89370400440532013000", "", "TX1", "", "", ""}};
  s().Imports().RecordImport(co, "payments", "p.csv", "", payments);
  s().Imports().RecordImport(co, "vendors", "v.csv", "", vendors);

  const audit::Run first = RunAudit(s(), co, true);
  EXPECT_EQ(first.Vendors, 2);
  ASSERT_EQ(first.VendorFindings.size(), 3u);
  auto rows = s().Runs().Findings(co, "vendors", "", -1, 0).Rows;
  ASSERT_EQ(rows.size(), 3u);
  // By amount at risk: the unknown payee's 700 first.
  EXPECT_EQ(rows[0].Members, std::vector<std::string>{"P2"});
  EXPECT_EQ(rows[0].AmountAtRisk, 700);
  EXPECT_EQ(rows[0].Pairs.at(0).Rules, std::vector<std::string>{"PAYEE_NOT_IN_MASTER"});
  // Equal members under two rules must still have different keys, or a decision on one finding
  // would also land on the other.
  EXPECT_NE(rows[1].GroupKey, rows[2].GroupKey);
  EXPECT_EQ(rows[1].Members, rows[2].Members);
  for (const auto& r : rows) {
    EXPECT_EQ(r.Kind, "vendors");
    EXPECT_FALSE(r.Evidence.empty());
    // The note names the rule, so the second run can show that each decision returned to its own
    // finding and not to the one with the same members.
    ASSERT_TRUE(
        s().Review().SetDisposition(co, r.ID, "vendor_contact", "called " + r.Pairs[0].Rules[0]));
  }

  const audit::Run second = RunAudit(s(), co, true);
  rows = s().Runs().Findings(co, "vendors", "", -1, 0).Rows;
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& r : rows) {
    // The rows belong to the new run, while status and note are those set on the rows of the
    // first.
    EXPECT_EQ(r.RunID, second.Saved->RunID);
    EXPECT_EQ(r.Status, "vendor_contact");
    EXPECT_EQ(r.Note, "called " + r.Pairs[0].Rules[0]);
  }
}

// A payee missing from an empty master is no finding, and a single payment forms no duplicate
// group, so a saved run stores no findings here.
TEST_F(RunAuditTest, NoVendorMasterNoVendorFindings) {
  const int64_t co = s().Companies().CompanyID("Acme");
  imp::Result payments;
  payments.Payments = {pay("P1", 10000, "Nobody")};
  s().Imports().RecordImport(co, "payments", "p.csv", "", payments);
  const audit::Run run = RunAudit(s(), co, true);
  EXPECT_EQ(run.Vendors, 0);
  EXPECT_TRUE(run.VendorFindings.empty());
  EXPECT_EQ(count("findings"), 0);
}

}  // namespace
}  // namespace qv::audit
