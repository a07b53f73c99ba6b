// A fresh database file per test, plus raw SQL access for checks the API
// does not expose.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "db/db.h"

namespace qv::db::testing {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> n{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("qvdb-" + std::to_string(getpid()) + "-" + std::to_string(n++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "q.db").string();
    store_.emplace(Store::Open(path_));
  }
  void TearDown() override {
    store_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Runs sql on a separate connection and returns the first column of the
  // first row as text ("" when there is no row).
  std::string query(const std::string& sql) {
    sqlite3* c = nullptr;
    EXPECT_EQ(sqlite3_open(path_.c_str(), &c), SQLITE_OK);
    sqlite3_busy_timeout(c, 5000);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(c, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(c);
    std::string out;
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW && sqlite3_column_text(st, 0))
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    else if (rc != SQLITE_ROW && rc != SQLITE_DONE)
      ADD_FAILURE() << sqlite3_errmsg(c);
    sqlite3_finalize(st);
    sqlite3_close(c);
    return out;
  }
  int64_t count(const std::string& table) {
    return std::stoll(query("SELECT COUNT(*) FROM " + table));
  }

  std::filesystem::path dir_;
  std::string path_;
  std::optional<Store> store_;
  Store& s() { return *store_; }
};

}  // namespace qv::db::testing
