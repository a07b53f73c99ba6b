/*
 * Checks the reports at three levels: sheets built from hand-filled data, data read back from a
 * temporary SQLite store, and the drawing operations in the finished PDF. The show helpers turn
 * cells into text so that whole rows compare at once, and texts does the same for a page's text
 * operations. Tests on the StoreReport fixture save imports and runs first and then build a report
 * from them. Many expected positions follow from the layout's margins and line heights, so a
 * change to those moves the numbers here.
 */
#include "report/report.h"
#include "report/shared.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <regex>

#include "report/layout.h"

namespace qv::report {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// A sheet row as comparable texts: numbers prefixed with '#', blanks as "".
std::vector<std::string> show(const std::vector<xlsx::Cell>& row) {
  std::vector<std::string> out;
  for (const auto& c : row) {
    if (!c.IsNum) {
      out.push_back(c.Text);
    } else {
      // Default stream formatting keeps six significant digits and drops trailing zeros: 9.5 gives
      // "#9.5" and 1234.56 gives "#1234.56". Longer amounts would come out rounded, so keep test
      // values within six digits.
      std::ostringstream s;
      s << '#' << c.Num;
      out.push_back(s.str());
    }
  }
  return out;
}
// Row 0 of the result is the header on table sheets, so the first data row is at index 1.
std::vector<std::vector<std::string>> show(const xlsx::Sheet& s) {
  std::vector<std::vector<std::string>> out;
  for (const auto& r : s.Rows) out.push_back(show(r));
  return out;
}

TEST(Helpers, MoneyAndLabels) {
  // The cases cover both sides of a thousands comma, a sign on an amount below one dollar, and
  // INT64_MIN, which has no positive counterpart in int64_t.
  const std::vector<std::pair<int64_t, std::string>> money = {
      {123456, "$1,234.56"},
      {-123456, "-$1,234.56"},
      {-5, "-$0.05"},
      {0, "$0.00"},
      {99, "$0.99"},
      {100000, "$1,000.00"},
      {100000000, "$1,000,000.00"},
      {12345678, "$123,456.78"},
      {INT64_MIN, "-$92,233,720,368,547,758.08"},
  };
  for (const auto& [cents, text] : money) EXPECT_EQ(Money(cents), text) << cents;
  EXPECT_DOUBLE_EQ(dollars(-1250), -12.5);
  EXPECT_EQ(statusName("pending"), "Awaiting review");
  EXPECT_EQ(statusName("confirmed"), "Confirmed duplicate");
  EXPECT_EQ(statusName("valid"), "Reviewed — valid payment");
  EXPECT_EQ(statusName("vendor_contact"), "Needs vendor contact");
  // Codes without a label come back unchanged, here and for the category "other" below.
  EXPECT_EQ(statusName("escalated"), "escalated");
  EXPECT_EQ(categoryName("unpaid_invoice_aged"), "Unpaid invoice (aged)");
  EXPECT_EQ(categoryName("bank_line_unmatched"), "Bank line unmatched");
  EXPECT_EQ(categoryName("other"), "other");

  db::FindingRow f;
  EXPECT_EQ(rulesOf(f), "");
  // B fires in both pairs and is listed once, at its first place.
  f.Pairs = {{"P1", "P2", 90, {"A", "B"}}, {"P2", "P3", 80, {"B", "C"}}};
  EXPECT_EQ(rulesOf(f), "A, B, C");
  EXPECT_TRUE(std::regex_match(localNow(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d)")));
}

// Builds a finding without a store. Its code AMOUNT_EXACT is not in the rule texts, which know
// AMT_EXACT, so it also exercises the fallback for unknown codes.
db::FindingRow finding(std::string kind, std::string vendor, std::string invs, int64_t score,
                       int64_t risk, std::string status) {
  db::FindingRow f;
  f.Kind = std::move(kind);
  f.Vendor = std::move(vendor);
  f.InvoiceNos = std::move(invs);
  f.MaxScore = score;
  f.AmountAtRisk = risk;
  f.Status = std::move(status);
  f.Pairs = {{"P1", "P2", static_cast<int>(score), {"INV_EXACT", "AMOUNT_EXACT"}}};
  return f;
}

TEST(FindingsSheets, WithoutRun) {
  FindingsData d;
  d.Company = "Acme";
  d.GeneratedAt = "2024-03-31 14:05";
  const auto sheets = FindingsSheets(d);
  // Six sheets, not seven: the vendor master sheet is left out when it has no findings.
  ASSERT_THAT(sheets, SizeIs(6));
  EXPECT_EQ(sheets[0].Name, "Summary");
  EXPECT_THAT(sheets[0].ColWidths, ElementsAre(42, 22, 22));
  EXPECT_THAT(show(sheets[0]),
              ElementsAre(ElementsAre("Duplicate Payment Audit — Findings Report"),
                          ElementsAre("Company", "Acme"),
                          ElementsAre("Generated", "2024-03-31 14:05"), ElementsAre("", ""),
                          ElementsAre("Review status", "Findings", "Money at risk (payments)")));
  // With no findings a table sheet still carries its header row.
  EXPECT_THAT(show(sheets[1]),
              ElementsAre(ElementsAre("Kind", "Vendor", "Invoice(s)", "Score", "Amount at risk",
                                      "Status", "Rules fired", "Earlier decision")));
  EXPECT_THAT(sheets[1].ColWidths, ElementsAre(12, 30, 22, 8, 16, 24, 40, 50));
  EXPECT_EQ(sheets[2].Name, "Vendor recovery");
  EXPECT_THAT(show(sheets[2]), ElementsAre(ElementsAre("Vendor", "Findings", "Amount at risk",
                                                       "Confirmed at risk")));
  EXPECT_EQ(sheets[3].Name, "Disposition trail");
  EXPECT_THAT(sheets[3].ColWidths, ElementsAre(20, 12, 30, 22, 24, 50));
  EXPECT_THAT(show(sheets[3]),
              ElementsAre(ElementsAre("When", "Kind", "Vendor", "Invoice(s)", "Decision", "Note")));
  EXPECT_EQ(sheets[4].Name, "What the rules mean");
  EXPECT_THAT(show(sheets[4]), ElementsAre(ElementsAre("Rule", "What it means")));
  EXPECT_EQ(sheets[5].Name, "Members");
  EXPECT_THAT(show(sheets[5]), ElementsAre(ElementsAre("Finding", "Kind", "Status", "Score",
                                                       "Rules", "Member", "Vendor", "Invoice no.",
                                                       "Date", "Amount", "Last decision", "Note")));
  // Every sheet but the summary has a header row to freeze and filter.
  EXPECT_FALSE(sheets[0].HeaderRow.has_value());
  for (size_t i = 1; i < sheets.size(); ++i) EXPECT_EQ(sheets[i].HeaderRow, 0u) << sheets[i].Name;
}

TEST(FindingsSheets, WithRun) {
  FindingsData d;
  d.Company = "Acme";
  d.GeneratedAt = "2024-03-31 14:05";
  // The summary shows three of these counts: 2 payment groups, 1 invoice group and 4 payments
  // without a register invoice.
  d.Run = db::RunSummary{7, "2024-03-30T09:00:00Z", 2, 3, 1, 1, 4};
  // Stored map order is alphabetical; the sheet uses its own fixed order and
  // leaves out statuses it does not know.
  d.StatusCounts = {
      {"valid", {1, 0}}, {"pending", {3, 950}}, {"confirmed", {2, 123456}}, {"odd", {9, 9}}};
  // The sheets print StatusCounts as given and do not recount these rows, which is why the summary
  // can show three pending findings although no row here is pending.
  d.Rows = {finding("payments", "Acme Ltd", "INV-1", 95, 123456, "confirmed"),
            finding("invoices", "Beta", "B-2, B-3", 72, 0, "escalated")};
  d.Recovery = {{"Acme Ltd", 1, 123456, 123456}, {"Beta", 1, 0, 0}};
  d.Trail = {{"2024-03-30T10:00:00Z", "payments", "Acme Ltd", "INV-1", "confirmed", "called them"}};
  const auto sheets = FindingsSheets(d);
  // 950 cents appear as 9.5 and 123456 as 1234.56, because cells hold dollars. The status "odd"
  // has no row.
  EXPECT_THAT(
      show(sheets[0]),
      ElementsAre(ElementsAre("Duplicate Payment Audit — Findings Report"),
                  ElementsAre("Company", "Acme"), ElementsAre("Generated", "2024-03-31 14:05"),
                  ElementsAre("Audit run at", "2024-03-30T09:00:00Z"),
                  ElementsAre("Payment duplicate groups", "#2"),
                  ElementsAre("Invoice duplicate groups", "#1"),
                  ElementsAre("Payments with no register invoice", "#4"), ElementsAre("", ""),
                  ElementsAre("Review status", "Findings", "Money at risk (payments)"),
                  ElementsAre("Awaiting review", "#3", "#9.5"),
                  ElementsAre("Confirmed duplicate", "#2", "#1234.56"),
                  ElementsAre("Reviewed — valid payment", "#1", "#0")));
  EXPECT_THAT(show(sheets[1]).at(1),
              ElementsAre("payments", "Acme Ltd", "INV-1", "#95", "#1234.56", "Confirmed duplicate",
                          "INV_EXACT, AMOUNT_EXACT", ""));
  // "escalated" has no label and no summary row, yet its finding is still listed under its raw
  // status.
  EXPECT_THAT(show(sheets[1]).at(2), ElementsAre("invoices", "Beta", "B-2, B-3", "#72", "#0",
                                                 "escalated", "INV_EXACT, AMOUNT_EXACT", ""));
  EXPECT_THAT(show(sheets[2]).at(1), ElementsAre("Acme Ltd", "#1", "#1234.56", "#1234.56"));
  EXPECT_THAT(show(sheets[3]).at(1), ElementsAre("2024-03-30T10:00:00Z", "payments", "Acme Ltd",
                                                 "INV-1", "Confirmed duplicate", "called them"));
  // Money columns carry the currency look; counts and scores stay plain numbers.
  EXPECT_EQ(sheets[1].Rows[1][4].Fmt, xlsx::Look::Money);
  EXPECT_EQ(sheets[1].Rows[1][3].Fmt, xlsx::Look::Plain);
  // Row 9 is the first status row: title, company, generation time, four run lines, spacer and
  // heading take rows 0 to 8.
  EXPECT_EQ(sheets[0].Rows[9][2].Fmt, xlsx::Look::Money);
  EXPECT_EQ(sheets[2].Rows[1][3].Fmt, xlsx::Look::Money);

  // The closing sheet explains each code once: known ones in the workbench's
  // order with its sentence, an unknown one as itself.
  d.Rows[1].Pairs = {{"P7", "P8", 72, {"RECURRING_GUARD", "AMT_EXACT"}},
                     {"P8", "P9", 70, {"INV_EXACT"}}};
  // INV_EXACT fires in both findings and gets one row. AMOUNT_EXACT comes from the first finding,
  // whose pairs were not replaced, and stands last because it has no sentence.
  EXPECT_THAT(show(FindingsSheets(d)[4]),
              ElementsAre(ElementsAre("Rule", "What it means"),
                          ElementsAre("INV_EXACT", "Same invoice number (after normalisation)"),
                          ElementsAre("AMT_EXACT", "Amounts are identical"),
                          ElementsAre("RECURRING_GUARD",
                                      "Looks like a recurring billing series (score reduced)"),
                          ElementsAre("AMOUNT_EXACT", "AMOUNT_EXACT")));
}

TEST(ReconSheets, EmptyAndWithExceptions) {
  // Reconciling nothing yields the date 1970-01-01 and a note in place of bank figures, so every
  // summary row has something to show.
  ReconData d{"Acme", "2024-03-31 14:05", recon::Reconcile({}, {}, {}, {})};
  auto sheets = ReconSheets(d);
  ASSERT_THAT(sheets, SizeIs(2));
  EXPECT_THAT(sheets[0].ColWidths, ElementsAre(38, 60));
  EXPECT_THAT(
      show(sheets[0]),
      ElementsAre(ElementsAre("Close Reconciliation Report"), ElementsAre("Company", "Acme"),
                  ElementsAre("Generated", "2024-03-31 14:05"),
                  ElementsAre("Reconciliation date (newest record)", "1970-01-01"),
                  ElementsAre("Invoices total", "#0"), ElementsAre("Payments total", "#0"),
                  ElementsAre("Subledger balance", "#0"), ElementsAre("GL control total", "#0"),
                  ElementsAre("GL difference", "#0"),
                  ElementsAre("Note", std::string(recon::kGLNote)),
                  ElementsAre("Bank statement", "no bank statement imported")));
  EXPECT_THAT(show(sheets[1]), ElementsAre(ElementsAre("Category", "Party / description", "Ref",
                                                       "Date", "Amount", "Age (days)", "Detail")));
  EXPECT_THAT(sheets[1].ColWidths, ElementsAre(26, 30, 14, 12, 14, 10, 60));

  d.Rep.GLDifference = -1250;
  // The first category has a label; "new_kind" has none and must pass through as it is. The
  // amounts are cents, so 50000 shows as 500 and -500 as -5.
  d.Rep.Exceptions = std::vector<recon::Exception>{
      {"unpaid_invoice_aged", "I9", "Café Ltd", "INV-9", "2024-01-02", 50000, 89, "old"},
      {"new_kind", "B1", "Bank fee", "", "2024-03-01", -500, 0, "x"}};
  // With the note cleared, the summary lists bank figures where the single "Bank statement" row
  // stood, which puts the payments not on the bank statement at row 12.
  d.Rep.BankNote.clear();
  d.Rep.PaymentsNotOnBank = 3;
  sheets = ReconSheets(d);
  EXPECT_THAT(show(sheets[0]).at(8), ElementsAre("GL difference", "#-12.5"));
  EXPECT_THAT(show(sheets[0]).at(12), ElementsAre("Payments not on bank statement", "#3"));
  EXPECT_THAT(show(sheets[1]),
              ElementsAre(::testing::_,
                          ElementsAre("Unpaid invoice (aged)", "Café Ltd", "INV-9", "2024-01-02",
                                      "#500", "#89", "old"),
                          ElementsAre("new_kind", "Bank fee", "", "2024-03-01", "#-5", "#0", "x")));
  // Date cells carry their own look, so a sheet can treat them as dates although show prints them
  // as plain text.
  EXPECT_EQ(sheets[1].Rows[1][3].Fmt, xlsx::Look::Date);
  EXPECT_EQ(sheets[1].Rows[1][4].Fmt, xlsx::Look::Money);
  EXPECT_EQ(sheets[0].Rows[3][1].Fmt, xlsx::Look::Date);
}

TEST(CashSheets, EmptyAndFull) {
  // A default report has zero totals and no entries, so the three table sheets hold just their
  // headers.
  CashData d{"Acme", "2024-03-31 14:05", cashapp::Report{}};
  auto sheets = CashSheets(d);
  ASSERT_THAT(sheets, SizeIs(4));
  EXPECT_THAT(
      show(sheets[0]),
      ElementsAre(ElementsAre("Cash Application Report"), ElementsAre("Company", "Acme"),
                  ElementsAre("Generated", "2024-03-31 14:05"), ElementsAre("Total received", "#0"),
                  ElementsAre("Total applied", "#0"), ElementsAre("Total unapplied", "#0")));
  EXPECT_THAT(sheets[0].ColWidths, ElementsAre(24, 20));
  EXPECT_THAT(show(sheets[1]),
              ElementsAre(ElementsAre("Receipt", "Customer", "Applied to invoice(s)", "Applied",
                                      "Rule", "Explanation")));
  EXPECT_THAT(show(sheets[2]),
              ElementsAre(ElementsAre("Receipt", "Customer", "Date", "Amount", "Reference")));
  EXPECT_THAT(show(sheets[3]),
              ElementsAre(ElementsAre("Invoice", "Customer", "Date", "Original", "Remaining")));
  EXPECT_EQ(sheets[3].Name, "Open invoices");
  EXPECT_THAT(sheets[3].ColWidths, ElementsAre(16, 24, 12, 14, 14));

  // A split over two invoices, one receipt nothing applies to, one invoice left open.
  const std::vector<model::ARInvoice> inv = {{"AR1", "Zeta", "Z-100", "2024-01-01", 10000},
                                             {"AR2", "Zeta", "Z-101", "2024-01-02", 5000},
                                             {"AR3", "Omega", "O-7", "2024-01-03", 7000}};
  // R1's 15000 is exactly 10000 + 5000, Zeta's two invoices. R2 names a customer without invoices,
  // so its 1234 stays unapplied, and the total received is 16234 cents, shown as 162.34.
  const std::vector<model::Receipt> rec = {{"R1", "Zeta", "2024-02-01", 15000, ""},
                                           {"R2", "Nobody", "2024-02-02", 1234, "???"}};
  d.Rep = cashapp::Apply(inv, rec);
  sheets = CashSheets(d);
  EXPECT_THAT(show(sheets[0]).at(3), ElementsAre("Total received", "#162.34"));
  EXPECT_THAT(show(sheets[0]).at(5), ElementsAre("Total unapplied", "#12.34"));
  ASSERT_THAT(sheets[1].Rows, SizeIs(2));
  EXPECT_THAT(show(sheets[1]).at(1), ElementsAre("R1", "Zeta", "Z-100, Z-101", "#150", "SPLIT",
                                                 std::string(cashapp::kDetailSplit)));
  EXPECT_THAT(show(sheets[2]).at(1), ElementsAre("R2", "Nobody", "2024-02-02", "#12.34", "???"));
  // AR3 got no receipt, so its remaining amount equals the original 7000 cents.
  EXPECT_THAT(show(sheets[3]),
              ElementsAre(::testing::_, ElementsAre("O-7", "Omega", "2024-01-03", "#70", "#70")));
}

// ---- building from the store ----

class StoreReport : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> n{0};
    // The process id keeps parallel test processes apart, and the counter keeps the tests of one
    // process apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("qvreport-" + std::to_string(getpid()) + "-" + std::to_string(n++));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "q.db").string();
    store_.emplace(db::Store::Open(path_));
  }
  void TearDown() override {
    // The store is destroyed before its directory is removed, so the database is no longer in use
    // when its files go.
    store_.reset();
    std::filesystem::remove_all(dir_);
  }
  // Runs SQL over a second connection to the same file, for changes the tests make directly to the
  // tables. The busy timeout lets it wait up to five seconds for a lock instead of failing at
  // once.
  void exec(const std::string& sql) {
    sqlite3* c = nullptr;
    // A failed ASSERT leaves exec only; the calling test goes on.
    ASSERT_EQ(sqlite3_open(path_.c_str(), &c), SQLITE_OK);
    sqlite3_busy_timeout(c, 5000);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(c, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    // sqlite3_exec allocates the message with SQLite's own allocator, so sqlite3_free has to
    // release it. Passing null is a no-op when there was no error.
    sqlite3_free(err);
    sqlite3_close(c);
  }
  std::filesystem::path dir_;
  std::string path_;
  std::optional<db::Store> store_;
};

TEST_F(StoreReport, FindingsFromLatestRun) {
  const int64_t co = store_->Companies().CompanyID("Acme");
  model::Findings pay{"payments", {{"P1", "P2"}, {"P3", "P4"}, {"P5", "P6"}}, {}, 2};
  pay.Pairs = {{"P1", "P2", 95, {"INV_EXACT", "AMOUNT_EXACT"}},
               {"P3", "P4", 88, {"AMOUNT_EXACT"}},
               {"P5", "P6", 75, {"VENDOR_FUZZY"}}};
  model::Findings inv{"invoices", {{"I1", "I2"}}, {{"I1", "I2", 90, {"INV_EXACT"}}}, 0};
  // Group keys tie a group to its risk, vendor and invoice texts in the maps given to SaveRun, so
  // each key must be made from the same kind and members as its group.
  const std::string k1 = db::GroupKey("payments", {"P1", "P2"});
  const std::string k2 = db::GroupKey("payments", {"P3", "P4"});
  const std::string k3 = db::GroupKey("payments", {"P5", "P6"});
  const std::string k4 = db::GroupKey("invoices", {"I1", "I2"});
  store_->Runs().SaveRun(co, pay, inv, {{k1, 50000}, {k2, 30000}, {k3, 25000}, {k4, 70000}},
                         {{k1, "Acme Ltd"}, {k2, "ACME  LTD"}, {k3, "Acme Ltd"}, {k4, "Beta"}},
                         {{k1, "A-1"}, {k2, "A-2"}, {k3, "A-3"}, {k4, "B-1"}});
  const auto rows = store_->Runs().Findings(co, "", "", -1, 0).Rows;
  // Ids are assigned by the store, so the test finds them by group key. An unknown key gives 0.
  auto idOf = [&](const std::string& key) {
    for (const auto& r : rows)
      if (r.GroupKey == key) return r.ID;
    return int64_t{0};
  };
  // The order of these three calls matters: the update below addresses decisions by id, in the
  // order they were made. Ids 1 and 2 belong to the first group, and the third decision falls
  // under ELSE and becomes the oldest.
  store_->Review().SetDisposition(co, idOf(k1), "vendor_contact", "ask for statement");
  store_->Review().SetDisposition(co, idOf(k1), "confirmed", "credit note requested");
  store_->Review().SetDisposition(co, idOf(k3), "vendor_contact", "");
  // Give the decisions distinct, out-of-order times to show the trail's sort.
  exec(
      "UPDATE dispositions SET at = CASE id WHEN 1 THEN '2024-03-02T08:00:00Z' "
      "WHEN 2 THEN '2024-03-05T08:00:00Z' ELSE '2024-03-01T08:00:00Z' END");

  const FindingsData d = BuildFindings(*store_, "Acme");
  EXPECT_EQ(d.Company, "Acme");
  ASSERT_TRUE(d.Run.has_value());
  EXPECT_EQ(d.Run->PayGroups, 3);
  ASSERT_THAT(d.Rows, SizeIs(4));
  EXPECT_EQ(d.Rows[0].GroupKey, k4);  // the store's order: largest risk first
  // The first group was first set to vendor_contact and then to confirmed. Just the later decision
  // counts, so its 50000 appears under confirmed and not in both.
  EXPECT_EQ(d.StatusCounts.at("confirmed"), (db::StatusCount{1, 50000}));
  EXPECT_EQ(d.StatusCounts.at("vendor_contact"), (db::StatusCount{1, 25000}));
  // Vendor texts are not normalised; confirmed risk counts only confirmed findings.
  EXPECT_THAT(d.Recovery, ElementsAre(VendorRecovery{"Acme Ltd", 2, 75000, 50000},
                                      VendorRecovery{"Beta", 1, 70000, 0},
                                      VendorRecovery{"ACME  LTD", 1, 30000, 0}));
  // The trail keeps both decisions of the first group, though its status shows only the last.
  EXPECT_THAT(d.Trail, ElementsAre(TrailEntry{"2024-03-01T08:00:00Z", "payments", "Acme Ltd", "A-3",
                                              "vendor_contact", ""},
                                   TrailEntry{"2024-03-02T08:00:00Z", "payments", "Acme Ltd", "A-1",
                                              "vendor_contact", "ask for statement"},
                                   TrailEntry{"2024-03-05T08:00:00Z", "payments", "Acme Ltd", "A-1",
                                              "confirmed", "credit note requested"}));
  const auto sheets = FindingsSheets(d);
  // Row 0 is the header, so row 3 holds the third and newest entry. The trail is sheet 3 because
  // this run has no vendor master findings.
  EXPECT_THAT(show(sheets[3]).at(3),
              ElementsAre("2024-03-05T08:00:00Z", "payments", "Acme Ltd", "A-1",
                          "Confirmed duplicate", "credit note requested"));
}

TEST_F(StoreReport, VendorMasterSectionAndSheet) {
  const int64_t co = store_->Companies().CompanyID("Acme");
  db::FindingRow shared;
  shared.Kind = "vendors";
  shared.GroupKey = "vendors-1";
  shared.Members = {"V1", "V2"};
  shared.Pairs = {{"V1", "V2", 100, {"SHARED_BANK_ACCOUNT"}}};
  shared.MaxScore = 100;
  shared.Vendor = "Acme Ltd";
  shared.Evidence = "bank account DE89370400440532013000 held by V1 Acme Ltd, V2 Bolt";
  // Starts as a copy, so the kind and score carry over; the fields that differ are replaced below.
  db::FindingRow payee = shared;
  payee.GroupKey = "vendors-2";
  payee.Members.clear();
  // Twelve members are two more than the Records column lists, which produces the "and 2 more"
  // text.
  for (int i = 1; i <= 12; ++i) payee.Members.push_back("P" + std::to_string(i));
  payee.Pairs = {{"P1", "P2", 100, {"PAYEE_NOT_IN_MASTER"}}};
  payee.AmountAtRisk = 123456;
  payee.Vendor = "Zed";
  payee.Evidence = "12 payment(s) to a payee that matches no vendor record";
  imp::Result master;
  // The master holds V1 and not V2, and the payments below hold P1 alone of twelve. The member
  // rows can therefore be checked with and without a stored record.
  master.Vendors = {{"V1", "Acme Ltd", "DE89 3704 0044 0532 0130 00", "", "", "", "", ""}};
  store_->Imports().RecordImport(co, "vendors", "v.csv", "", master);
  imp::Result pay;
  pay.Payments = {{"P1", "Zed", "Z-1", "2024-03-01", 5000, ""}};
  store_->Imports().RecordImport(co, "payments", "p.csv", "", pay);
  // Both duplicate results are empty; the vendor findings come in through the last argument.
  store_->Runs().SaveRun(co, model::Findings{"payments", {}, {}, 0},
                         model::Findings{"invoices", {}, {}, 0}, {}, {}, {}, {shared, payee});

  const FindingsData d = BuildFindings(*store_, "Acme");
  EXPECT_THAT(d.Recovery, IsEmpty());  // no money was paid twice
  const auto sheets = FindingsSheets(d);
  std::vector<std::string> names;
  for (const auto& sh : sheets) names.push_back(sh.Name);
  EXPECT_THAT(names, ElementsAre("Summary", "Findings", "Vendor master", "Vendor recovery",
                                 "Disposition trail", "What the rules mean", "Members"));
  EXPECT_THAT(show(sheets[1]), SizeIs(1));  // duplicate findings only
  // The payee comes first although it was saved second, because its 123456 at risk exceeds the
  // other finding's 0.
  EXPECT_THAT(show(sheets[2]),
              ElementsAre(ElementsAre("Rule", "Vendor", "Records", "Evidence", "Amount", "Status",
                                      "Earlier decision"),
                          ElementsAre("PAYEE_NOT_IN_MASTER", "Zed",
                                      "P1, P2, P3, P4, P5, P6, P7, P8, P9, P10 and 2 more",
                                      payee.Evidence, "#1234.56", "Awaiting review", ""),
                          ElementsAre("SHARED_BANK_ACCOUNT", "Acme Ltd", "V1, V2", shared.Evidence,
                                      "#0", "Awaiting review", "")));
  // Member rows name the vendor records and the payments that are still stored.
  const auto members = show(sheets[6]);
  // One header, twelve payments and two vendor records make 15 rows.
  ASSERT_THAT(members, SizeIs(15));
  EXPECT_EQ(members[1][5], "P1");
  EXPECT_EQ(members[1][6], "Zed");
  // The amount is the stored payment's 5000 cents, not the finding's 123456.
  EXPECT_EQ(members[1][9], "#50");
  EXPECT_EQ(members[13][5], "V1");
  EXPECT_EQ(members[13][6], "Acme Ltd");
  // A vendor record has no amount, so the cell is blank even though V1 is found. V2 below is not
  // stored and has no vendor name either.
  EXPECT_EQ(members[13][9], "");
  EXPECT_EQ(members[14][5], "V2");
  EXPECT_EQ(members[14][6], "");
  EXPECT_THAT(show(sheets[0]), ::testing::Contains(ElementsAre("Vendor master findings", "#2")));
  // The rule texts list SHARED_BANK_ACCOUNT before PAYEE_NOT_IN_MASTER, so the order here differs
  // from that of the findings.
  EXPECT_THAT(show(sheets[5]).at(1),
              ElementsAre("SHARED_BANK_ACCOUNT", ruleText("SHARED_BANK_ACCOUNT")));
  // Page text is written uncompressed, so a plain search in the PDF's bytes finds it.
  EXPECT_NE(FindingsPDF(d).find("Vendor master"), std::string::npos);
}

TEST_F(StoreReport, NewCompanyGivesEmptyReports) {
  const FindingsData f = BuildFindings(*store_, "Fresh Co");
  EXPECT_FALSE(f.Run.has_value());
  EXPECT_THAT(f.Rows, IsEmpty());
  EXPECT_THAT(f.StatusCounts, IsEmpty());
  // The default NewCompany::Create registers the company although nothing else is written for it.
  EXPECT_THAT(store_->Companies().Names(), ElementsAre("Fresh Co"));
  EXPECT_TRUE(std::regex_match(f.GeneratedAt, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d)")));

  const ReconData r = BuildRecon(*store_, "Other");
  EXPECT_EQ(r.Rep.AsOf, "1970-01-01");
  // An empty optional, not an empty list, when there is nothing to reconcile.
  EXPECT_FALSE(r.Rep.Exceptions.has_value());
  const CashData c = BuildCash(*store_, "Other");
  EXPECT_EQ(c.Rep.TotalReceived, 0);
  // "Other" was built twice and is registered once.
  EXPECT_THAT(store_->Companies().Names(), ElementsAre("Fresh Co", "Other"));
}

TEST_F(StoreReport, ReconAndCashFromStoredRecords) {
  const int64_t co = store_->Companies().CompanyID("Acme");
  imp::Result in, pay;
  in.Invoices = {{"I1", "Acme Ltd", "INV-1", "2024-01-01", 10000}};
  // The payment matches the invoice in full, so the ledger line of 1250 cents further down is
  // expected to remain as the whole difference.
  pay.Payments = {{"P1", "Acme Ltd", "INV-1", "2024-01-10", 10000, "ACH"}};
  store_->Imports().RecordImport(co, "invoices", "inv.csv", "", in);
  store_->Imports().RecordImport(co, "payments", "pay.csv", "", pay);
  imp::Result gl;
  gl.GLLines = {{"G1", "2024-01-31", 1250, "", "control"}};
  store_->Imports().RecordImport(co, "gl", "gl.csv", "", gl);
  imp::Result ar;
  ar.ARInvoices = {{"A1", "Zeta", "Z-1", "2024-01-05", 20000}};
  store_->Imports().RecordImport(co, "ar_invoices", "ar.csv", "", ar);
  imp::Result rc;
  // The receipt's reference is the invoice number Z-1, which is what makes the rule REF_EXACT at
  // the end of the test.
  rc.Receipts = {{"R1", "Zeta", "2024-01-20", 20000, "Z-1"}};
  store_->Imports().RecordImport(co, "receipts", "rc.csv", "", rc);

  const ReconData r = BuildRecon(*store_, "Acme");
  // The newest record is the ledger line of 2024-01-31, later than both the invoice and the
  // payment.
  EXPECT_EQ(r.Rep.AsOf, "2024-01-31");
  EXPECT_EQ(r.Rep.InvoicesTotal, 10000);
  EXPECT_EQ(r.Rep.GLDifference, 1250);
  EXPECT_THAT(show(ReconSheets(r)[0]).at(8), ElementsAre("GL difference", "#12.5"));
  const CashData c = BuildCash(*store_, "Acme");
  EXPECT_EQ(c.Rep.TotalApplied, 20000);
  EXPECT_THAT(show(CashSheets(c)[1]).at(1).at(4), "REF_EXACT");
}

// ---- PDF rendering ----

TEST(CellTexts, MoneyOrWholeNumber) {
  using xlsx::numCell;
  using xlsx::textCell;
  // One column of each sort: a text, a count, an amount, and a blank heading that gives no hint.
  const std::vector<xlsx::Cell> header = {textCell("Vendor"), textCell("Findings"),
                                          textCell("Amount at risk"), xlsx::Cell{}};
  // Five texts are asked for and the row has four cells, so the last is padded with "". Under the
  // blank heading 2.5 becomes the whole number 3.
  EXPECT_THAT(cellTexts({textCell("Acme"), numCell(2), numCell(1234.56), numCell(2.5)}, 5, &header),
              ElementsAre("Acme", "2", "$1,234.56", "3", ""));
  // Without a header the row's first cell decides.
  EXPECT_THAT(cellTexts({textCell("GL difference"), numCell(-12.5)}, 2, nullptr),
              ElementsAre("GL difference", "-$12.50"));
  // The label is matched regardless of letter case, and half a cent rounds up to $0.01.
  EXPECT_THAT(cellTexts({textCell("Total RECEIVED"), numCell(0.005)}, 2, nullptr),
              ElementsAre("Total RECEIVED", "$0.01"));
  // A money cell is money whatever its label says.
  EXPECT_THAT(
      cellTexts({textCell("Awaiting review"), numCell(3), xlsx::moneyCell(7256.4)}, 3, nullptr),
      ElementsAre("Awaiting review", "3", "$7,256.40"));
  // The column heading is "Findings", which would make a plain number a count, but the cell's
  // money look takes precedence.
  EXPECT_THAT(cellTexts({textCell("Vendor"), xlsx::moneyCell(-0.05)}, 2, &header),
              ElementsAre("Vendor", "-$0.05"));
  // Halves round away from zero, so -2.5 gives -3.
  EXPECT_THAT(cellTexts({textCell("Bank lines matched"), numCell(-2.5)}, 2, nullptr),
              ElementsAre("Bank lines matched", "-3"));
  EXPECT_THAT(cellTexts({textCell("Score"), numCell(95.0)}, 2, nullptr),
              ElementsAre("Score", "95"));
}

// Every money cell of every report prints as money in the PDF, whichever
// table it is in; the workbook keeps it a number of dollars.
TEST(CellTexts, EveryReportsMoneyPrintsAsMoney) {
  FindingsData f;
  f.Company = "Acme";
  f.Run = db::RunSummary{7, "2024-03-30T09:00:00Z", 2, 3, 1, 1, 4};
  f.StatusCounts = {{"pending", {3, 725640}}, {"confirmed", {2, 123456}}, {"valid", {1, 0}}};
  // The vendors finding brings in the vendor master sheet, so its Amount column is covered as
  // well.
  f.Rows = {finding("payments", "Acme Ltd", "INV-1", 95, 123456, "confirmed"),
            finding("vendors", "Beta", "", 0, 50000, "pending")};
  f.Recovery = {{"Acme Ltd", 1, 123456, 123456}};
  ReconData r{"Acme", "2024-03-31 14:05", recon::Reconcile({}, {}, {}, {})};
  r.Rep.InvoicesTotal = 725640;
  r.Rep.Exceptions = std::vector<recon::Exception>{
      {"unpaid_invoice_aged", "I9", "Café Ltd", "INV-9", "2024-01-02", 50000, 89, "old"}};
  // R1 settles AR1 in full, R2 stays unapplied and AR3 stays open, so each cash table has an
  // amount to check.
  CashData c{"Acme", "2024-03-31 14:05",
             cashapp::Apply({{"AR1", "Zeta", "Z-100", "2024-01-01", 10000},
                             {"AR3", "Omega", "O-7", "2024-01-03", 7000}},
                            {{"R1", "Zeta", "2024-02-01", 10000, ""},
                             {"R2", "Nobody", "2024-02-02", 1234, "???"}})};
  std::vector<xlsx::Sheet> sheets = FindingsSheets(f);
  // The temporary vector lives until its loop ends, so its sheets can be moved out one by one.
  for (auto&& s : ReconSheets(r)) sheets.push_back(std::move(s));
  for (auto&& s : CashSheets(c)) sheets.push_back(std::move(s));
  // Accepts an optional minus, a dollar sign, digits in comma groups of three and exactly two
  // decimals.
  const std::regex money(R"(-?\$[0-9]{1,3}(,[0-9]{3})*\.[0-9]{2})");
  size_t seen = 0;
  for (const auto& sheet : sheets) {
    // As the PDF reads them: a header row on every sheet but the summaries.
    const bool summary = sheet.Name == "Summary";
    const std::vector<xlsx::Cell>* header =
        summary || sheet.Rows.empty() ? nullptr : &sheet.Rows[0];
    for (size_t i = header ? 1 : 0; i < sheet.Rows.size(); ++i) {
      const auto& row = sheet.Rows[i];
      // Asking for as many texts as the row has cells keeps texts[k] in step with row[k].
      const auto texts = cellTexts(row, row.size(), header);
      for (size_t k = 0; k < row.size(); ++k) {
        if (row[k].Fmt != xlsx::Look::Money) continue;
        ++seen;
        EXPECT_TRUE(row[k].IsNum) << sheet.Name << " row " << i;
        EXPECT_TRUE(std::regex_match(texts[k], money))
            << sheet.Name << " row " << i << ": " << texts[k];
      }
    }
  }
  // Without a lower bound the loop would also pass if no cell had the money look at all.
  EXPECT_GE(seen, 15u);
  // The summary's status table keeps dollars as numbers in the workbook.
  const auto& rows = sheets.at(0).Rows;
  // The findings sheets were added first, so sheet 0 is their summary and not one of the other
  // two.
  const auto status = std::find_if(rows.begin(), rows.end(), [](const auto& row) {
    return row.at(0).Text == "Awaiting review";
  });
  ASSERT_NE(status, rows.end());
  EXPECT_EQ(status->at(2).Fmt, xlsx::Look::Money);
  EXPECT_DOUBLE_EQ(status->at(2).Num, 7256.40);
}

// Text operations of a page, as (bold, x, pdf y, text) strings.
std::vector<std::string> texts(const pdfmini::Page& p) {
  std::vector<std::string> out;
  // Captures font, x, y and text and drops the font size. F2 is the bold font. Operations that
  // draw no text, such as the rules under table rows, do not match and are skipped.
  static const std::regex op(R"(BT /(F\d) [\d.]+ Tf ([\d.]+) ([\d.]+) Td \((.*)\) Tj ET)");
  for (const auto& s : p.Ops) {
    // PDF y runs up from the bottom of the page, while the layout's y runs down from the top. The
    // two add up to 842 here: y 48 prints as 794.
    std::smatch m;
    if (std::regex_match(s, m, op))
      out.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str() + " " + m[4].str());
  }
  return out;
}

TEST(Layout, PageBreaks) {
  pdfmini::Doc doc = pdfmini::New();
  layout l = newLayout(doc);
  EXPECT_EQ(l.y, 48);
  // A row that does not fit starts the next page at y 48; its cells wrap
  // within width - 6 (54 points: two short words per line here).
  l.y = 760;
  const std::string longText = "one two three four five six seven eight nine ten eleven twelve";
  // Cell text starts 3 points inside its column: 40 + 3 = 43 for the first and 40 + 60 + 3 = 103
  // for the second.
  l.table(std::nullopt, {60, 455}, {{longText, "x"}});
  ASSERT_THAT(doc.pages(), SizeIs(2));
  // The row moved as a whole: 760 + 77.5 is past 795, so nothing of it was drawn on the first
  // page.
  EXPECT_THAT(doc.pages()[0]->Ops, IsEmpty());
  // Seven wrapped lines and the "x" are operations 0 to 7, which makes the rule operation 8.
  EXPECT_THAT(texts(*doc.pages()[1]),
              ElementsAre("F1 43.00 794.00 one two", "F1 43.00 783.50 three four",
                          "F1 43.00 773.00 five six", "F1 43.00 762.50 seven eight",
                          "F1 43.00 752.00 nine ten", "F1 43.00 741.50 eleven",
                          "F1 43.00 731.00 twelve", "F1 103.00 794.00 x"));
  // 7 lines: 7 × 10.5 + 4 = 77.5; the rule sits 4.5 points under the last
  // baseline (10 above the new y), then 6 points of gap.
  EXPECT_EQ(doc.pages()[1]->Ops.at(8), "0.75 w 0.82 G 40.00 726.50 m 555.00 726.50 l S 0 G");
  EXPECT_DOUBLE_EQ(l.y, 48 + 77.5 + 6);

  // Exactly fitting rows stay: 3 lines = 35.5, 759.5 + 35.5 = 795.
  l.y = 759.5;
  l.table(std::nullopt, {515}, {{"a b c"}});
  EXPECT_THAT(doc.pages(), SizeIs(2));
  pdfmini::Doc narrow = pdfmini::New();
  layout n = newLayout(narrow);
  // A tenth of a point lower than the row above: 759.6 + 35.5 = 795.1 passes the limit of 795.
  n.y = 759.6;
  n.table(std::nullopt, {9}, {{"a b c"}});  // wraps at 12 points: one word per line
  EXPECT_THAT(narrow.pages(), SizeIs(2));
  EXPECT_DOUBLE_EQ(n.y, 48 + 35.5 + 6);

  // A heading that breaks is drawn at the top, without its 8-point lead.
  l.y = 770;
  l.h2("Findings");
  ASSERT_THAT(doc.pages(), SizeIs(3));
  EXPECT_THAT(texts(*doc.pages()[2]), ElementsAre("F2 40.00 794.00 Findings"));
  // A heading moves y down by 17 points, counted here from the top of the new page.
  EXPECT_EQ(l.y, 48 + 17);
  // Without a break the lead stays: 100 + 8.
  l.y = 100;
  l.h2("Next");
  // y 108 counted from the top is 842 - 108 = 734 in PDF coordinates.
  EXPECT_THAT(texts(*doc.pages()[2]).back(), "F2 40.00 734.00 Next");

  // A paragraph continues on the next page between lines.
  l.y = 780;
  // The two long words cannot share a line. The first fits at 780 because 780 + 13 = 793; the
  // second would end at 806 and moves to the next page.
  l.para(std::string(300, 'w') + " " + std::string(300, 'v'));
  ASSERT_THAT(doc.pages(), SizeIs(4));
  EXPECT_THAT(texts(*doc.pages()[3]), ElementsAre("F1 40.00 794.00 " + std::string(300, 'v')));
  // One line of 13 points on the new page, then a gap of 3 after the paragraph.
  EXPECT_EQ(l.y, 48 + 13 + 3);
}

TEST(SheetsToPDF, FindingsLayout) {
  FindingsData d;
  // The accent, dash and curly quotes are outside ASCII, so the PDF holds them as octal escapes of
  // single bytes, such as \351 for é.
  d.Company = "Café — “Q”";
  d.GeneratedAt = "2024-03-31 14:05";
  d.Run = db::RunSummary{1, "2024-03-30T09:00:00Z", 2, 3, 0, 0, 1};
  d.StatusCounts = {{"pending", {3, 725640}}};
  d.Rows = {finding("payments", "Acme Ltd", "INV-1", 95, 123456, "pending")};
  d.Recovery = {{"Acme Ltd", 1, 123456, 0}};
  const std::string pdf = FindingsPDF(d);
  // Column widths are shares of 515 points: 42 of 86 is 251.51, so the second column's text starts
  // at 40 + 251.51 + 3 = 294.51. The Company row has two cells and gets an empty third. The
  // sheet's title row is not drawn again, as it equals the document title.
  EXPECT_THAT(
      pdf,
      ::testing::HasSubstr(
          "BT /F2 16.0 Tf 40.00 794.00 Td (Duplicate Payment Audit \\227 Findings Report) Tj ET\n"
          "BT /F1 8.5 Tf 43.00 772.00 Td (Company) Tj ET\n"
          "BT /F1 8.5 Tf 294.51 772.00 Td (Caf\\351 \\227 \\223Q\\224) Tj ET\n"
          "BT /F1 8.5 Tf 426.26 772.00 Td () Tj ET\n"));
  // Counts of the run and of statuses print as whole numbers, the money at risk as money.
  EXPECT_THAT(pdf, ::testing::HasSubstr("(Payment duplicate groups) Tj ET\nBT /F1 8.5 Tf 294.51 "));
  // Rows of one line are 14.5 points apart. The first is at 772 and this one is eight rows further
  // down: 772 - 116 = 656.
  EXPECT_THAT(pdf, ::testing::HasSubstr(
                       "Td (Awaiting review) Tj ET\nBT /F1 8.5 Tf 294.51 656.00 Td (3) Tj ET\n"
                       "BT /F1 8.5 Tf 426.26 656.00 Td ($7,256.40) Tj ET"));
  // The spacer row is an empty row with its rule.
  EXPECT_THAT(
      pdf, ::testing::HasSubstr(
               "BT /F1 8.5 Tf 43.00 685.00 Td () Tj ET\nBT /F1 8.5 Tf 294.51 685.00 Td () Tj ET\n"
               "BT /F1 8.5 Tf 426.26 685.00 Td () Tj ET\n0.75 w 0.82 G 40.00 680.50 m"));
  // Findings sheet: score whole, amount money.
  EXPECT_THAT(pdf, ::testing::HasSubstr("Td (95) Tj ET"));
  EXPECT_THAT(pdf, ::testing::HasSubstr("Td ($1,234.56) Tj ET"));
  EXPECT_THAT(
      pdf,
      ::testing::HasSubstr(
          "Td (Generated by Quarvel from locally stored data. No data left this machine.) Tj ET"));
  // The report ends with what its rule codes mean (AMOUNT_EXACT has no sentence).
  EXPECT_THAT(pdf, ::testing::HasSubstr("Td (What the rules mean) Tj ET"));
  // Parentheses delimit strings in PDF, so those inside the text are escaped with a backslash.
  EXPECT_THAT(pdf,
              ::testing::HasSubstr("Td (Same invoice number \\(after normalisation\\)) Tj ET"));
}

// Every page carries its number out of the total at its foot.
TEST(SheetsToPDF, PageNumbers) {
  xlsx::Sheet long_{"Rows", {}, {{xlsx::textCell("Item")}}};
  // A one-line row takes 14.5 points, so at most 51 fit between y 48 and 795. The 111 rows
  // therefore need a third page.
  for (int i = 0; i < 110; ++i) long_.Rows.push_back({xlsx::textCell("row " + std::to_string(i))});
  const std::string pdf = sheetsToPDF("T", {long_});
  std::vector<std::string> feet;
  const std::regex foot(R"(Td \((Page \d+ of \d+)\) Tj ET)");
  // The iterators refer to pdf and foot, so both have to be named objects that outlive the loop. A
  // default-constructed iterator marks the end.
  for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), foot); it != std::sregex_iterator();
       ++it) {
    feet.push_back((*it)[1].str());
  }
  EXPECT_THAT(feet, ElementsAre("Page 1 of 3", "Page 2 of 3", "Page 3 of 3"));
}

