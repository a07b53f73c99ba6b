/*
 * Runs the store against a database file of its own and checks what opening creates, keeps and
 * adds, how failures surface, how company names are told apart, and that threads can share one
 * store. The tests go through the store's own calls and use raw SQL to look behind them or to put
 * the file into a state those calls would not produce. Reopening replaces the fixture's store on
 * the same path, so what is read afterwards comes from the file.
 */
#include <gmock/gmock.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "db/fixture_test.h"

#include "util/text.h"

namespace qv::db::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(StoreTest, OpenCreatesTheTablesAndReopeningKeepsData) {
  // Ordering by rowid gives the order of creation, so this pins the sequence of the tables as well
  // as their names.
  EXPECT_EQ(
      query("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
            "WHERE type = 'table' ORDER BY rowid)"),
      // sqlite_sequence is SQLite's own: where the never-reused ids are counted.
      "companies,sqlite_sequence,profiles,imports,invoices,invoices_replaced,payments,"
      "payments_replaced,bank_lines,bank_lines_replaced,gl_lines,gl_lines_replaced,receipts,"
      "receipts_replaced,ar_invoices,ar_invoices_replaced,vendors,vendors_replaced,audit_runs,"
      "findings,vendor_bank_changes,dispositions,decision_marks,finding_links,suppressions");
  // Indexes that SQLite makes itself for UNIQUE and PRIMARY KEY constraints have a NULL sql and
  // are left out; an index, trigger or view created by a statement would count.
  EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE type IN ('index', 'trigger', 'view') "
                  "AND sql IS NOT NULL"),
            "0");
  const int64_t id = s().Companies().CompanyID("Acme");
  // The argument of emplace is evaluated before the old store is destroyed, so without this Close
  // the file would be open twice for a moment.
  s().Close();
  store_.emplace(Store::Open(path_));
  EXPECT_EQ(s().Companies().CompanyID("Acme"), id);
  EXPECT_THAT(s().Companies().Names(), ElementsAre("Acme"));
}

TEST_F(StoreTest, DefaultsApplyWhereDeclared) {
  query(
      "INSERT INTO findings (run_id, company_id, kind, group_key, members_json, pairs_json, "
      "max_score, amount_at_risk_cents, created_at, updated_at) "
      "VALUES (1, 1, 'payments', 'k', '[]', '[]', 0, 0, 't', 't')");
  // The insert leaves out these four columns. Three empty texts after "pending" give "pending///";
  // a single NULL would turn the whole concatenation into NULL.
  EXPECT_EQ(query("SELECT status || '/' || note || '/' || vendor || '/' || invoice_nos "
                  "FROM findings"),
            "pending///");
}

TEST_F(StoreTest, FindingsOfAnOlderFileGainTheEvidenceColumn) {
  // Puts back a findings table without the evidence column, with one row in it, so that the next
  // Open has something to upgrade.
  query("DROP TABLE findings");
  query(
      "CREATE TABLE findings (id INTEGER PRIMARY KEY NOT NULL, run_id INTEGER NOT NULL, "
      "company_id INTEGER NOT NULL, kind TEXT NOT NULL, group_key TEXT NOT NULL, "
      "members_json TEXT NOT NULL, pairs_json TEXT NOT NULL, max_score INTEGER NOT NULL, "
      "amount_at_risk_cents INTEGER NOT NULL, vendor TEXT NOT NULL DEFAULT '', "
      "invoice_nos TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT 'pending', "
      "note TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
      "UNIQUE(run_id, group_key))");
  query(
      "INSERT INTO findings (run_id, company_id, kind, group_key, members_json, pairs_json, "
      "max_score, amount_at_risk_cents, created_at, updated_at) "
      "VALUES (1, 1, 'payments', 'k', '[]', '[]', 0, 0, 't', 't')");
  s().Close();
  store_.emplace(Store::Open(path_));
  // Nothing follows the slash, so the old row's evidence is an empty text; were it NULL, the
  // concatenation would be NULL too.
  EXPECT_EQ(query("SELECT kind || '/' || evidence FROM findings"), "payments/");
  store_.emplace(Store::Open(path_));  // and opens again unchanged
  EXPECT_EQ(count("findings"), 1);
}

TEST_F(StoreTest, OpenFailures) {
  try {
    Store::Open((dir_ / "missing" / "q.db").string());
    FAIL() << "opened a file in a missing directory";
  } catch (const util::Error& e) {
    EXPECT_STREQ(e.what(), "unable to open database file");
  }
  const auto junk = (dir_ / "junk.db").string();
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before Open sees it. SQLite checks a file's header only on first reading it, so Open
  // has to read for the error to come this early.
  std::ofstream(junk) << std::string(4096, 'x');
  try {
    Store::Open(junk);
    FAIL() << "opened a file that is not a database";
  } catch (const util::Error& e) {
    EXPECT_STREQ(e.what(), "file is not a database");
  }
}

TEST_F(StoreTest, CompanyNamesAreExact) {
  EXPECT_FALSE(s().Companies().FindCompany("Acme Ltd"));
  const int64_t acme = s().Companies().CompanyID("Acme Ltd");
  EXPECT_EQ(s().Companies().CompanyID("Acme Ltd"), acme);
  EXPECT_EQ(s().Companies().FindCompany("Acme Ltd"), acme);
  // Ids handed out so far; insert reports false when a later name is given one of them.
  std::set<int64_t> ids{acme};
  // A change of case, a trailing space and the empty text each make a company of their own: names
  // are neither folded nor trimmed.
  for (const char* name : {"acme ltd", "Acme Ltd ", ""}) {
    EXPECT_FALSE(s().Companies().FindCompany(name)) << util::quote(name);
    const int64_t id = s().Companies().CompanyID(name);
    EXPECT_TRUE(ids.insert(id).second) << "reused id for " << util::quote(name);
    EXPECT_EQ(s().Companies().CompanyID(name), id);
  }
  EXPECT_THAT(s().Companies().Names(), ElementsAre("", "Acme Ltd", "Acme Ltd ", "acme ltd"));
}

