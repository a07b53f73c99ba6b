/*
 * Checks the report command end to end: qv runs as a separate process, and the PDF and xlsx files
 * it writes are read back with qpdf, poppler and openpyxl. The fixture gives each test a scratch
 * directory and can fill its quarvel.db, importing through the command line and then saving an
 * audit run through the store directly. That order matters, since a decision can only be attached
 * to a finding once the run is saved. The tests on defaults, output paths and refusals do without
 * this data.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "db/db.h"
#include "engine/engine.h"
#include "run.h"

using qvtest::runQv;
using qvtest::tempDir;
using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;
namespace db = qv::db;
namespace engine = qv::engine;
namespace model = qv::model;

// Runs a shell command; returns its exit status and fills out with stdout+stderr.
int sh(const std::string& cmd, std::string* out = nullptr) {
  // The parentheses make the redirection cover a whole chain joined by &&, not just its last
  // command. Output goes through a file in a scratch directory of its own, which must be read
  // before the directory is removed.
  const std::string tmp = tempDir("sh") + "/out";
  const int rc = std::system(("(" + cmd + ") >" + qvtest::shellQuote(tmp) + " 2>&1").c_str());
  if (out) *out = qvtest::slurp(tmp);
  fs::remove_all(fs::path(tmp).parent_path());
  // -1 marks a command that did not exit normally, such as one ended by a signal, and cannot be
  // confused with an exit status, which is 0 to 255.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// True only if all four commands succeed, since && stops at the first failure. The full path
// matters: the scripts below run under that same interpreter, so openpyxl has to be importable
// there.
bool haveTools() {
  return sh("qpdf --version && pdftotext -v && pdfinfo -v && /usr/bin/python3 -c 'import "
            "openpyxl'") == 0;
}

// The é and the em dash lie outside ASCII, so finding this name in the output shows that such text
// survives import, database, PDF and workbook.
const std::string kVendor = "Café Noir — Supplies";

// Gives each test an empty directory in dir_ and the helpers to fill it. Only a test that calls
// seed gets a company with records; the others start with no database.
class ReportCmd : public ::testing::Test {
 protected:
  // The umask is inherited by the qv processes started from here; fixing it at 022 makes the file
  // mode checked later independent of the caller's setting.
  void SetUp() override {
    ::umask(022);
    dir_ = tempDir("report");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void file(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name) << text;
  }
  // Runs in dir_, so name is relative to it, and the database is the default quarvel.db that seed
  // opens afterwards.
  void import(const std::string& kind, const std::string& name) {
    const auto r = runQv({"import", "--company", "Acme", "--kind", kind, "--file", name}, dir_);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  // A company with every record kind and a saved audit run with one reviewed
  // finding; enough duplicate payments that the findings report runs to
  // several pages.
  void seed() {
    std::string inv = "ID,Vendor,Invoice No,Date,Amount\n",
                pay = "ID,Vendor,Invoice No,Date,Amount\n";
    // Each k gives one invoice and two payments two days apart with the same vendor, number and
    // amount, so at least one duplicate group per k is expected. Number and amount differ from one
    // k to the next: INV-1000 with 100.25 for 0, INV-1001 with 107.25 for 1.
    for (int k = 0; k < 70; ++k) {
      const std::string vendor = k == 0 ? kVendor : "Vendor " + std::to_string(k);
      const std::string no = "INV-" + std::to_string(1000 + k);
      const std::string amount = std::to_string(100 + k * 7) + ".25";
      inv += "I" + std::to_string(k) + "," + vendor + "," + no + ",2024-01-05," + amount + "\n";
      pay += "P" + std::to_string(k) + "a," + vendor + "," + no + ",2024-02-01," + amount + "\n";
      pay += "P" + std::to_string(k) + "b," + vendor + "," + no + ",2024-02-03," + amount + "\n";
    }
    pay += "P999,Nobody Inc,X-1,2024-02-10,55.00\n";
    file("inv.csv", inv);
    file("pay.csv", pay);
    file("bank.csv",
         "ID,Date,Amount,Reference,Description\nB1,2024-02-01,100.25,INV-1000,Cafe "
         "Noir\nB2,2024-02-20,999.00,?,Unknown transfer\n");
    // 2024-02-28 is the newest date among the records and so the reconciliation date expected in
    // the report.
    file("gl.csv", "ID,Date,Amount,Reference,Description\nG1,2024-02-28,-12.50,GL,AP control\n");
    // R1's 150.00 equals Z-100 plus Z-101, so it is applied as a split; O-7 stays open and R2
    // belongs to a customer without invoices. Total received is 150.00 + 12.34 = 162.34.
    file("ar.csv",
         "ID,Customer,Invoice "
         "No,Date,Amount\nA1,Zeta,Z-100,2024-01-01,100.00\nA2,Zeta,Z-101,2024-01-02,50.00\nA3,"
         "Omega,O-7,2024-01-03,70.00\n");
    file("rc.csv",
         "ID,Customer,Date,Amount,Reference\nR1,Zeta,2024-02-01,150.00,\nR2,Nobody,2024-02-02,12."
         "34,no ref?\n");
    import("invoices", "inv.csv");
    import("payments", "pay.csv");
    import("bank", "bank.csv");
    import("gl", "gl.csv");
    import("ar_invoices", "ar.csv");
    import("receipts", "rc.csv");

    db::Store store = db::Store::Open(dir_ + "/quarvel.db");
    const int64_t co = store.Companies().CompanyID("Acme");
    const model::Corpus corpus = store.Records().LoadCorpus(co);
    const model::Findings payF = engine::AuditPayments(corpus);
    const model::Findings invF = engine::AuditInvoices(corpus);
    ASSERT_GE(payF.Groups.size(), 70u);
    std::map<std::string, const model::Payment*> byID;
    for (const auto& p : corpus.Payments) byID[p.ID] = &p;
    db::RiskTable risk;
    db::TextTable vendors, numbers;
    // Groups hold payment IDs. One payment of a group counts as owed and the rest as at risk: for
    // P0a and P0b that is 10025 * (2 - 1) cents, the $100.25 looked for in the PDF. The three
    // tables share GroupKey as their key, which ties their entries to the same finding.
    for (const auto& g : payF.Groups) {
      const std::string key = db::GroupKey("payments", g);
      const model::Payment* first = byID.at(g[0]);
      risk[key] = first->AmountCents * static_cast<int64_t>(g.size() - 1);
      vendors[key] = first->Vendor;
      numbers[key] = first->InvoiceNo;
    }
    store.Runs().SaveRun(co, payF, invF, risk, vendors, numbers);
    // The row ID is only known after SaveRun, so the finding is located by recomputing its key
    // from the payment IDs. The other findings stay undecided, which supplies the "Awaiting
    // review" text.
    const std::string key0 = db::GroupKey("payments", {"P0a", "P0b"});
    for (const auto& row : store.Runs().Findings(co, "", "", -1, 0).Rows) {
      if (row.GroupKey == key0)
        store.Review().SetDisposition(co, row.ID, "confirmed", "Credit note requested — é");
    }
  }

  std::string dir_;
};

TEST_F(ReportCmd, WritesAllSixDocuments) {
  seed();
  const std::vector<std::pair<std::string, std::string>> docs = {
      {"findings", "pdf"}, {"findings", "xlsx"}, {"recon", "pdf"},
      {"recon", "xlsx"},   {"cashapp", "pdf"},   {"cashapp", "xlsx"}};
  for (const auto& [type, format] : docs) {
    const auto r = runQv({"report", "--company", "Acme", "--type", type, "--format", format}, dir_);
    const std::string name = "quarvel-" + type + "-report." + format;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string path = dir_ + "/" + name;
    ASSERT_TRUE(fs::exists(path)) << name;
    EXPECT_EQ(r.out, "wrote " + name + " (" + std::to_string(fs::file_size(path)) + " bytes)\n");
    // The mask keeps the nine permission bits; the result must be 0644, readable by all and
    // writable by the owner alone.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
  }
  if (!haveTools()) GTEST_SKIP() << "qpdf, poppler-utils or openpyxl missing";

  // PDFs: structurally valid, and their text decodes to what the sheets hold.
  const std::map<std::string, std::vector<std::string>> expectText = {
      {"findings",
       {"Duplicate Payment Audit — Findings Report", "Company", "Acme", "Payment duplicate groups",
        "Findings", "Vendor recovery", "Disposition trail", kVendor, "Confirmed duplicate",
        "Credit note requested — é", "Awaiting review", "$100.25", "No data left this machine."}},
      {"recon",
       {"Close Reconciliation Report", "Reconciliation date (newest record)", "2024-02-28",
        "GL difference", "Exceptions", "Bank line", "Unknown transfer", "$999.00",
        "Payment without", "Nobody Inc"}},
      {"cashapp",
       {"Cash Application Report", "Total received", "$162.34", "Applications", "Z-100, Z-101",
        "SPLIT", "Unapplied", "Nobody", "Open invoices", "O-7", "$70.00"}},
  };
  for (const auto& [type, texts] : expectText) {
    const std::string pdf = dir_ + "/quarvel-" + type + "-report.pdf";
    std::string out;
    EXPECT_EQ(sh("qpdf --check " + pdf, &out), 0) << out;
    EXPECT_THAT(out, HasSubstr("No syntax or stream encoding errors found")) << type;
    ASSERT_EQ(sh("pdftotext -layout " + pdf + " -", &out), 0);
    for (const auto& t : texts) EXPECT_THAT(out, HasSubstr(t)) << type;
  }
  std::string info;
  ASSERT_EQ(sh("pdfinfo " + dir_ + "/quarvel-findings-report.pdf", &info), 0);
  const auto at = info.find("Pages:");
  ASSERT_NE(at, std::string::npos);
  // 6 is the length of "Pages:"; stoi skips the blanks that follow and stops at the line end.
  const int pages = std::stoi(info.substr(at + 6));
  EXPECT_GE(pages, 3) << info;
  // Every page is numbered, and every rule code of the findings table is
  // explained in the closing section.
  std::string text;
  ASSERT_EQ(sh("pdftotext -layout " + dir_ + "/quarvel-findings-report.pdf -", &text), 0);
  for (int p = 1; p <= pages; ++p) {
    EXPECT_THAT(text, HasSubstr("Page " + std::to_string(p) + " of " + std::to_string(pages)));
  }
  const auto closing = text.find("What the rules mean");
  ASSERT_NE(closing, std::string::npos);
  const std::string glossary = text.substr(closing);
  for (const char* code : {"INV_EXACT", "AMT_EXACT", "DATE_WITHIN_WEEK"}) {
    // Looking on both sides of the heading shows that a code is used in the table and also
    // explained after it; one search of the whole text could not tell these apart.
    EXPECT_THAT(text.substr(0, closing), HasSubstr(code));
    EXPECT_THAT(glossary, HasSubstr(code));
  }
  EXPECT_THAT(glossary, HasSubstr("Same invoice number (after normalisation)"));

  // Workbooks: a real spreadsheet library reads the sheet names and cells.
  std::ofstream(dir_ + "/read.py") << "import sys, openpyxl\n"
                                      "wb = openpyxl.load_workbook(sys.argv[1])\n"
                                      "print(wb.sheetnames)\n"
                                      "for ws in wb.worksheets:\n"
                                      "  for row in ws.iter_rows(min_row=1, max_row=8, "
                                      "values_only=True): print(ws.title, row)\n";
  std::string out;
  // read.py prints at most the first eight rows of a sheet, so an expected row has to lie within
  // them.
  ASSERT_EQ(
      sh("/usr/bin/python3 " + dir_ + "/read.py " + dir_ + "/quarvel-findings-report.xlsx", &out),
      0)
      << out;
  EXPECT_THAT(out, HasSubstr("['Summary', 'Findings', 'Vendor recovery', 'Disposition trail', "
                             "'What the rules mean', 'Members']"));
  EXPECT_THAT(out, HasSubstr("Summary ('Duplicate Payment Audit — Findings Report', None, None)"));
  EXPECT_THAT(out, HasSubstr("Summary ('Company', 'Acme', None)"));
  EXPECT_THAT(out, HasSubstr("Findings ('Kind', 'Vendor', 'Invoice(s)', 'Score', 'Amount at risk', "
                             "'Status', 'Rules fired', 'Earlier decision')"));
  EXPECT_THAT(
      out,
      HasSubstr("Vendor recovery ('Vendor', 'Findings', 'Amount at risk', 'Confirmed at risk')"));
  EXPECT_THAT(out, HasSubstr("Disposition trail ('"));
  EXPECT_THAT(out, HasSubstr("'payments', '" + kVendor +
                             "', 'INV-1000', 'Confirmed duplicate', 'Credit note requested — é')"));

  ASSERT_EQ(
      sh("/usr/bin/python3 " + dir_ + "/read.py " + dir_ + "/quarvel-recon-report.xlsx", &out), 0)
      << out;
  EXPECT_THAT(out, HasSubstr("['Summary', 'Exceptions']"));
  EXPECT_THAT(out, HasSubstr("Exceptions ('Category', 'Party / description', 'Ref', 'Date', "
                             "'Amount', 'Age (days)', 'Detail')"));

  ASSERT_EQ(
      sh("/usr/bin/python3 " + dir_ + "/read.py " + dir_ + "/quarvel-cashapp-report.xlsx", &out), 0)
      << out;
  EXPECT_THAT(out, HasSubstr("['Summary', 'Applications', 'Unapplied', 'Open invoices']"));
  // No quotes around 162.34 here, and a datetime for the receipt date below, mean that the cells
  // hold real numbers and dates, not text.
  EXPECT_THAT(out, HasSubstr("Summary ('Total received', 162.34)"));
  EXPECT_THAT(out, HasSubstr("Applications ('R1', 'Zeta', 'Z-100, Z-101', 150.0, 'SPLIT', "));
  EXPECT_THAT(
      out,
      HasSubstr(
          "Unapplied ('R2', 'Nobody', datetime.datetime(2024, 2, 2, 0, 0), 12.34, 'no ref?')"));

  // Table sheets keep a bold header row in view with a filter over it; money
  // shows as currency and dates as dates.
  std::ofstream(dir_ + "/look.py")
      << "import sys, openpyxl\n"
         "wb = openpyxl.load_workbook(sys.argv[1])\n"
         "for ws in wb.worksheets[1:]:\n"
         "  print(ws.title, ws.freeze_panes, ws.auto_filter.ref, 'bold=' + str(all(c.font.b for c "
         "in ws[1])))\n"
         "  for c in ws[2]: print(' ', c.column_letter, c.number_format, c.is_date)\n";
  ASSERT_EQ(
      sh("/usr/bin/python3 " + dir_ + "/look.py " + dir_ + "/quarvel-findings-report.xlsx", &out),
      0)
      << out;
  // Freezing at A2 keeps row 1 in view. The filter range is matched only up to its last column, H
  // for the eight headers, which leaves the number of rows open.
  EXPECT_THAT(out, HasSubstr("Findings A2 A1:H"));
  EXPECT_THAT(out, HasSubstr("Members A2 A1:L"));
  EXPECT_THAT(out, HasSubstr("Vendor recovery A2 A1:D"));
  EXPECT_THAT(out, HasSubstr("What the rules mean A2 A1:B"));
  EXPECT_THAT(out, ::testing::Not(HasSubstr("bold=False")));
  EXPECT_THAT(out, HasSubstr("  E \"$\"#,##0.00 False"));
  ASSERT_EQ(
      sh("/usr/bin/python3 " + dir_ + "/look.py " + dir_ + "/quarvel-recon-report.xlsx", &out), 0)
      << out;
  EXPECT_THAT(out, HasSubstr("Exceptions A2 A1:G"));
  EXPECT_THAT(out, HasSubstr("  D yyyy-mm-dd True\n  E \"$\"#,##0.00 False"));
}

TEST_F(ReportCmd, DefaultsAndOutPath) {
  // No options: the findings PDF of the company with the empty name, in quarvel.db.
  auto r = runQv({"report"}, dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::StartsWith("wrote quarvel-findings-report.pdf ("));
  ASSERT_TRUE(fs::exists(dir_ + "/quarvel.db"));
  EXPECT_EQ(db::Store::Open(dir_ + "/quarvel.db").Companies().Names(),
            std::vector<std::string>{""});

  r = runQv({"report", "--type", "recon", "--format", "xlsx", "--company", "Acme"}, dir_);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fs::exists(dir_ + "/quarvel-recon-report.xlsx"));

  // A trailing --out has no value: the default name is used.
  r = runQv({"report", "--type", "cashapp", "--out"}, dir_);
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, ::testing::StartsWith("wrote quarvel-cashapp-report.pdf ("));

  // An explicit path replaces an existing file.
  file("mine.pdf", std::string(100000, 'x'));
  r = runQv({"report", "--out", "mine.pdf"}, dir_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "wrote mine.pdf (" + std::to_string(fs::file_size(dir_ + "/mine.pdf")) + " bytes)\n");
  // Smaller than the 100000 bytes put there before, so the old content was cut off and not merely
  // overwritten at the front.
  EXPECT_LT(fs::file_size(dir_ + "/mine.pdf"), 100000u);
}

TEST_F(ReportCmd, Failures) {
  // A type or format outside its list is refused before anything is opened.
  const std::string types = "(accepted: findings, recon, cashapp)\n",
                    formats = "(accepted: pdf, xlsx)\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"report", "--type", "Findings"}, "report: unknown value \"Findings\" for --type " + types},
      {{"report", "--format", "PDF"}, "report: unknown value \"PDF\" for --format " + formats},
      {{"report", "--type", "audit"}, "report: unknown value \"audit\" for --type " + types},
      {{"report", "--format", "csv", "--type", "recon"},
       "report: unknown value \"csv\" for --format " + formats}};
  for (const auto& [args, err] : refused) {
    const auto r = runQv(args, dir_);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
  }
  EXPECT_TRUE(fs::is_empty(dir_));

  // The path fails only after the store has been opened: this run creates the quarvel.db, with its
  // tables, that is damaged further down.
  auto r = runQv({"report", "--out", dir_ + "/missing/r.pdf"}, dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "write report: open " + dir_ + "/missing/r.pdf: no such file or directory\n");

  r = runQv({"report", "--db", dir_}, dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, ::testing::StartsWith("open db: "));

  // A store that fails while the data is read: no file, "report: <error>".
  sqlite3* c = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ + "/quarvel.db").c_str(), &c), SQLITE_OK);
  // Unlike the recon command, which counts unreadable bank lines as none, the report fails as a
  // whole, so no document appears that silently lacks the bank side.
  ASSERT_EQ(sqlite3_exec(c, "DROP TABLE bank_lines; CREATE VIEW bank_lines AS SELECT 1 AS x;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(c);
  sqlite3_close(c);
  r = runQv({"report", "--type", "recon", "--company", "Acme"}, dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, ::testing::MatchesRegex("report: .*no such column.*\n"));
  EXPECT_FALSE(fs::exists(dir_ + "/quarvel-recon-report.pdf"));
}

}  // namespace