TEST(SheetsToPDF, SheetShapes) {
  using xlsx::textCell;
  // Each sheet covers a different shape: a summary with its own subtitle, a header without data,
  // rows that are all blank, no rows at all, and fewer widths than columns.
  const std::vector<xlsx::Sheet> sheets = {
      {"Summary", {}, {{textCell("Subtitle here")}, {textCell("a"), textCell("b")}}},
      {"Header only", {1, 1, 2}, {{textCell("H1"), textCell("H2"), textCell("H3")}}},
      {"Blank rows", {}, {{textCell("ignored title")}, {}, {}}},
      {"Nothing", {}, {}},
      {"Few widths",
       {10},
       {{textCell("A"), textCell("B")},
        {textCell("averyveryverylongwordthatdoesnotfit"), textCell("")}}},
  };
  const std::string pdf = sheetsToPDF("Doc title", sheets);
  std::vector<std::string> ops;
  {
    std::regex op(R"(BT /(F\d) [\d.]+ Tf ([\d.]+) ([\d.]+) Td \((.*)\) Tj ET)");
    for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), op); it != std::sregex_iterator();
         ++it)
      ops.push_back((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str() + " " +
                    (*it)[4].str());
  }
  // With widths 1:1:2 a share is 515 / 4 = 128.75, so the columns start at 43, 171.75 and 300.50.
  // "Few widths" gives one width for two columns and falls back to equal ones, each 257.5 wide.
  // The page number stands at 842 - 820 = 22.
  EXPECT_THAT(
      ops, ElementsAre("F2 40.00 794.00 Doc title",
                       "F1 40.00 772.00 Subtitle here",  // y 70: a first-sheet title row other than
                                                         // the document title
                       "F1 43.00 757.00 a",
                       "F1 300.50 757.00 b",           // "Summary" has no header row; equal columns
                       "F2 40.00 728.50 Header only",  // 85 + 14.5 + 6 gap + 8 lead
                       "F2 43.00 711.50 H1", "F2 171.75 711.50 H2",
                       "F2 300.50 711.50 H3",         // widths 1:1:2
                       "F2 40.00 683.00 Blank rows",  // nothing but the heading
                       "F2 40.00 658.00 Nothing", "F1 40.00 641.00 No data.",
                       "F2 40.00 617.00 Few widths", "F2 43.00 600.00 A", "F2 300.50 600.00 B",
                       "F1 43.00 585.50 averyveryverylongwordthatdoesnotfit", "F1 300.50 585.50 ",
                       "F1 40.00 565.00 Generated by Quarvel from locally stored data. No data "
                       "left this machine.",
                       "F1 275.50 22.00 Page 1 of 1"));
}

