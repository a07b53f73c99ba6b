// Company and import ids: one id per name however many create it at once, and
// no id of a deleted company or batch ever given again, in new and older files.
#include <gmock/gmock.h>

#include <atomic>
#include <barrier>
#include <set>
#include <thread>

#include "db/fixture_test.h"

namespace qv::db::testing {
namespace {

imp::Result onePayment(const std::string& id) {
  imp::Result r;
  r.Payments.push_back({id, "Acme Ltd", "INV-1", "2024-03-01", 100, ""});
  return r;
}

// Each round, every thread asks for one new name at the same moment.
TEST_F(StoreTest, CompaniesCreatedAtOnceGetOneId) {
  constexpr int kThreads = 12, kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    const std::string name = "New " + std::to_string(round);
    std::vector<int64_t> ids(kThreads, -1);
    std::vector<std::string> errors(kThreads);
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        try {
          ids[size_t(t)] = s().Companies().CompanyID(name);
        } catch (const std::exception& e) {
          errors[size_t(t)] = e.what();
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_THAT(errors, ::testing::Each(""));
    EXPECT_EQ(std::set<int64_t>(ids.begin(), ids.end()).size(), 1u) << name;
    EXPECT_EQ(ids[0], *s().Companies().FindCompany(name));
  }
  EXPECT_EQ(count("companies"), kRounds);
}

TEST_F(StoreTest, IdsOfDeletedCompaniesAndImportsAreNotGivenAgain) {
  s().Companies().CompanyID("Keep");
  const int64_t gone = s().Companies().CompanyID("Gone");
  const int64_t batch = s().Imports().RecordImport(gone, "payments", "p.csv", "", onePayment("P1"),
                                                   std::nullopt, nullptr);
  ASSERT_TRUE(s().Companies().DeleteCompany(gone));
  // The deleted ones were the newest: plain row ids would come back.
  const int64_t next = s().Companies().CompanyID("Gone");
  EXPECT_GT(next, gone);
  EXPECT_GT(s().Imports().RecordImport(next, "payments", "p.csv", "", onePayment("P1"),
                                       std::nullopt, nullptr),
            batch);
}

// A file from before: companies and imports made without AUTOINCREMENT, one
// column of imports added since; its rows survive the rebuild, ids and all.
TEST_F(StoreTest, OlderFilesStopReusingIds) {
  s().Close();
  std::filesystem::remove(path_);
  query(
      "CREATE TABLE companies (id INTEGER PRIMARY KEY NOT NULL, name TEXT NOT NULL UNIQUE, "
      "created_at TEXT NOT NULL)");
  query(
      "CREATE TABLE imports (id INTEGER PRIMARY KEY NOT NULL, company_id INTEGER NOT NULL "
      "REFERENCES companies(id), kind TEXT NOT NULL, filename TEXT NOT NULL, profile_name TEXT NOT "
      "NULL "
      "DEFAULT '', rows_ok INTEGER NOT NULL, rows_rejected INTEGER NOT NULL, imported_at TEXT NOT "
      "NULL)");
  query("INSERT INTO companies VALUES (3, 'Acme', 't'), (7, 'Newest', 't')");
  query("INSERT INTO imports VALUES (5, 7, 'payments', 'p.csv', '', 1, 0, 't')");
  store_.emplace(Store::Open(path_));

  for (const char* table : {"companies", "imports"})
    EXPECT_THAT(query(std::string("SELECT sql FROM sqlite_master WHERE name = '") + table + "'"),
                ::testing::HasSubstr("id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL"))
        << table;
  EXPECT_EQ(query("SELECT group_concat(id || ':' || name, ',') FROM companies"), "3:Acme,7:Newest");
  EXPECT_EQ(query("SELECT id || ':' || company_id || ':' || filename || ':' || undone_at || ':' || "
                  "file_bytes "
                  "FROM imports"),
            "5:7:p.csv::0");
  EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'qv_rebuilt_%'"), "0");

  ASSERT_TRUE(s().Companies().DeleteCompany(7));
  EXPECT_GT(s().Companies().CompanyID("Newest"), 7);
  EXPECT_GT(s().Imports().RecordImport(3, "payments", "p.csv", "", onePayment("P1"), std::nullopt,
                                       nullptr),
            5);
  store_.emplace(Store::Open(path_));  // and opens again unchanged
  EXPECT_EQ(count("companies"), 2);
}

}  // namespace
}  // namespace qv::db::testing
