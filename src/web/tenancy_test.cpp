// One client's figures and decisions never reach another: not through what the
// server keeps, not through a finding id, not through a company made twice.
#include <gtest/gtest.h>

#include <barrier>
#include <set>
#include <thread>

#include "web/fixture_test.h"

namespace qv::web {
namespace {

using namespace testing;

// The company the server last reconciled (the newest, with the newest import)
// is deleted by another process and made again with other books: the kept
// reconciliation, summary and queue are the old client's and must not be served.
TEST_F(ServerTest, AnotherProcessReplacingACompanyIsNeverAnsweredWithTheOld) {
  importCsv("Acme", "payments",
            "ID,Date,Vendor,Invoice No,Amount\n"
            "P1,2024-03-01,Acme Ltd,INV-100,100.00\n"
            "P2,2024-03-01,Acme Ltd,INV-100,100.00\n");
  ASSERT_EQ(post("/api/audit", R"({"company":"Acme"})")->status, 200);
  const std::vector<std::string> paths = {
      "/api/recon?company=Acme", "/api/recon?company=Acme&limit=5", "/api/summary?company=Acme",
      "/api/findings?company=Acme"};
  for (const auto& path : paths) ASSERT_EQ(get(path)->status, 200) << path;
  ASSERT_EQ(json(get("/api/recon?company=Acme"))["paymentsTotal"], "$200.00");

  db::Store other = db::Store::Open((dir_ / "t.db").string());
  ASSERT_TRUE(other.Companies().DeleteCompany(*other.Companies().FindCompany("Acme")));
  imp::Result books;
  books.Payments.push_back({"Q1", "Other Ltd", "INV-9", "2024-04-01", 500, ""});
  other.Imports().RecordImport(other.Companies().CompanyID("Acme"), "payments", "new.csv", "",
                               books);

  EXPECT_EQ(json(get("/api/recon?company=Acme"))["paymentsTotal"], "$5.00");
  EXPECT_EQ(json(get("/api/recon?company=Acme&limit=5"))["total"], 1);
  const Json summary = json(get("/api/summary?company=Acme"));
  EXPECT_EQ(summary["payments"], 1);
  EXPECT_EQ(summary["lastRun"], nullptr);
  EXPECT_EQ(json(get("/api/findings?company=Acme"))["total"], 0);
}

TEST_F(ServerTest, DecisionsOnAnotherCompanysFindingAreUnknownAndUnwritten) {
  const int64_t id = auditedPair();
  importCsv("Other", "payments", "ID,Date,Vendor,Invoice No,Amount\n" + duplicatePair(9));
  ASSERT_EQ(post("/api/audit", R"({"company":"Other"})")->status, 200);

  for (const char* company : {"Other", "Nobody"})
    expectError(
        post("/api/disposition",
             Json({{"company", company}, {"id", id}, {"status", "confirmed"}, {"note", "x"}})
                 .dump()),
        404, "finding not found");
  EXPECT_EQ(store_->Runs().Finding(id)->Status, "pending");
  for (const char* company : {"Acme", "Other"})
    EXPECT_TRUE(store_->Review().Trail(*store_->Companies().FindCompany(company)).Rows.empty())
        << company;
  EXPECT_FALSE(store_->Companies().FindCompany(
      "Nobody"));  // an unknown name is not made by a refused decision

  // The company's own decision still goes in.
  EXPECT_EQ(post("/api/disposition",
                 Json({{"company", "Acme"}, {"id", id}, {"status", "confirmed"}}).dump())
                ->body,
            "{\"ok\":true}\n");
  EXPECT_EQ(store_->Runs().Finding(id)->Status, "confirmed");
}

TEST_F(ServerTest, CompaniesCreatedAtOnceAllSucceed) {
  constexpr int kClients = 12, kRounds = 10;
  // The client's first request builds the HTTP library's static parsers; done
  // here, before the threads, the thread sanitizer sees them built.
  ASSERT_EQ(get("/api/companies")->status, 200);
  for (int round = 0; round < kRounds; ++round) {
    const std::string body = Json({{"name", "Parallel " + std::to_string(round)}}).dump();
    std::vector<std::string> answers(kClients);
    std::barrier start(kClients);
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c)
      threads.emplace_back([&, c] {
        httplib::Client cl = client();
        start.arrive_and_wait();
        const auto r = cl.Post("/api/companies", body, "application/json");
        answers[size_t(c)] =
            r ? std::to_string(r->status) + " " + r->body : httplib::to_string(r.error());
      });
    for (auto& t : threads) t.join();
    for (const auto& a : answers) EXPECT_EQ(a.substr(0, 4), "200 ") << a;
  }
  EXPECT_EQ(store_->Companies().Names().size(), size_t(kRounds));
}

}  // namespace
}  // namespace qv::web
