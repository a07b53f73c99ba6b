// The import, profiles and auditdb commands, driven through the qv executable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>

#include "db/db.h"
#include "run.h"
#include "util/file.h"

namespace {

using qvtest::runQv;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAreArray;

// Ends with its newline because tests compare stderr exactly. Failures also uses it to pick out
// the usage cases, which must print nothing on stdout.
const char* const kUsage =
    "import requires --company, --kind (invoices|payments|bank|gl|receipts|ar_invoices|vendors), "
    "--file\n";

// Every test gets a temporary directory of its own and hands it to each command it starts through
// qv(). Files can therefore be named without a path, and quarvel.db appears in the same directory.
// Commands within one test share that database, while import numbers and companies start afresh in
// the next test.
class ImportCmd : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = qvtest::tempDir("import"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes an input file into the test's directory. Tests pass the exact bytes, since line breaks
  // decide the row numbers that the messages are checked for.
  void file(const std::string& name, const std::string& text) {
    qv::util::writeFile(dir_ + "/" + name, text, 0644);
  }
  qvtest::RunResult qv(std::vector<std::string> args) { return runQv(args, dir_); }
  // Runs an import for the fixed company "Acme", with extra flags appended at the end. Tests that
  // need another company, or a broken argument list, go through qv() instead.
  qvtest::RunResult import(const std::string& kind, const std::string& name,
                           std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"import", "--company", "Acme", "--kind", kind, "--file", name};
    args.insert(args.end(), more.begin(), more.end());
    return qv(args);
  }

  std::string dir_;
};

