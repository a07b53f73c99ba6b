// A database whose stored rows were damaged by hand: each command that reads
// them stops with a text naming the row, and the status its failure table gives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "run.h"

using qvtest::runQv;
using qvtest::tempDir;

namespace {

class DamagedDB : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tempDir("damaged");
    std::ofstream(dir_ + "/pay.csv") << "ID,Vendor,Invoice No,Date,Amount\n"
                                        "P1,Acme Ltd,INV-100,2024-02-01,250.00\n"
                                        "P2,Acme Ltd,INV-100,2024-02-03,250.00\n";
    auto r = runQv({"import", "--company", "Acme", "--kind", "payments", "--file", "pay.csv",
                    "--save-profile", "p"},
                   dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    r = runQv({"auditdb", "--company", "Acme", "--save"}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    finding_ = query("SELECT id FROM findings");
    ASSERT_FALSE(finding_.empty());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The first column of the first row as text.
  std::string query(const std::string& sql) {
    sqlite3* c = nullptr;
    EXPECT_EQ(sqlite3_open((dir_ + "/quarvel.db").c_str(), &c), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(c, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(c);
    std::string out;
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW && sqlite3_column_text(st, 0))
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    else if (rc != SQLITE_ROW && rc != SQLITE_DONE)
      ADD_FAILURE() << sqlite3_errmsg(c);
    sqlite3_finalize(st);
    sqlite3_close(c);
    return out;
  }

  std::string dir_, finding_;
};

TEST_F(DamagedDB, CommandsNameTheRow) {
  query("UPDATE findings SET members_json = 'nope'");
  query("UPDATE profiles SET mapping_json = 'null'");
  const std::string finding = "findings row " + finding_ + ": members_json is not JSON\n";
  const std::string profile = "profiles row " + query("SELECT id FROM profiles") +
                              " (profile \"p\"): mapping_json is not a JSON object\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      // The store's failure in the middle of a command: its text alone.
      {{"profiles", "--company", "Acme"}, 2, profile},
      {{"import", "--company", "Acme", "--kind", "payments", "--file", "pay.csv", "--profile", "p"},
       2,
       profile},
      // Steps these commands name keep status 1.
      {{"report", "--company", "Acme", "--out", "r.pdf"}, 1, "report: " + finding},
      {{"pack", "--company", "Acme", "--out", "p.zip"}, 1, "pack: " + finding},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const auto r = runQv(c.args, dir_);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
