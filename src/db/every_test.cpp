// The every-company reads must agree with the per-company ones they stand in for.
#include <gmock/gmock.h>

#include "db/fixture_test.h"

namespace qv::db::testing {
namespace {

using ::testing::ElementsAre;

// Acme and Zeta get records and runs while Idle gets neither, so the every-company maps are
// checked for equal content and also for leaving out a company that has nothing.
TEST_F(StoreTest, EveryCompanyReadsAgreeWithPerCompanyReads) {
  const int64_t acme = s().Companies().CompanyID("Acme"), zeta = s().Companies().CompanyID("Zeta"),
                idle = s().Companies().CompanyID("Idle");
  // RecordImport stores only the list of the kind it is given, so the loop below needs one import
  // per list to get all of this result in.
  imp::Result a;
  a.Invoices = {{"I2", "Acme", "INV-2", "2024-03-02", 200},
                {"I1", "Acme", "INV-1", "2024-03-05", 100}};
  a.Payments = {{"P1", "Acme", "INV-1", "2024-03-06", 100, "ACH"}};
  // Loaded by date, then id: not in the order stored.
  a.BankLines = {{"B2", "2024-03-09", -100, "X", "late"}, {"B1", "2024-03-01", -50, "Y", "early"}};
  imp::Result z;
  z.Invoices = {{"I1", "Zeta", "Z-1", "2024-01-01", 700}};
  z.Receipts = {{"R1", "Zeta", "2024-01-03", 700, "Z-1"}};
  for (const char* kind : {"invoices", "payments", "bank"})
    s().Imports().RecordImport(acme, kind, "a.csv", "", a);
  // Receipts go in before invoices, which makes the invoices batch Zeta's latest import.
  s().Imports().RecordImport(zeta, "receipts", "z-receipts.csv", "", z);
  s().Imports().RecordImport(zeta, "invoices", "z-invoices.csv", "saved", z);

  // Both runs of findings hold one pair each, and only the payments group gets an amount in the
  // calls below.
  const model::Findings pay{"payments", {{"P1", "P2"}}, {{"P1", "P2", 90, {"INV_EXACT"}}}, 0};
  const model::Findings inv{"invoices", {{"I1", "I2"}}, {{"I1", "I2", 80, {"AMT_EXACT"}}}, 0};
  s().Runs().SaveRun(acme, pay, inv, {{GroupKey("payments", {"P1", "P2"}), 4200}}, {}, {});
  s().Runs().SaveRun(zeta, pay, inv, {{GroupKey("payments", {"P1", "P2"}), 10}}, {}, {});
  // Only Zeta's newest run counts.
  s().Runs().SaveRun(zeta, pay, {"invoices", {}, {}, 0}, {{GroupKey("payments", {"P1", "P2"}), 99}},
                     {}, {});
  const auto zetaRun = s().Runs().Findings(zeta, "", "", -1, 0).Rows;
  // The newest run has no invoice findings, so just the payments pair is left, and the check
  // guards the index that follows.
  ASSERT_EQ(zetaRun.size(), 1u);
  s().Review().SetDisposition(zeta, zetaRun[0].ID, "confirmed", "");

  EXPECT_THAT(
      s().Companies().CompanyRows(),
      ElementsAre(CompanyRow{acme, "Acme"}, CompanyRow{idle, "Idle"}, CompanyRow{zeta, "Zeta"}));

  auto every = s().EveryCompany().LoadEveryCompany(
      {"invoices", "payments", "bank", "gl", "receipts", "ar_invoices"});
  EXPECT_EQ(every.count(idle), 0u);
  for (const int64_t co : {acme, zeta}) {
    const model::Corpus c = s().Records().LoadCorpus(co);
    // Indexing adds an empty result for a company the map lacks, so a missing company shows up as
    // a failed comparison.
    const imp::Result& r = every[co];
    EXPECT_EQ(r.Invoices, c.Invoices);
    EXPECT_EQ(r.Payments, c.Payments);
    EXPECT_EQ(r.BankLines, s().Records().LoadBankLines(co));
    EXPECT_EQ(r.GLLines, s().Records().LoadGLLines(co));
    EXPECT_EQ(r.Receipts, s().Records().LoadReceipts(co));
    EXPECT_EQ(r.ARInvoices, s().Records().LoadARInvoices(co));
  }
  // B1 was stored second but is dated 2024-03-01, before B2 on 2024-03-09.
  EXPECT_EQ(every[acme].BankLines[0].ID, "B1");
  EXPECT_TRUE(s().EveryCompany().LoadEveryCompany({"gl"}).empty());

  const auto runs = s().EveryCompany().LatestRuns();
  const auto statuses = s().EveryCompany().LatestStatusCounts();
  EXPECT_EQ(runs.count(idle), 0u);
  EXPECT_EQ(statuses.count(idle), 0u);
  for (const int64_t co : {acme, zeta}) {
    // A company missing from the map makes at() throw, which also fails the test.
    EXPECT_EQ(runs.at(co), s().Runs().LatestRun(co));
    EXPECT_EQ(statuses.at(co), s().Runs().StatusCounts(co));
  }
  EXPECT_EQ(statuses.at(zeta), (StatusTable{{"confirmed", {1, 99}}}));
  // Two groups are pending, but only the payments one has an amount, so the sum is 4200.
  EXPECT_EQ(statuses.at(acme), (StatusTable{{"pending", {2, 4200}}}));

  const auto imports = s().EveryCompany().LatestImports();
  EXPECT_EQ(imports.count(idle), 0u);
  // The loop imported bank last.
  EXPECT_EQ(imports.at(acme).Kind, "bank");
  EXPECT_EQ(imports.at(zeta).Kind, "invoices");
  EXPECT_EQ(imports.at(zeta).Filename, "z-invoices.csv");
  EXPECT_FALSE(imports.at(zeta).ImportedAt.empty());
}

}  // namespace
}  // namespace qv::db::testing