TEST_F(ImportCmd, WorkedExample) {
  // The header is row 1, so the "n/a" amount sits in row 3, the number the reject line must show.
  // The last amount is quoted because it holds a comma; unquoted it would split into two fields.
  file("pay.csv",
       "Date,Payee,Ref,Amount\n2024-03-01,Northwind,INV-1,100.00\n"
       "2024-03-02,Contoso,INV-2,n/a\n2024-03-03,Fabrikam,INV-3,\"1,250.00\"\n");
  const auto r = qv({"import", "--company", "Demo", "--kind", "payments", "--file", "pay.csv"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The whole output is compared, so any change of wording, spacing or line order fails here. The
  // counts must add up: 3 data rows are 2 stored plus 1 rejected.
  EXPECT_EQ(r.out,
            "file: pay.csv (3 data rows, 4 columns)\n"
            "headers: Date | Payee | Ref | Amount\n"
            "mapping: vendor=col2 invoice_no=col3 date=col1 amount=col4 id=col- method=col-  "
            "[auto-map preset=generic]\n"
            "import #1: 2 rows stored, 1 rejected, 0 empty rows skipped, 0 ambiguous slash-dates "
            "(read as MM/DD)\n"
            "records: 2 new, 0 replaced existing ones\n"
            "  reject row 3: amount=\"n/a\" (no digits in amount \"n/a\")\n"
            "company \"Demo\" totals: 0 invoices, 2 payments across 1 imports\n");

  // The same file again replaces the records and adds a batch.
  const auto again = qv({"import", "--company", "Demo", "--kind", "payments", "--file",
                         dir_ + "/pay.csv", "--amount-unit", "cents"});
  // The path is echoed as it was typed, here with its directory, although the first run named the
  // same file without one.
  EXPECT_THAT(again.out, HasSubstr("file: " + dir_ + "/pay.csv (3 data rows"));
  EXPECT_THAT(again.out,
              HasSubstr("company \"Demo\" totals: 0 invoices, 2 payments across 2 imports\n"));
  // The test reads the database itself through the store, because the command's output shows
  // totals but not the stored amounts.
  qv::db::Store store = qv::db::Store::Open(dir_ + "/quarvel.db");
  const auto corpus = store.Records().LoadCorpus(store.Companies().CompanyID("Demo"));
  // Two payments after two imports show that the second run replaced the records; adding them
  // would have given four. ASSERT stops the test here, before the search below relies on the
  // contents.
  ASSERT_EQ(corpus.Payments.size(), 2u);
  const auto fabrikam = std::find_if(corpus.Payments.begin(), corpus.Payments.end(),
                                     [](const auto& p) { return p.Vendor == "Fabrikam"; });
  ASSERT_NE(fabrikam, corpus.Payments.end());
  // "1,250.00" taken as cents is 1250; read in the default unit it would have been stored as
  // 125000. The value thus also proves that the second import overwrote the first.
  EXPECT_EQ(fabrikam->AmountCents, 1250);  // read as cents the second time
}

// Files without an id column: another file never replaces rows, the same file
// again replaces its own, and an entry written twice stays two records.
TEST_F(ImportCmd, FilesWithoutIdsKeepEveryRow) {
  // The two Beta rows are identical on purpose. They must become two records, so an id made from
  // the content alone would not be enough to tell them apart.
  file("jan.csv",
       "Date,Payee,Ref,Amount\n2024-01-05,Acme,A-1,100.00\n2024-01-09,Beta,B-7,20.00\n"
       "2024-01-09,Beta,B-7,20.00\n");
  file("feb.csv", "Date,Payee,Ref,Amount\n2024-02-02,Acme,A-2,150.00\n2024-02-03,Gamma,G-1,5.00\n");
  // Each step gives the file, the expected records line and the total held afterwards: 3 from
  // January, 3 + 2 = 5 with February, and still 5 when January is imported again. The order
  // matters because the steps build on one database.
  const struct {
    const char* file;
    const char* said;
    size_t held;
  } steps[] = {
      {"jan.csv", "records: 3 new, 0 replaced existing ones\n", 3},
      {"feb.csv", "records: 2 new, 0 replaced existing ones\n", 5},
      {"jan.csv", "records: 0 new, 3 replaced existing ones\n", 5},
  };
  for (const auto& s : steps) {
    const auto r = import("payments", s.file);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(s.said)) << s.file;
    // Opened inside the loop so that this handle is gone before the next step starts another
    // process on the same database.
    qv::db::Store store = qv::db::Store::Open(dir_ + "/quarvel.db");
    EXPECT_EQ(store.Records().LoadCorpus(store.Companies().CompanyID("Acme")).Payments.size(),
              s.held)
        << s.file;
  }
  qv::db::Store store = qv::db::Store::Open(dir_ + "/quarvel.db");
  // A total of 5 could still hide one Beta row lost and another row doubled, so the repeated entry
  // is counted by itself. Each comparison adds 1 or 0.
  size_t beta = 0;
  for (const auto& p : store.Records().LoadCorpus(store.Companies().CompanyID("Acme")).Payments)
    beta += p.Vendor == "Beta";
  EXPECT_EQ(beta, 2u);
}

// Follows one database through listing, undo, refused requests and deletion. Each stage depends on
// the one before, so the numbers #1 and #2 and the final counts hold just for this order.
TEST_F(ImportCmd, ListUndoAndDeleteCompany) {
  file("jan.csv", "Date,Payee,Ref,Amount\n2024-01-05,Acme,A-1,100.00\n2024-01-09,Beta,B-7,20.00\n");
  file("feb.csv", "Date,Payee,Ref,Amount\n2024-02-02,Acme,A-2,150.00\n");
  ASSERT_EQ(import("payments", "jan.csv").status, 0);
  ASSERT_EQ(import("payments", "feb.csv").status, 0);
  auto r = qv({"imports", "--company", "Acme"});
  EXPECT_EQ(r.status, 0);
  // MatchesRegex must match the whole output, so this also proves that nothing else is listed and
  // that the newest import comes first. The time of each import varies and is matched by its
  // characters alone.
  EXPECT_THAT(r.out, MatchesRegex(
                         "import #2 [0-9T:Z-]+ payments \"feb.csv\": 1 rows stored, 0 rejected\n"
                         "import #1 [0-9T:Z-]+ payments \"jan.csv\": 2 rows stored, 0 rejected\n"));

  r = qv({"import", "--undo", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "import #1 undone: 2 payments records of \"jan.csv\" removed (audit findings and decisions "
      "are kept)\n");
  {
    qv::db::Store store = qv::db::Store::Open(dir_ + "/quarvel.db");
    // The two January payments are gone and the February one is left. The surrounding block closes
    // the store before the next command runs.
    EXPECT_EQ(store.Records().Counts(store.Companies().CompanyID("Acme")),
              (qv::db::RecordCounts{0, 1, 1}));
  }
  EXPECT_THAT(qv({"imports", "--company", "Acme"}).out,
              MatchesRegex("import #2 [0-9T:Z-]+ payments \"feb.csv\": 1 rows stored, 0 rejected\n"
                           "import #1 [0-9T:Z-]+ payments \"jan.csv\": 2 rows stored, 0 rejected, "
                           "undone at [0-9T:Z-]+\n"));
  // Each request must end with status 1 and exactly this text. Import #3 was not made, "x" is not
  // a number, and "acme" differs from "Acme" only in case, which shows that the confirmation has
  // to match letter for letter.
  const struct {
    std::vector<std::string> args;
    const char* err;
  } refused[] = {
      {{"import", "--undo", "3"}, "no import #3\n"},
      {{"import", "--undo", "x"}, "bad --undo: \"x\" (want an import number)\n"},
      {{"companies", "--delete", "Acme", "--confirm", "acme"},
       "to delete a company, type its name again: --confirm \"Acme\"\n"},
      {{"companies", "--delete", "Nobody", "--confirm", "Nobody"}, "no company \"Nobody\"\n"},
  };
  for (const auto& c : refused) {
    r = qv(c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  // Undoing an import twice is refused. This case stands outside the table because its message
  // holds the time of the first undo, which needs a pattern.
  r = qv({"import", "--undo", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, MatchesRegex("import #1 was undone at [0-9T:Z-]+\n"));
  // Listing a company that does not exist creates nothing.
  EXPECT_EQ(qv({"imports", "--company", "Nobody"}).out, "");
  // "Acme" alone also shows that the refused deletions above removed nothing.
  EXPECT_EQ(qv({"companies"}).out, "Acme\n");

  r = qv({"companies", "--delete", "Acme", "--confirm", "Acme"});
  EXPECT_EQ(r.status, 0) << r.err;
  // One record is left to delete because the undo already took two of the three. Both imports are
  // counted, since an undone import stays on file until its company is deleted.
  EXPECT_EQ(
      r.out,
      "company \"Acme\" deleted: 1 records, 2 imports, 0 audit runs and 0 decisions removed, with "
      "its profiles and suppressions\n");
  EXPECT_EQ(qv({"companies"}).out, "");
}

TEST_F(ImportCmd, Failures) {
  // A good file, so the cases that use it can fail for their arguments alone. The two files below
  // each carry one fault: an amount header that auto-mapping does not know, and a quote inside an
  // unquoted field.
  file("pay.csv", "Date,Payee,Ref,Amount\n2024-03-01,A,1,1\n");
  file("noamt.csv", "Date,Payee,Ref,Total (USD)\n2024-03-01,A,1,1\n");
  file("quote.csv", "Date,Payee,Ref,Amount\n2024-03-01,A,12\",1\n");
  // The first five cases are usage failures: no company, a kind in the wrong case, no kind, --file
  // without a value, and an empty company. The others get past the argument check. Column 16 in
  // the quote case counts from 1: ten characters of date, a comma, "A", a comma, "12", then the
  // quote.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"import", "--kind", "payments", "--file", "pay.csv"}, kUsage},
      {{"import", "--company", "A", "--kind", "Invoices", "--file", "pay.csv"}, kUsage},
      {{"import", "--company", "A", "--file", "pay.csv"}, kUsage},
      {{"import", "--company", "A", "--kind", "payments", "--file"}, kUsage},
      {{"import", "--company", "", "--kind", "payments", "--file", "pay.csv"}, kUsage},
      {{"import", "--company", "A", "--kind", "payments", "--file", "none.csv"},
       "read file: open none.csv: no such file or directory\n"},
      {{"import", "--company", "A", "--kind", "payments", "--file", "quote.csv"},
       "read file: parse error on line 2, column 16: bare \" in non-quoted field\n"},
      {{"import", "--company", "A", "--kind", "payments", "--file", "pay.csv", "--map", "payee=2"},
       "bad --map: unknown role \"payee\"\n"},
      {{"import", "--company", "A", "--kind", "payments", "--file", "pay.csv", "--map",
        "vendor=2,"},
       "bad --map: bad mapping part \"\"\n"},
      {{"import", "--company", "A", "--kind", "payments", "--file", "pay.csv", "--profile", "std"},
       "profile not found: std\n"},
      {{"import", "--company", "A", "--kind", "payments", "--file", "noamt.csv"},
       "auto-map incomplete for kind payments: mapping is vendor=col2 invoice_no=col3 date=col1 "
       "amount=col- id=col- method=col-\nheaders were: Date | Payee | Ref | Total (USD)\n"
       "use --map to specify columns\n"},
  };
  for (const auto& c : cases) {
    // Names the argument list in any failure below, which would otherwise not tell which row of
    // the table went wrong.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto r = qv(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    // Usage failures must leave stdout empty. The other failures are not held to this, as some
    // output may come before them.
    if (c.err == kUsage) {
      EXPECT_EQ(r.out, "");
    }
  }
  // A malformed record far below the header fails the file before anything
  // is reported or stored, as one near the top does.
  std::string late = "Date,Payee,Ref,Amount\n";
  for (int i = 0; i < 40; ++i) late += "2024-03-01,A," + std::to_string(i) + ",1\n";
  file("late.csv", late + "2024-03-02,B,7\"x,1\n");
  const auto lateRun = qv({"import", "--company", "A", "--kind", "payments", "--file", "late.csv"});
  EXPECT_EQ(lateRun.status, 1);
  EXPECT_EQ(lateRun.err,
            "read file: parse error on line 42, column 15: bare \" in non-quoted field\n");
  // Empty output shows that the whole file is read before the first report line is printed.
  // Reporting while reading would already have shown the file and mapping lines.
  EXPECT_EQ(lateRun.out, "");
  // A header row given below the first rows read is still found.
  std::string notes;
  for (int i = 0; i < 25; ++i) notes += "note " + std::to_string(i) + "\n\n";
  file("deep.csv", notes + late);
  const auto deep = qv({"import", "--company", "A", "--kind", "payments", "--file", "deep.csv",
                        "--header-row", "51"});
  EXPECT_EQ(deep.status, 0) << deep.err;
  EXPECT_THAT(deep.out, ::testing::HasSubstr("(40 data rows, 4 columns)"));
  EXPECT_THAT(deep.out, ::testing::HasSubstr("40 rows stored, 0 rejected"));
  // The usage failures open nothing; the others created the database.
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/quarvel.db"));
  // A separate directory is needed because the earlier cases have already created a database in
  // the fixture's one. TearDown does not know about it, so the test removes it itself.
  const std::string empty = qvtest::tempDir("import-nodb");
  const auto noDB = runQv({"import", "--company", "A", "--kind", "payments", "--file"}, empty);
  EXPECT_EQ(noDB.status, 1);
  EXPECT_FALSE(std::filesystem::exists(empty + "/quarvel.db"));
  std::filesystem::remove_all(empty);

  // The parent directory does not exist, so the database cannot be created there. The check covers
  // the prefix and leaves the rest of the message open.
  const auto badDB = import("payments", "pay.csv", {"--db", dir_ + "/missing/dir/q.db"});
  EXPECT_EQ(badDB.status, 1);
  EXPECT_THAT(badDB.err, StartsWith("open db: "));
}

TEST_F(ImportCmd, StoreFailures) {
  file("pay.csv", "Date,Payee,Ref,Amount\n2024-03-01,A,1,1\n2024-03-02,B,2,2\n");
  // Run for its side effect: it creates the database with its tables. The triggers below can be
  // added only to tables that already exist.
  ASSERT_EQ(qv({"companies"}).status, 0);
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ + "/quarvel.db").c_str(), &h), SQLITE_OK);
  // The first trigger refuses any payment whose vendor is B, the second any new profile.
  // RAISE(ABORT) turns its text into the SQLite error message, which lets the tests recognise it
  // in the command's stderr.
  ASSERT_EQ(sqlite3_exec(h,
                         "CREATE TRIGGER no_second BEFORE INSERT ON payments WHEN NEW.vendor = 'B' "
                         "BEGIN SELECT RAISE(ABORT, 'second row refused'); END;"
                         "CREATE TRIGGER no_profiles BEFORE INSERT ON profiles "
                         "BEGIN SELECT RAISE(ABORT, 'profiles refused'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(h);

  // A failing record leaves nothing of the batch behind.
  const auto batch = import("payments", "pay.csv");
  EXPECT_EQ(batch.status, 1);
  EXPECT_EQ(batch.err, "store import: second row refused\n");
  EXPECT_THAT(batch.out, Not(HasSubstr("import #")));

  // Refused at once while the rows that follow are still being converted:
  // the command ends all the same, with nothing stored.
  std::string many = "Date,Payee,Ref,Amount\n2024-03-01,B,0,1\n";
  // The refused vendor B is in the very first row and 200,000 acceptable rows follow, so the
  // refusal comes while much of the file is still unprocessed. A small file could be converted
  // completely before the first insert fails and would not test this.
  for (int i = 1; i <= 200000; ++i) many += "2024-03-01,A," + std::to_string(i) + ",1\n";
  file("many.csv", many);
  const auto early = import("payments", "many.csv");
  EXPECT_EQ(early.status, 1);
  EXPECT_EQ(early.err, "store import: second row refused\n");
  EXPECT_EQ(qv({"imports", "--company", "Acme"}).out.find("many.csv"), std::string::npos);

  // A profile that cannot be saved stops with the store's text alone; the batch stays.
  file("one.csv", "Date,Payee,Ref,Amount\n2024-03-01,A,1,1\n");
  const auto profile = import("payments", "one.csv", {"--save-profile", "p"});
  // Status 2 sets this apart from the import failures above, which end with 1.
  EXPECT_EQ(profile.status, 2);
  EXPECT_EQ(profile.err, "profiles refused\n");
  // The number is 1 although two imports were tried before, so a batch that was rolled back uses
  // up no number.
  EXPECT_THAT(profile.out, HasSubstr("import #1: 1 rows stored"));
  // The totals line comes after the profile is saved, so stopping there means that it is not
  // printed.
  EXPECT_THAT(profile.out, Not(HasSubstr("totals")));
  qv::db::Store store = qv::db::Store::Open(dir_ + "/quarvel.db");
  EXPECT_EQ(store.Records().Counts(store.Companies().CompanyID("Acme")),
            (qv::db::RecordCounts{0, 1, 1}));
}

// Rows were read and none could be stored: that is a failure, not an empty
// import, and nothing is stored; the rejects still say why.
TEST_F(ImportCmd, MapWithoutAmountRejectsEveryRow) {
  // The headers do not matter here, since the explicit map below leaves out the amount. Every row
  // then has an empty amount.
  file("noamt.csv", "Date,Payee,Ref,Total (USD)\n2024-03-01,A,1,1\n2024-03-02,B,2,2\n");
  // The vendor kind fails for another reason: its columns are recognised, but the ID cell of each
  // row is empty.
  file("vendors.csv", "ID,Name\n,A\n,B\n");
  const struct {
    std::string kind, name;
    std::vector<std::string> more;
    std::string rejects;
  } cases[] = {
      {"payments",
       "noamt.csv",
       {"--map", "date=1,vendor=2,invoice_no=3"},
       "  reject row 2: amount=\"\" (empty amount)\n  reject row 3: amount=\"\" (empty amount)\n"},
      {"vendors",
       "vendors.csv",
       {},
       "  reject row 2: id=\"\" (empty id)\n  reject row 3: id=\"\" (empty id)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto r = import(c.kind, c.name, c.more);
    EXPECT_EQ(r.status, 1);
    // The "]" closes the mapping line, so this proves that the rejects follow directly, with no
    // import line in between.
    EXPECT_THAT(r.out, HasSubstr("]\n" + c.rejects));
    EXPECT_THAT(r.out, Not(HasSubstr("import #")));
    EXPECT_EQ(r.err,
              "nothing imported: all 2 rows with data were rejected, so nothing was stored\n");
  }
  // The two refused imports left no batch in the list either.
  EXPECT_EQ(qv({"imports", "--company", "Acme"}).out, "");
  // A file with no data rows at all is an empty import, as before.
  file("header.csv", "Date,Payee,Ref,Amount\n");
  EXPECT_THAT(import("payments", "header.csv").out,
              HasSubstr("import #1: 0 rows stored, 0 rejected"));
}

// Hostile files at small scale: a line of separators is refused while it is
// read, and a file of junk rows keeps only the first rejects but counts them all.
TEST_F(ImportCmd, HostileFilesRefusedOrCounted) {
  file("commas.csv", "Date,Payee,Ref,Amount\n" + std::string(20000, ',') + "\n");
  for (const std::string kind : {"payments", "vendors"}) {
    const auto r = import(kind, "commas.csv");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "read file: file too large: more than 16,384 fields in one record (line 2)\n");
  }
  // One good row is needed, because a file whose rows are all rejected fails as a whole and would
  // not reach the counts checked here.
  std::string junk = "Date,Payee,Ref,Amount\n2024-01-01,A,1,5\n";
  for (int i = 0; i < 1500; ++i) junk += "x\n";
  file("junk.csv", junk);
  const auto r = import("payments", "junk.csv");
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("import #1: 1 rows stored, 1500 rejected"));
  // The good row is row 2 and the junk starts at row 3, so the tenth reject is row 12. Ten are
  // listed, which leaves 1500 - 10 = 1490. A row with the single field "x" has no second column,
  // hence the empty vendor.
  EXPECT_THAT(r.out, HasSubstr("  reject row 12: vendor=\"\" (empty party/vendor)\n"
                               "  ... and 1490 more rejects\n"));
  // The stored batch keeps the full reject count as well, not just the number listed.
  EXPECT_THAT(qv({"imports", "--company", "Acme"}).out, HasSubstr("1 rows stored, 1500 rejected"));
}

TEST_F(ImportCmd, RejectListingStopsAtTen) {
  // Tests both sides of the limit. Ten bad rows fill rows 2 to 11; the second file adds an
  // eleventh in row 12. Each file ends with the same good invoice, I11.
  std::string ten = "Vendor,Invoice,Date,Amount\n", eleven;
  for (int i = 0; i < 10; ++i) ten += "V,I" + std::to_string(i) + ",2024-01-01,bad\n";
  eleven = ten + "V,I10,2024-01-01,bad\nV,I11,2024-01-01,5\n";
  ten += "V,I11,2024-01-01,5\n";  // a file of rejects alone is refused
  file("ten.csv", ten);
  file("eleven.csv", eleven);

  const auto r10 = import("invoices", "ten.csv");
  // With exactly ten rejects the totals follow the last one directly, without a "more rejects"
  // line.
  EXPECT_THAT(r10.out, HasSubstr("  reject row 11: amount=\"bad\" (no digits in amount \"bad\")\n"
                                 "company \"Acme\" totals:"));
  EXPECT_THAT(r10.out, Not(HasSubstr("more rejects")));

  const auto r11 = import("invoices", "eleven.csv");
  EXPECT_THAT(r11.out, HasSubstr("1 rows stored, 11 rejected"));
  // Both files hold the same good invoice, so the company still has one invoice after two imports.
  EXPECT_THAT(r11.out,
              HasSubstr("  reject row 11: amount=\"bad\" (no digits in amount \"bad\")\n"
                        "  ... and 1 more rejects\n"
                        "company \"Acme\" totals: 1 invoices, 0 payments across 2 imports\n"));
  EXPECT_THAT(r11.out, Not(HasSubstr("reject row 12")));
}

TEST_F(ImportCmd, ProfilesMatchByHeaderRow) {
  // Headers no synonym knows: the first import needs --map, and saves it.
  file("a.csv", "Zahltag,Empfaenger,Beleg,Betrag\n2024-03-01,Acme,INV-1,10\n");
  // b.csv repeats the header row of a.csv exactly, while c.csv adds a fifth column. This is the
  // difference that decides whether the saved profile is found.
  file("b.csv", "Zahltag,Empfaenger,Beleg,Betrag\n2024-03-02,Beta,INV-2,20\n");
  file("c.csv", "Zahltag,Empfaenger,Beleg,Betrag,Extra\n2024-03-02,Beta,INV-2,20,x\n");
  // The mapping given by hand is stored under the name "de" along with the import. The matches
  // below depend on this step.
  const auto saved =
      import("payments", "a.csv",
             {"--map", "date=1,vendor=2,invoice_no=3,amount=4", "--save-profile", "de"});
  EXPECT_EQ(saved.status, 0);
  EXPECT_THAT(saved.out, HasSubstr("profile saved: \"de\" for company \"Acme\" (payments)\n"));

  // Same header row: the profile wins over any preset.
  const auto matched = import("payments", "b.csv", {"--preset", "xero"});
  EXPECT_EQ(matched.status, 0);
  EXPECT_THAT(matched.out,
              HasSubstr("mapping: vendor=col2 invoice_no=col3 date=col1 amount=col4 id=col- "
                        "method=col-  [saved profile (header match) de]\n"));
  // Another kind or another header row does not match.
  EXPECT_EQ(import("invoices", "b.csv").status, 1);
  // One extra column is enough to miss the profile, even though the four mapped columns are in the
  // same places. The import falls back to auto-mapping, which does not know these headers.
  EXPECT_THAT(import("payments", "c.csv").err, StartsWith("auto-map incomplete"));
  // --map overrides the match; --profile names one explicitly.
  EXPECT_THAT(import("payments", "b.csv", {"--map", "vendor=2,invoice_no=3,date=1,amount=4"}).out,
              HasSubstr("  [explicit --map]\n"));
  // A profile named explicitly is used although the header row differs from the one it was saved
  // with. The source is then shown without "(header match)".
  const auto named = import("payments", "c.csv", {"--profile", "de", "--save-profile", "de2"});
  EXPECT_EQ(named.status, 0);
  EXPECT_THAT(named.out, HasSubstr("  [saved profile de]\nimport #"));

  const auto list = qv({"profiles", "--company", "Acme"});
  EXPECT_EQ(list.status, 0);
  // Both profiles show the same columns, because "de2" was saved from a mapping that itself came
  // from "de".
  EXPECT_EQ(list.out,
            "Acme / payments: \"de\" -> vendor=col2 invoice_no=col3 date=col1 amount=col4 id=col- "
            "method=col-\n"
            "Acme / payments: \"de2\" -> vendor=col2 invoice_no=col3 date=col1 amount=col4 id=col- "
            "method=col-\n");
}

TEST_F(ImportCmd, BankKindAndWorkbook) {
  // As spreadsheet programs save it: shared strings, day-number dates, a
  // skipped cell, an inline string and a row number gap.
  const std::string shared =
      R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      R"(<si><t>Date</t></si><si><t>Amount</t></si><si><r><t>Narr</t></r><r><t>ation</t></r></si>)"
      R"(<si><t>Fee</t></si></sst>)";
  // Cells with t="s" hold an index into the shared strings. Row 2 has no C cell, row 3 is empty,
  // row 4 is absent, and row 5 lists C5 before B5, so a reader must place cells by their reference
  // and not by their order.
  const std::string sheet =
      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
      R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c></row>)"
      R"(<row r="2"><c r="A2" s="1"><v>45382</v></c><c r="B2"><v>-12.5</v></c></row>)"
      R"(<row r="3"/>)"
      R"(<row r="5"><c r="A5" s="1"><v>45383</v></c><c r="C5" t="inlineStr"><is><t>Fee</t></is></c>)"
      R"(<c r="B5"><v>99</v></c></row>)"
      R"(</sheetData></worksheet>)";
  int zerr = 0;
  // The extension is in capitals, so the workbook has to be recognised regardless of case.
  zip_t* z = zip_open((dir_ + "/bank.XLSX").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
  ASSERT_NE(z, nullptr);
  // The last argument 0 leaves the buffer with the caller, and libzip reads it when the archive is
  // closed. Both strings must therefore stay alive and unchanged until zip_close.
  zip_file_add(z, "xl/sharedStrings.xml", zip_source_buffer(z, shared.data(), shared.size(), 0), 0);
  zip_file_add(z, "xl/worksheets/sheet1.xml", zip_source_buffer(z, sheet.data(), sheet.size(), 0),
               0);
  // The file is written at this point, so the import cannot run earlier.
  ASSERT_EQ(zip_close(z), 0);

  const auto r = import("bank", "bank.XLSX", {"--map", "date=1,amount=2,vendor=3"});
  EXPECT_EQ(r.status, 0);
  // Rows 2, 3 and 5 make three data rows; the absent row 4 is not counted. Of these, two are
  // stored and the empty row 3 is skipped.
  EXPECT_THAT(r.out, HasSubstr("file: bank.XLSX (3 data rows, 3 columns)\n"));
  EXPECT_THAT(r.out, HasSubstr("import #1: 2 rows stored, 0 rejected, 1 empty rows skipped"));
  // Bank lines appear in neither of these totals, although the import itself is counted.
  EXPECT_THAT(r.out,
              HasSubstr("company \"Acme\" totals: 0 invoices, 0 payments across 1 imports\n"));
  qv::db::Store store = qv::db::Store::Open(dir_ + "/quarvel.db");
  const auto lines = store.Records().LoadBankLines(store.Companies().CompanyID("Acme"));
  ASSERT_EQ(lines.size(), 2u);
  // The id is made from the cell text as it stands in the sheet, "45382" and "-12.5", not from the
  // converted date and cents. Changing the order of conversion and id would give existing rows new
  // ids.
  EXPECT_EQ(lines[0], (qv::model::BankLine{qv::imp::RowID("IMP", "", "", "45382", "-12.5"),
                                           "2024-03-31", -1250, "", ""}));
  // Day number 45383 is one day after 45382 and crosses into April. The amount 99 becomes 9900
  // cents even though its cell comes after the narration in the sheet.
  EXPECT_EQ(lines[1], (qv::model::BankLine{qv::imp::RowID("IMP", "Fee", "", "45383", "99"),
                                           "2024-04-01", 9900, "", "Fee"}));
}

// Amount units named by the header, one slash-date order per file, and the
// lines that say which reading was taken.
TEST_F(ImportCmd, UnitAndDateOrderOfAFile) {
  file("cents.csv", "id,vendor,invoice_no,date,amount_cents\nP1,Acme,I1,2024-03-01,2875337\n");
  // Row 3 holds the one date that can be read in a single way, 31/03/2024. The amounts use three
  // ways of writing a negative: brackets, a trailing minus and "CR".
  file("dmy.csv",
       "Payment ID,Vendor,Ref,Date,Amount\nP1,Acme,I1,05/03/2024,$(250.00)\n"
       "P2,Acme,I2,31/03/2024,1234.56-\nP3,Acme,I3,12/03/2024,CR 100.00\n");
  // Opens a new store on each call and returns the payments by value, so the result outlives the
  // store and no handle stays open while the next command runs.
  const auto pay = [&](const std::string& company) {
    qv::db::Store store = qv::db::Store::Open(dir_ + "/quarvel.db");
    return store.Records().LoadCorpus(store.Companies().CompanyID(company)).Payments;
  };

  auto r = qv({"import", "--company", "C", "--kind", "payments", "--file", "cents.csv"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(
      r.out,
      HasSubstr("amount unit: cents (the amount column's header \"amount_cents\" says so)\n"));
  ASSERT_EQ(pay("C").size(), 1u);
  // The header says cents, so 2875337 is stored unchanged. As dollars it becomes 287533700, the
  // value checked for company C2.
  EXPECT_EQ(pay("C")[0].AmountCents, 2875337);
  // A unit that is given wins over the header.
  r = qv({"import", "--company", "C2", "--kind", "payments", "--file", "cents.csv", "--amount-unit",
          "dollars"});
  EXPECT_THAT(r.out, Not(HasSubstr("amount unit:")));
  EXPECT_EQ(pay("C2")[0].AmountCents, 287533700);

  r = qv({"import", "--company", "D", "--kind", "payments", "--file", "dmy.csv"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(
      r.out,
      HasSubstr("date order: day first, because 31/03/2024 in row 3 can only be day first\n"));
  // 05/03 and 12/03 could be read either way, so two dates count as ambiguous. The third is not,
  // and its order is applied to both.
  EXPECT_THAT(r.out, HasSubstr("3 rows stored, 0 rejected, 0 empty rows skipped, 2 ambiguous "
                               "slash-dates (read as DD/MM)\n"));
  // 05/03 becomes 5 March and 12/03 becomes 12 March, following the order that row 3 settled. All
  // three amounts come out negative.
  EXPECT_THAT(pay("D"), ::testing::ElementsAre(
                            qv::model::Payment{"P1", "Acme", "I1", "2024-03-05", -25000, ""},
                            qv::model::Payment{"P2", "Acme", "I2", "2024-03-31", -123456, ""},
                            qv::model::Payment{"P3", "Acme", "I3", "2024-03-12", -10000, ""}));

  // A given order wins over the evidence in the file. Month first makes 31/03/2024 impossible, so
  // that row is rejected instead of being read the other way round.
  r = qv({"import", "--company", "M", "--kind", "payments", "--file", "dmy.csv", "--date-order",
          "mdy"});
  EXPECT_THAT(r.out, HasSubstr("date order: month first, as asked\n"));
  EXPECT_THAT(r.out,
              HasSubstr("  reject row 3: date=\"31/03/2024\" (unparseable date \"31/03/2024\")\n"));
  // P2 was rejected, so the second payment is P3, whose 12/03/2024 is now 3 December.
  EXPECT_EQ(pay("M")[1].Date, "2024-12-03");

  r = qv({"import", "--company", "X", "--kind", "payments", "--file", "dmy.csv", "--date-order",
          "ymd"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "import: unknown value \"ymd\" for --date-order (accepted: dmy, mdy)\n");
}

// Exports shaped as accounting systems write them, with every stored value checked.
TEST_F(ImportCmd, RealisticExports) {
  using qv::model::Payment;
  // The fixtures belong to the source tree and are reached by a full path, since the commands run
  // on a temporary directory.
  const std::string fixtures = std::string(QV_SOURCE_DIR) + "/tests/fixtures/exports/";
  // For each export: extra flags, lines that the output must contain, and the payments expected in
  // the store. An empty id in the last list stands for a row whose file gives none.
  const struct {
    const char* file;
    std::vector<std::string> more;
    std::vector<std::string> said;
    std::vector<Payment> stored;
  } cases[] = {
      {"us-report.csv",
       {},
       {"header row: 3 (the rows above it are not data)\n", "totals lines skipped: 1\n",
        "date order: month first, because 3/31/24 in row 5 can only be month first\n",
        "4 rows stored, 0 rejected"},
       {{"PAY-1001", "Northwind Traders", "NW-881", "2024-03-04", 123456, "ACH"},
        {"PAY-1002", "Contoso Ltd", "C-2024-17", "2024-03-31", -25000, "Check"},
        {"PAY-1003", "Fabrikam, Inc.", "F-99", "2024-03-15", 7550, "Wire"},
        {"PAY-1004", "Initech", "IN-5", "2024-03-20", 120000, "ACH"}}},
      {"european.csv",
       {},
       {"delimiter: semicolon\n", "header row: 2 (the rows above it are not data)\n",
        "totals lines skipped: 1\n", "4 rows stored, 0 rejected"},
       {{"", "M\u00fcller GmbH", "R-2024-001", "2024-03-05", 123456, ""},
        {"", "Soci\u00e9t\u00e9 G\u00e9n\u00e9rale", "SG/77", "2024-03-31", -9990, ""},
        {"", "\u00d8resund A/S", "OA 12", "2024-03-12", 25000, ""},
        {"", "\u0141\u00f3d\u017a Sp. z o.o.", "L-3", "2024-03-18", 100000001, ""}}},
      {"windows-1252.csv",
       {},
       {"read as Windows-1252; text stored as UTF-8\n",
        "date order: day first, because 31/03/2024 in row 3 can only be day first\n",
        "3 rows stored, 0 rejected"},
       {{"", "M\u00fcller GmbH", "M-1", "2024-03-05", 10000, ""},
        {"", "Soci\u00e9t\u00e9 G\u00e9n\u00e9rale", "SG-2", "2024-03-31", 105075, ""},
        {"", "Caf\u00e9 Cr\u00e8me \u2013 Paris", "CC-3", "2024-03-12", -1999, ""}}},
      {"titled-workbook.xlsx",
       {"--sheet", "Payments"},
       {"sheet: Payments (tab 2 of 2)\n", "header row: 4 (the rows above it are not data)\n",
        "totals lines skipped: 1\n", "3 rows stored, 0 rejected"},
       {{"P-1", "Northwind Traders", "NW-881", "2024-03-06", 123450, ""},
        {"P-2", "Contoso Ltd", "C-17", "2024-03-06", 24690, ""},
        {"P-3", "Fabrikam & Co", "F-9", "2024-03-31", -7525, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The file name serves as the company name, so the exports share one database without mixing
    // their payments.
    std::vector<std::string> args = {"import",   "--company", c.file,           "--kind",
                                     "payments", "--file",    fixtures + c.file};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const auto r = qv(args);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& text : c.said) EXPECT_THAT(r.out, HasSubstr(text));
    // Rows without an id are stored under ids made from their content.
    qv::db::Store store = qv::db::Store::Open(dir_ + "/quarvel.db");
    std::vector<Payment> got =
        store.Records().LoadCorpus(store.Companies().CompanyID(c.file)).Payments;
    // Generated ids are checked for their form and then cleared, which lets them equal the empty
    // ids in the table. Ids that came from the file, such as PAY-1001, stay and are compared
    // exactly.
    for (auto& p : got) {
      if (p.ID.starts_with("IMP")) {
        EXPECT_THAT(p.ID, MatchesRegex("IMP[0-9a-f]{16}"));
        p.ID.clear();
      }
    }
    // Compared in any order, because the order in which the store returns payments is not part of
    // what is tested.
    EXPECT_THAT(got, UnorderedElementsAreArray(c.stored));
  }

  // The first tab is the default; an unknown tab is named in the failure.
  auto r = import("payments", fixtures + "titled-workbook.xlsx");
  // The Summary tab does not hold the payments, so the import fails. The sheet line is still
  // printed and shows which tab was tried.
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("sheet: Summary (tab 1 of 2)\n"));
  r = import("payments", fixtures + "titled-workbook.xlsx", {"--sheet", "3"});
  EXPECT_EQ(r.err,
            "read file: the workbook has no sheet \"3\" (its sheets: \"Summary\", \"Payments\")\n");
  // The header row and the separator can be given.
  r = import("payments", fixtures + "european.csv", {"--header-row", "1"});
  // Row 1 is a line above the real header in row 2, so its cells match no known column. This shows
  // that the given number is used and not corrected by detection.
  EXPECT_THAT(r.err, HasSubstr("auto-map incomplete"));
  r = import("payments", fixtures + "european.csv", {"--delimiter", "comma"});
  // The line reports a separator other than the comma, so asking for the comma removes it.
  EXPECT_THAT(r.out, Not(HasSubstr("delimiter:")));
  r = import("payments", fixtures + "european.csv", {"--delimiter", "colon"});
  EXPECT_EQ(
      r.err,
      "import: unknown value \"colon\" for --delimiter (accepted: comma, semicolon, tab, pipe)\n");
  r = import("payments", fixtures + "european.csv", {"--header-row", "0"});
  EXPECT_EQ(r.err, "bad --header-row: \"0\" (want a row number from 1)\n");
}

TEST_F(ImportCmd, VendorMasterReimportKeepsBankHistory) {
  // V1 has bank details, V2 has none, and the third vendor has no id and must be rejected. The
  // missing bank fields of V2 are no reason to reject it.
  file("v1.csv",
       "Supplier No,Supplier Name,IBAN,Sort Code,VAT No\n"
       "V1,Acme Ltd,DE89 3704 0044 0532 0130 00,,DE-123\nV2,Bolt,,,\n,No Id,,,\n");
  const auto r = import("vendors", "v1.csv");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("mapping: vendor=col2 invoice_no=col- date=col- amount=col- id=col1 "
                               "method=col- bank_account=col3 routing=col4 tax_id=col5  "
                               "[auto-map preset=generic]\n"));
  EXPECT_THAT(r.out, HasSubstr("import #1: 2 rows stored, 1 rejected"));
  EXPECT_THAT(r.out, HasSubstr("  reject row 4: id=\"\" (empty id)\n"));
  // A first import has no earlier account to compare with, so it records no change.
  EXPECT_THAT(r.out, HasSubstr("vendor master: 2 vendors, 0 bank detail changes on file\n"));

  file("v2.csv",
       "Vendor ID,Name,IBAN,Bank Changed\nV1,Acme Ltd,GB82 WEST 1234 5698 7654 32,03/01/2024\n");
  const auto again = import("vendors", "v2.csv");
  EXPECT_EQ(again.status, 0) << again.err;
  // V2 is not in the second file, yet two vendors remain: importing the master again updates the
  // vendors it names and keeps the rest.
  EXPECT_THAT(again.out, HasSubstr("vendor master: 2 vendors, 1 bank detail changes on file\n"));
  qv::db::Store store = qv::db::Store::Open(dir_ + "/quarvel.db");
  const auto changes = store.Records().LoadBankChanges(store.Companies().CompanyID("Acme"));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].OldAccount, "DE89 3704 0044 0532 0130 00");
  // The header "Bank Changed" supplies the date of the change. 03/01/2024 could be read either way
  // and falls to the default, month first.
  EXPECT_EQ(changes[0].ChangedAt, "2024-03-01");

  // "ACME LIMITED" has to be matched to "Acme Ltd" despite case and legal form. It is paid on 20
  // March, 19 days after the bank change of 1 March. "Nobody" is in no master record and gives the
  // other finding.
  file("pay.csv",
       "ID,Vendor,Invoice,Date,Amount\nP1,ACME LIMITED,A-1,2024-03-20,10.00\n"
       "P2,Nobody,B-1,2024-03-20,5.00\n");
  ASSERT_EQ(import("payments", "pay.csv").status, 0);
  const auto audit = qv({"auditdb", "--company", "Acme"});
  EXPECT_THAT(audit.out, HasSubstr("\nvendor master: 2 vendors checked, 2 findings: "
                                   "map[BANK_CHANGED_BEFORE_PAYMENT:1 PAYEE_NOT_IN_MASTER:1]\n"));
}

TEST_F(ImportCmd, ProfilesListsInvoicesAndPaymentsOnly) {
  file("r.csv", "Customer,Date,Amount\nA,2024-01-01,1\n");
  ASSERT_EQ(qv({"import", "--company", "", "--kind", "receipts", "--file", "r.csv"}).status, 1);
  ASSERT_EQ(import("receipts", "r.csv", {"--save-profile", "rec"}).status, 0);
  // The import above did save a profile, but for receipts, a kind that this list leaves out.
  EXPECT_EQ(qv({"profiles", "--company", "Acme"}).out, "");
  const auto none = qv({"profiles"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  qv::db::Store store = qv::db::Store::Open(dir_ + "/quarvel.db");
  // The empty name comes from running profiles without --company. The import with an empty company
  // stopped at the usage check and opened no database, so it cannot have added it.
  EXPECT_THAT(store.Companies().Names(), ::testing::ElementsAre("", "Acme"));
}

TEST_F(ImportCmd, AuditDB) {
  const auto fresh = qv({"auditdb", "--company", "New Co"});
  EXPECT_EQ(fresh.status, 0);
  // The duration varies in both value and unit, so it is matched by a pattern. The match covers
  // the whole output, which shows that no vendor master line is printed for a company without
  // vendors.
  EXPECT_THAT(
      fresh.out,
      MatchesRegex("company \"New Co\": 0 invoices, 0 payments audited in [0-9.]+(ns|µs|ms|s)\n"
                   "payment findings: 0 groups / 0 pairs; invoice findings: 0 groups / 0 "
                   "pairs; orphan payments \\(no register entry\\): 0\n"
                   "payment finding rules: map\\[\\]\n"));

  // Two payments with the same vendor, invoice, date and amount form one group with one pair. No
  // invoices are imported, so both also count as orphans.
  file("pay.csv",
       "ID,Vendor,Invoice,Date,Amount\nP1,Acme,INV-100,2024-03-01,500.00\n"
       "P2,Acme,INV-100,2024-03-01,500.00\n");
  ASSERT_EQ(import("payments", "pay.csv").status, 0);
  const auto r = qv({"auditdb", "--company", "Acme"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out,
              HasSubstr("\npayment findings: 1 groups / 1 pairs; invoice findings: 0 groups / "
                        "0 pairs; orphan payments (no register entry): 2\n"));
  EXPECT_THAT(r.out, HasSubstr("AMT_EXACT:1 "));
  EXPECT_THAT(r.out, HasSubstr("DATE_SAME_DAY:1"));

  // Nothing is stored; the empty name is a company like any other.
  EXPECT_EQ(qv({"auditdb"}).status, 0);
  // This handle stays open while the --save command runs in another process. The reads further
  // down use it again and have to see what that command committed.
  qv::db::Store store = qv::db::Store::Open(dir_ + "/quarvel.db");
  EXPECT_FALSE(store.Runs().LatestRun(store.Companies().CompanyID("Acme")));
  // Auditing a name is enough to create the company: "New Co" and the empty name were audited but
  // had nothing imported.
  EXPECT_THAT(store.Companies().Names(), ::testing::ElementsAre("", "Acme", "New Co"));

  // --save stores the run with its findings as the web audit does, and says so.
  const auto saved = qv({"auditdb", "--company", "Acme", "--save"});
  EXPECT_EQ(saved.status, 0);
  // The comparison ends before the duration, which differs from run to run. It shows that --save
  // leaves the counts at the start of the report unchanged.
  EXPECT_EQ(saved.out.substr(0, saved.out.find(" audited in ")),
            r.out.substr(0, r.out.find(" audited in ")));
  EXPECT_THAT(saved.out, ::testing::EndsWith("\nsaved as run #1\n"));
  const auto run = store.Runs().LatestRun(store.Companies().CompanyID("Acme"));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->RunID, 1);
  EXPECT_EQ(run->PayGroups, 1);
  const auto rows = store.Runs().Findings(store.Companies().CompanyID("Acme"), "", "", -1, 0).Rows;
  ASSERT_EQ(rows.size(), 1u);
  // The amount at risk is 500.00, that is 50000 cents: one of the two payments and not their sum
  // of 100000.
  EXPECT_EQ(rows[0].AmountAtRisk, 50000);
}

}  // namespace
