// The recon and cashapp commands on a small seeded company.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/db.h"
#include "run.h"

namespace {

using qvtest::runQv;

// Opens the store anew for each call and lets it go on return, so no handle stays open when qv
// later works on the same file. CompanyID gives the same company for a repeated name, which lets
// several calls build up one company.
void seed(const std::string& path, const std::string& company, const std::string& kind,
          const qv::imp::Result& rows) {
  auto store = qv::db::Store::Open(path);
  store.Imports().RecordImport(store.Companies().CompanyID(company), kind, kind + ".csv", "", rows);
}

// Runs raw SQL on the database file behind the store's back.
void sql(const std::string& path, const std::string& stmt) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, stmt.c_str(), nullptr, nullptr, &err);
  // err stays null on success, and the message must be copied before sqlite3_free. The check on rc
  // waits until the handle is closed, because ASSERT_EQ returns from the function at once on
  // failure.
  const std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

// Acme: one paid invoice whose payment clears the bank, an aged and a recent
// unpaid invoice, a payment of an unknown vendor and a bank fee.
std::string seedRecon(const std::string& dir) {
  const std::string path = dir + "/q.db";
  qv::imp::Result inv, pay, bank, gl;
  // Totals: 100000 + 50000 + 30000 = 180000 invoiced, less 125000 paid, leaves 55000, the same as
  // the GL line, so the expected GL difference is 0.
  inv.Invoices = {{"I1", "Acme Widgets Inc", "INV-001", "2024-01-15", 100000},
                  {"I2", "Globex", "G-7", "2024-02-01", 50000},
                  {"I3", "Initech", "T-9", "2024-03-20", 30000}};
  // P1 spells both vendor and number unlike I1, so the pair only matches if names and numbers are
  // compared in a normalised form.
  pay.Payments = {{"P1", "ACME WIDGETS", "inv 1", "2024-03-01", 100000, "ACH"},
                  {"P2", "Umbrella", "U-1", "2024-03-10", 25000, "CHECK"}};
  // Money leaving the account is negative. B1 comes two days after P1, inside the 5 day window; B2
  // and the GL line carry the newest date, 2024-03-31, which becomes the reconciliation date.
  bank.BankLines = {{"B1", "2024-03-03", -100000, "CHQ 101", "Acme Widgets"},
                    {"B2", "2024-03-31", -4200, "", "Bank fee"}};
  gl.GLLines = {{"G1", "2024-03-31", 55000, "", "AP control"}};
  seed(path, "Acme", "invoices", inv);
  seed(path, "Acme", "payments", pay);
  seed(path, "Acme", "bank", bank);
  seed(path, "Acme", "gl", gl);
  return path;
}

std::string seedCash(const std::string& dir) {
  const std::string path = dir + "/q.db";
  qv::imp::Result ar, rc;
  // R1 takes A1 by reference, so no single 50000 invoice is left for R2, which must be split over
  // A2 and A3 (20000 + 30000). R3 is 50 short of A4's 10000, which is 0.5% and so within the 1%
  // tolerance.
  ar.ARInvoices = {{"A1", "Globex Inc", "INV-0042", "2024-01-05", 50000},
                   {"A2", "Globex Inc", "INV-0043", "2024-01-10", 20000},
                   {"A3", "Globex Inc", "INV-0044", "2024-01-12", 30000},
                   {"A4", "Initech", "N-1", "2024-01-03", 10000}};
  // R5 is stored before R4, while the expected output has R4 first: the listing does not follow
  // import order. The quotes in R5's reference exercise the escaping.
  rc.Receipts = {{"R1", "GLOBEX", "2024-02-01", 52000, "inv 42"},
                 {"R2", "Globex", "2024-02-02", 50000, ""},
                 {"R3", "Initech", "2024-02-03", 9950, ""},
                 {"R5", "Initech", "2024-02-05", 1234, "PO \"77\""},
                 {"R4", "Umbrella", "2024-02-04", 7000, ""}};
  seed(path, "Beta Co", "ar_invoices", ar);
  seed(path, "Beta Co", "receipts", rc);
  return path;
}

// P2 shows up twice because it lacks both a bank line and an invoice. Ages count days to
// 2024-03-31, so I2 of 2024-02-01 is 59 days old and reported, while I3 at 11 days only adds to
// the two unpaid invoices.
const std::string kReconOut =
    "reconciliation for \"Acme\" as of 2024-03-31\n"
    "invoices total 180000 cents · payments total 125000 cents · subledger balance 55000 cents\n"
    "GL total 55000 cents · GL difference 0 cents\n"
    "bank matched 1 · bank unmatched 1 · payments not on bank 1 · unpaid invoices 2\n"
    "exceptions by category: map[bank_line_unmatched:1 payment_not_on_bank:1 "
    "payment_without_invoice:1 unpaid_invoice_aged:1]\n"
    "  [bank_line_unmatched] B2 Bank fee  2024-03-31 amount=-4200 age=0d — Bank statement line "
    "has no matching recorded payment (possible unrecorded payment)\n"
    "  [payment_not_on_bank] P2 Umbrella U-1 2024-03-10 amount=25000 age=21d — Recorded payment "
    "does not appear on the bank statement within 5 days (timing difference or error)\n"
    "  [payment_without_invoice] P2 Umbrella U-1 2024-03-10 amount=25000 age=21d — Payment has "
    "no matching invoice in the AP register\n"
    "  [unpaid_invoice_aged] I2 Globex G-7 2024-02-01 amount=50000 age=59d — Invoice unpaid (or "
    "part-paid) and older than 30 days at the reconciliation date\n";