// A word that would run into the next column widens its column, taking room
// from columns with space to spare.
TEST(SheetsToPDF, ColumnsFitTheirLongestWord) {
  std::vector<double> w = {100, 30, 385};
  fitWords(w, std::vector<std::string>{"Vendor", "Date", "Detail"},
           {{"Acme", "2024-02-20", "short"}});
  // Ten characters of half an em at 8.5 points, plus 6 points of padding, make 48.5. The column
  // had 30, so the others have to give up 18.5.
  EXPECT_DOUBLE_EQ(w[1], 10 * 8.5 * 0.5 + 6);
  EXPECT_LT(w[0], 100);
  // The first column may shrink, but not below what its own longest word, "Vendor", needs.
  EXPECT_GT(w[0], 6 * 8.5 * 0.53 + 6);
  // The widths are computed in floating point, so their sum is compared with a small tolerance.
  EXPECT_NEAR(w[0] + w[1] + w[2], 515, 1e-9);

  // Words that already fit leave the widths alone.
  w = {100, 30, 385};
  // No header this time, so only the one-letter cells count and 30 points are enough for the date
  // column.
  fitWords(w, std::nullopt, {{"a", "b", "c"}});
  EXPECT_THAT(w, ElementsAre(100, 30, 385));

  // When the words cannot all fit, a long word stays on one line and runs past its column.
  const std::string huge(130, 'W');
  using xlsx::textCell;
  const std::string pdf =
      sheetsToPDF("T", {{"Summary", {1, 1}, {{textCell(huge), textCell("next")}}}});
  // The second column still starts at 300.50, half of the usable width, so the widths were left
  // alone.
  EXPECT_THAT(pdf, ::testing::HasSubstr("BT /F1 8.5 Tf 43.00 772.00 Td (" + huge +
                                        ") Tj ET\n"
                                        "BT /F1 8.5 Tf 300.50 772.00 Td (next) Tj ET"));
}