TEST_F(StoreTest, CompaniesInByteOrder) {
  EXPECT_THAT(s().Companies().Names(), IsEmpty());
  // In bytes "D" (0x44) comes before "b" (0x62), so "Delta" leads; an order that ignores case
  // would put "beta" first.
  for (const char* name : {"beta", "delta", "Delta"}) s().Companies().CompanyID(name);
  EXPECT_THAT(s().Companies().Names(), ElementsAre("Delta", "beta", "delta"));
}

TEST_F(StoreTest, LookUpsTellFailureFromAbsence) {
  const int64_t co = s().Companies().CompanyID("Acme");
  // With the tables gone the statements themselves fail, which must not be mistaken for a row that
  // was not found. The company id is taken beforehand because it could not be had afterwards.
  query("DROP TABLE companies");
  query("DROP TABLE profiles");
  query("DROP TABLE findings");
  EXPECT_THROW(s().Companies().FindCompany("Acme"), util::Error);
  EXPECT_THROW(s().Imports().FindProfile(co, "payments", "qb"), util::Error);
  EXPECT_THROW(s().Runs().Finding(1), util::Error);
}

TEST_F(StoreTest, ClosedStoreRefusesWork) {
  s().Close();
  EXPECT_THROW(s().Companies().Names(), util::Error);
}

TEST(Now, UtcToTheSecond) {
  // Only the shape is checked, as in 2024-01-02T03:04:05Z, not that the time is right.
  EXPECT_TRUE(std::regex_match(now(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << now();
}

// The first two cases show that the order of the members does not matter; the third shows that the
// kind changes the digits as well as the prefix.
TEST(GroupKey, Examples) {
  struct Case {
    std::string kind;
    std::vector<std::string> members;
    std::string want;
  } cases[] = {
      {"payments", {"P1", "P2"}, "payments-c1ee7d5fc3a76caf"},
      {"payments", {"P2", "P1"}, "payments-c1ee7d5fc3a76caf"},
      {"invoices", {"P2", "P1"}, "invoices-ee5bd3edaf6d2171"},
      {"payments", {"P1", "P2", "P3"}, "payments-33594cf0a9c901e6"},
  };
  for (const auto& c : cases) EXPECT_EQ(GroupKey(c.kind, c.members), c.want) << c.kind;
  // Whatever ordering the key needs must happen on a copy: the caller's list keeps its order.
  std::vector<std::string> members{"b", "a"};
  GroupKey("payments", members);
  EXPECT_THAT(members, ElementsAre("b", "a"));
}

// Concurrent writers queue on the database lock instead of failing.
TEST_F(StoreTest, ConcurrentWritersBothSucceed) {
  const int64_t a = s().Companies().CompanyID("A"), b = s().Companies().CompanyID("B");
  imp::Result big;
  for (int i = 0; i < 3000; ++i)
    big.Payments.push_back(
        {"P" + std::to_string(i), "V", "INV" + std::to_string(i), "2024-01-01", 100 + i, ""});
  model::Findings pay;
  pay.Kind = "payments";
  // Group i pairs P(2i) with P(2i+1), so the groups share no member: the last one is P598 and
  // P599.
  for (int i = 0; i < 300; ++i) {
    const std::string x = "P" + std::to_string(2 * i), y = "P" + std::to_string(2 * i + 1);
    pay.Groups.push_back({x, y});
    pay.Pairs.push_back({x, y, 90, {"INV_EXACT"}});
  }
  std::vector<std::string> errors;
  std::mutex mu;
  // An exception that leaves a thread's function ends the process, so each thread gathers its
  // error here and the test reports it after the joins. The first throw also ends that thread's
  // remaining rounds.
  auto guard = [&](auto fn) {
    // fn is copied because guard's parameter is gone once guard returns; errors and mu outlive the
    // threads and are taken by reference.
    return [&, fn] {
      try {
        for (int round = 0; round < 5; ++round) fn();
      } catch (const std::exception& e) {
        std::lock_guard lock(mu);
        errors.push_back(e.what());
      }
    };
  };
  std::thread t1(guard([&] { s().Imports().RecordImport(a, "payments", "a.csv", "", big); }));
  std::thread t2(guard([&] { s().Runs().SaveRun(b, pay, {}, {}, {}, {}); }));
  std::thread t3(guard([&] { s().Imports().RecordImport(b, "payments", "b.csv", "", big); }));
  // A reader among the writers, which must not fail either.
  std::thread t4(guard([&] {
    s().Runs().Findings(b, "", "", -1, 0);
    s().Records().Counts(a);
  }));
  t1.join();
  t2.join();
  t3.join();
  t4.join();
  // The joins above make it fine to read errors without the lock.
  EXPECT_THAT(errors, IsEmpty());
  EXPECT_EQ(s().Records().Counts(a).Imports, 5);
  // Five imports of the same 3000 ids leave 3000 payments, not 15000, while each SaveRun adds a
  // run of its own.
  EXPECT_EQ(s().Records().Counts(b).Payments, 3000);
  EXPECT_EQ(count("audit_runs"), 5);
}

}  // namespace
}  // namespace qv::db::testing
