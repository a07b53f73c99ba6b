// Taking imports back through the qv executable: what an import replaced
// comes back when it is undone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "db/db.h"
#include "run.h"
#include "util/file.h"

namespace {

using qvtest::runQv;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Each test gets its own directory, so the database starts empty and import numbers count from 1,
// which is why the tests can name imports by fixed numbers.
class UndoCmd : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = qvtest::tempDir("undo"); }
  // Runs after a failed ASSERT too, so an aborted test still has its directory removed.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Sharing its name with the namespace is harmless: in qv::util or qv::db, lookup before the ::
  // skips functions.
  qvtest::RunResult qv(std::vector<std::string> args) { return runQv(args, dir_); }
  qvtest::RunResult importInvoices() {
    return qv({"import", "--company", "Acme", "--kind", "invoices", "--file", "inv.csv"});
  }
  std::string dir_;
};

// One file imported three times, the third undone: the records stay, as the
// second import stored them.
TEST_F(UndoCmd, UndoingAReimportKeepsTheEarlierImportsRecords) {
  qv::util::writeFile(dir_ + "/inv.csv",
                      "ID,Date,Vendor,Invoice,Amount\n1,2024-01-05,Acme,A-1,100.00\n"
                      "2,2024-01-09,Beta,B-7,20.00\n3,2024-01-10,Gamma,G-1,5.00\n",
                      0644);
  // Creates imports #1 to #3. The same file goes in each time, so #2 replaces the three records of
  // #1, and #3 those of #2.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(importInvoices().status, 0);

  auto r = qv({"import", "--undo", "3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "import #3 undone: 3 invoices records of \"inv.csv\" removed, 3 of them put back as "
            "they were before it (audit findings and decisions are kept)\n");
  // This check also changes state: the call inside it stores import #4, which the next step
  // undoes.
  EXPECT_THAT(importInvoices().out,
              HasSubstr("records: 0 new, 3 replaced existing ones\n"));  // they were still there
  r = qv({"import", "--undo", "4"});
  EXPECT_EQ(r.status, 0) << r.err;
  // MatchesRegex must match the whole output, so an extra, missing or reordered line fails. Undone
  // imports stay listed, newest first, and only the times are left open.
  EXPECT_THAT(
      qv({"imports", "--company", "Acme"}).out,
      MatchesRegex("import #4 [0-9T:Z-]+ invoices \"inv.csv\": 3 rows stored, 0 rejected, undone "
                   "at [0-9T:Z-]+\n"
                   "import #3 [0-9T:Z-]+ invoices \"inv.csv\": 3 rows stored, 0 rejected, undone "
                   "at [0-9T:Z-]+\n"
                   "import #2 [0-9T:Z-]+ invoices \"inv.csv\": 3 rows stored, 0 rejected\n"
                   "import #1 [0-9T:Z-]+ invoices \"inv.csv\": 3 rows stored, 0 rejected\n"));
  {
    // The block ends this Store's lifetime before the next qv process works on the same database.
    qv::db::Store store = qv::db::Store::Open(dir_ + "/quarvel.db");
    // The last number drops with each undo: four imports less #3 and #4 leaves 2.
    EXPECT_EQ(store.Records().Counts(store.Companies().CompanyID("Acme")),
              (qv::db::RecordCounts{3, 0, 2}));
  }
  // The first import replaced nothing: its undo puts nothing back.
  r = qv({"import", "--undo", "2"});
  // Import #2 had replaced the records of #1, so those three return and give the next undo
  // something to remove.
  EXPECT_THAT(r.out, HasSubstr("3 invoices records of \"inv.csv\" removed, 3 of them put back"));
  r = qv({"import", "--undo", "1"});
  EXPECT_EQ(
      r.out,
      "import #1 undone: 3 invoices records of \"inv.csv\" removed (audit findings and decisions "
      "are kept)\n");
  qv::db::Store store = qv::db::Store::Open(dir_ + "/quarvel.db");
  EXPECT_EQ(store.Records().Counts(store.Companies().CompanyID("Acme")),
            (qv::db::RecordCounts{0, 0, 0}));
}

// An import stored by an earlier version kept nothing it replaced: its undo
// removes what it holds, as before, and says that nothing comes back.
TEST_F(UndoCmd, AnImportFromBeforeReplacedRowsWereKept) {
  qv::util::writeFile(dir_ + "/inv.csv",
                      "ID,Date,Vendor,Invoice,Amount\n1,2024-01-05,Acme,A-1,100.00\n", 0644);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(importInvoices().status, 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ + "/quarvel.db").c_str(), &db), SQLITE_OK);
  // With no WHERE, the update marks both imports, and the delete drops the row of #1 that #2 had
  // replaced.
  EXPECT_EQ(sqlite3_exec(db, "DELETE FROM invoices_replaced; UPDATE imports SET replaced_kept = 0",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const auto r = qv({"import", "--undo", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "import #2 undone: 1 invoices records of \"inv.csv\" removed (audit findings and decisions "
      "are "
      "kept); records it replaced cannot be put back: it was imported before they were kept\n");
  qv::db::Store store = qv::db::Store::Open(dir_ + "/quarvel.db");
  // No record is left, yet import #1 still counts: its only row was replaced by #2 and could not
  // return.
  EXPECT_EQ(store.Records().Counts(store.Companies().CompanyID("Acme")),
            (qv::db::RecordCounts{0, 0, 1}));
}

}  // namespace
