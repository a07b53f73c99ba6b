/*
 * Checks the portfolio's combined rows against figures worked out separately for each company. One
 * store holds three companies: one without records, the audited demo company and one with
 * hand-made records but no audit. The demo row is compared with the single-company loaders,
 * reconciliation and cash application, the fresh row with numbers that follow from its few
 * records. All changes to the store must come before Build, since the rows are a snapshot.
 */
#include "portfolio/portfolio.h"

#include <gmock/gmock.h>

#include "cashapp/cashapp.h"
#include "db/fixture_test.h"
#include "demo/demo.h"
#include "recon/recon.h"

namespace qv::portfolio {
namespace {

using db::testing::StoreTest;

TEST_F(StoreTest, PortfolioRowsAgreeWithEachCompanysOwnViews) {
  const demo::Loaded d = demo::Load(s());
  const int64_t empty = s().Companies().CompanyID("Aardvark Ltd");
  // A company with records but no audit: its figures come from the records alone.
  const int64_t fresh = s().Companies().CompanyID("Zephyr & <Sons>");
  // Payments and receivable invoices stay empty, so nothing can match the bank line or absorb the
  // receipt.
  imp::Result r;
  r.Invoices = {{"I1", "Acme", "INV-1", "2024-03-01", 100000}};
  r.GLLines = {{"G1", "2024-03-31", 135061, "JE", "AP control"}};
  r.BankLines = {{"B1", "2024-03-05", -2500, "", "fee"}};
  r.Receipts = {{"R1", "Nobody", "2024-03-02", 700, ""}};
  for (const char* kind : {"invoices", "gl", "bank", "receipts"})
    s().Imports().RecordImport(fresh, kind, kind, "", r);

  // One demo finding is confirmed, so the two money columns differ.
  const auto pending = s().Runs().Findings(d.Company, "payments", "pending", 1, 0).Rows;
  ASSERT_EQ(pending.size(), 1u);
  // Has to precede both Build and the StatusCounts call below, so that the two see the same
  // dispositions.
  s().Review().SetDisposition(d.Company, pending[0].ID, "confirmed", "");

  const std::vector<Row> rows = Build(s());
  // Rows come by name: Aardvark, the demo company, Zephyr. With three of them, both of Build's
  // compute passes have work: indexes 0 and 2 in one, 1 in the other.
  ASSERT_EQ(rows.size(), 3u);
  Row untouched;
  untouched.CompanyID = empty;
  untouched.Company = "Aardvark Ltd";
  // The defaulted comparison covers every field, so a figure leaking in from another company would
  // fail here.
  EXPECT_EQ(rows[0], untouched);

  const Row& demoRow = rows[1];
  EXPECT_EQ(demoRow.Company, demo::kCompany);
  const model::Corpus c = s().Records().LoadCorpus(d.Company);
  const recon::Report rec =
      recon::Reconcile(c.Invoices, c.Payments, s().Records().LoadBankLines(d.Company),
                       s().Records().LoadGLLines(d.Company));
  const cashapp::Report cash = cashapp::Apply(s().Records().LoadARInvoices(d.Company),
                                              s().Records().LoadReceipts(d.Company));
  const db::StatusTable st = s().Runs().StatusCounts(d.Company);
  EXPECT_EQ(demoRow.Records,
            d.Invoices + d.Payments + d.BankLines + d.GLLines + d.ARInvoices + d.Receipts);
  EXPECT_EQ(demoRow.LastAudit, s().Runs().LatestRun(d.Company)->RanAt);
  EXPECT_EQ(demoRow.AwaitingReview, st.at("pending").Count);
  EXPECT_EQ(demoRow.AtRisk, st.at("pending").RiskCents);
  // Exactly one finding was confirmed, so the column equals that finding's own amount.
  EXPECT_EQ(demoRow.ConfirmedAtRisk, pending[0].AmountAtRisk);
  // Keeps the comparison above from passing merely because both sides are zero.
  EXPECT_GT(demoRow.ConfirmedAtRisk, 0);
  EXPECT_EQ(demoRow.GLDifference, rec.GLDifference);
  EXPECT_EQ(demoRow.BankUnmatched, rec.BankUnmatched);
  EXPECT_GT(demoRow.BankUnmatched, 0);
  ASSERT_TRUE(cash.Unapplied);
  EXPECT_EQ(demoRow.UnappliedReceipts, int64_t(cash.Unapplied->size()));
  EXPECT_EQ(demoRow.Unapplied, cash.TotalUnapplied);
  ASSERT_TRUE(demoRow.LastImport);
  // The demo's newest batch is the receipts one, although it loads other kinds as well.
  EXPECT_EQ(demoRow.LastImport->Kind, "receipts");

  const Row& freshRow = rows[2];
  EXPECT_EQ(freshRow.Company, "Zephyr & <Sons>");
  // One invoice, one ledger line, one bank line and one receipt.
  EXPECT_EQ(freshRow.Records, 4);
  EXPECT_FALSE(freshRow.LastAudit);
  EXPECT_EQ(freshRow.AwaitingReview, 0);
  // With no payments the subledger balance is the whole invoice, 100000, which leaves 35061.
  EXPECT_EQ(freshRow.GLDifference, 135061 - 100000);
  EXPECT_EQ(freshRow.BankUnmatched, 1);
  EXPECT_EQ(freshRow.UnappliedReceipts, 1);
  EXPECT_EQ(freshRow.Unapplied, 700);
  ASSERT_TRUE(freshRow.LastImport);
  // Receipts were recorded last in the loop above, so that batch is the newest.
  EXPECT_EQ(freshRow.LastImport->Kind, "receipts");
}

}  // namespace
}  // namespace qv::portfolio
