/*
 * Runs the companies command against databases in temporary directories and checks status, output
 * and error text. The sql() helper changes a database behind the command's back, to add rows or to
 * put a wrong schema in place.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "run.h"

using qvtest::runQv;
using qvtest::tempDir;

namespace {

void sql(const std::string& path, const char* stmt) {
  sqlite3* c = nullptr;
  // A failed ASSERT returns from this helper alone; the calling test carries on.
  ASSERT_EQ(sqlite3_open(path.c_str(), &c), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(c, stmt, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(c);
  sqlite3_close(c);
}

TEST(Companies, NewFileThenListing) {
  const std::string dir = tempDir("companies");
  auto r = runQv({"companies", "--db", "new.db"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // The inserts below need the file and the table that this first run created.
  ASSERT_TRUE(std::filesystem::exists(dir + "/new.db"));

  sql(dir + "/new.db",
      "INSERT INTO companies (name, created_at) VALUES ('beta', 't'), ('delta', 't'), "
      "('Delta', 't'), ('', 't')");
  r = runQv({"companies", "--db", "new.db"}, dir);
  EXPECT_EQ(r.status, 0);
  // Names come in byte order: the empty one is a bare line break, and 'D' sorts before 'b'.
  EXPECT_EQ(r.out, "\nDelta\nbeta\ndelta\n");

  // A trailing --db has no value: the default file is used.
  r = runQv({"companies", "--db"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::filesystem::exists(dir + "/quarvel.db"));
  std::filesystem::remove_all(dir);
}

TEST(Companies, Failures) {
  const std::string dir = tempDir("companies-fail");
  auto r = runQv({"companies", "--db", dir + "/missing/q.db"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "open db: unable to open database file\n");

  // A view in place of the table survives the schema step but cannot be listed.
  sql(dir + "/view.db", "CREATE VIEW companies AS SELECT 1 AS x");
  r = runQv({"companies", "--db", dir + "/view.db"});
  // Failing to open gives status 1, failing to query gives 2.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "no such column: name\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