TEST(ReconCommand, PrintsTotalsAndExceptions) {
  const std::string dir = qvtest::tempDir("recon");
  const std::string db = seedRecon(dir);
  const auto r = runQv({"recon", "--db", db, "--company", "Acme"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kReconOut);
  EXPECT_EQ(r.err, "");
}

TEST(ReconCommand, EmptyCompanyWithoutOrWithDanglingOption) {
  const std::string dir = qvtest::tempDir("recon-empty");
  const std::string empty =
      "reconciliation for \"\" as of 1970-01-01\n"
      "invoices total 0 cents · payments total 0 cents · subledger balance 0 cents\n"
      "GL total 0 cents · GL difference 0 cents\n"
      "bank: no bank statement imported · unpaid invoices 0\n"
      "exceptions by category: map[]\n";
  // Both runs share one directory: a --company with no value after it acts as if it were not
  // given, and the second run meets the database made by the first.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"recon"}, {"recon", "--company"}}) {
    const auto r = runQv(args, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, empty);
  }
  auto store = qv::db::Store::Open(dir + "/quarvel.db");
  EXPECT_EQ(store.Companies().Names(), std::vector<std::string>{""});  // the empty name was created
}

// Breaks the store step by step, each step keeping the damage of the one before. A view that has
// only column x takes the table's name, so the name still resolves but a query for the real
// columns fails with "no such column".
TEST(ReconCommand, StoreFailures) {
  const std::string dir = qvtest::tempDir("recon-fail");
  const std::string db = seedRecon(dir);

  // Unloadable bank and GL lines count as empty lists.
  sql(db,
      "DROP TABLE bank_lines; CREATE VIEW bank_lines AS SELECT 1 AS x;"
      "DROP TABLE gl_lines; CREATE VIEW gl_lines AS SELECT 1 AS x;");
  auto r = runQv({"recon", "--db", db, "--company", "Acme"});
  EXPECT_EQ(r.status, 0) << r.err;
  // GL is now 0 against a subledger balance of 55000, and the difference is GL minus subledger,
  // hence the sign.
  EXPECT_NE(r.out.find("GL total 0 cents · GL difference -55000 cents\n"), std::string::npos);
  EXPECT_NE(r.out.find("bank: no bank statement imported · unpaid invoices"), std::string::npos);
  EXPECT_EQ(r.out.find("payment_not_on_bank"), std::string::npos);

  // Unloadable invoices end the command with the store's text alone.
  sql(db, "DROP TABLE invoices; CREATE VIEW invoices AS SELECT 1 AS x;");
  r = runQv({"recon", "--db", db, "--company", "Acme"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no such column"), std::string::npos) << r.err;

  r = runQv({"recon", "--db", dir + "/missing/q.db"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("open db: ", 0), 0u) << r.err;
}

TEST(CashappCommand, PrintsApplicationsUnappliedAndOpenItems) {
  const std::string dir = qvtest::tempDir("cashapp");
  const std::string db = seedCash(dir);
  const auto r = runQv({"cashapp", "--company", "Beta Co", "--db", db});
  EXPECT_EQ(r.status, 0) << r.err;
  // Received is the sum of the five receipts. The 10234 unapplied is R4's 7000 plus R5's 1234 plus
  // the 2000 by which R1 exceeds INV-0042; that excess gets no UNAPPLIED line of its own.
  EXPECT_EQ(r.out,
            "cash application for \"Beta Co\": received 120184 cents · applied 109950 cents · "
            "unapplied 10234 cents\n"
            "applications by rule: map[REF_PARTIAL:1 SPLIT:1 TOLERANCE:1]\n"
            "  [REF_PARTIAL] receipt R1 -> invoices [INV-0042] applied 50000 — Reference matches "
            "the invoice but the amount differs — applied as received; the balance stays open (or "
            "is overpaid) (receipt exceeds the open balance — the excess is overpayment, not "
            "applied)\n"
            "  [SPLIT] receipt R2 -> invoices [INV-0043 INV-0044] applied 50000 — Receipt exactly "
            "equals the sum of two open invoices for this customer\n"
            "  [TOLERANCE] receipt R3 -> invoices [N-1] applied 9950 — No exact match; unique open "
            "invoice within 1% of the receipt amount — applied as received, difference flagged\n"
            "  UNAPPLIED receipt R4 Umbrella 2024-02-04 amount=7000 ref=\"\"\n"
            "  UNAPPLIED receipt R5 Initech 2024-02-05 amount=1234 ref=\"PO \\\"77\\\"\"\n"
            "  OPEN invoice N-1 Initech 2024-01-03 remaining 50 of 10000\n");
}

TEST(CashappCommand, StoreFailures) {
  const std::string dir = qvtest::tempDir("cashapp-fail");
  const std::string db = seedCash(dir);

  // Unloadable AR invoices count as none: every receipt is unapplied.
  sql(db, "DROP TABLE ar_invoices; CREATE VIEW ar_invoices AS SELECT 1 AS x;");
  auto r = runQv({"cashapp", "--db", db, "--company", "Beta Co"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("applications by rule: map[]\n  UNAPPLIED receipt R1 GLOBEX"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("OPEN"), std::string::npos);

  // A company that cannot be created ends the command with the store's text.
  sql(db,
      "DROP TABLE companies; CREATE VIEW companies AS SELECT 1 AS id, 'x' AS name, '' AS "
      "created_at;");
  // The view has no row for New Co, and SQLite refuses to insert into a plain view, so creating
  // the company fails.
  r = runQv({"cashapp", "--db", db, "--company", "New Co"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err, "");
}

}  // namespace