// The sheet keeps "=Acme, Ltd" as it is in a text cell, and only the CSV puts an apostrophe before
// it. The comma makes the CSV quote that field, with the apostrophe inside the quotes, while the
// amount -1234.56 gets neither.
TEST(MembersExport, SheetAndCsvHoldTheSameRows) {
  db::MemberRow found{7,    "payments",   "confirmed", 95,           {"INV_EXACT", "AMT_EXACT"},
                      "P1", "=Acme, Ltd", "INV-1",     "2024-03-01", -123456,
                      true, "confirmed",  "paid twice"};
  // A member whose record was not found: its amount of 0 must come out blank in both forms, not as
  // a zero.
  db::MemberRow gone{7, "payments", "confirmed", 95, {}, "P2", "", "", "", 0, false, "", ""};
  const auto sheet = MembersSheet({found, gone});
  EXPECT_THAT(show(sheet).at(1),
              ElementsAre("#7", "payments", "Confirmed duplicate", "#95",
                          "Same invoice number (after normalisation); Amounts are identical", "P1",
                          "=Acme, Ltd", "INV-1", "2024-03-01", "#-1234.56", "Confirmed duplicate",
                          "paid twice"));
  EXPECT_EQ(sheet.Rows[1][9].Fmt, xlsx::Look::Money);
  EXPECT_THAT(show(sheet).at(2).at(9), "");  // a record no longer stored has no amount
  // Text a spreadsheet would run as a formula is defused in the CSV.
  EXPECT_EQ(
      MembersCSV({found, gone}),
      "Finding,Kind,Status,Score,Rules,Member,Vendor,Invoice no.,Date,Amount,Last decision,Note\n"
      "7,payments,Confirmed duplicate,95,Same invoice number (after normalisation); Amounts are "
      "identical,"
      "P1,\"'=Acme, Ltd\",INV-1,2024-03-01,-1234.56,Confirmed duplicate,paid twice\n"
      "7,payments,Confirmed duplicate,95,,P2,,,,,,\n");
}

}  // namespace
}  // namespace qv::report
