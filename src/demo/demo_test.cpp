/*
 * Loads the demonstration company into fresh database files and checks that it has material for
 * the audit, reconciliation and cash-application views, that two loads agree, and that a second
 * load into the same store is refused. Reconciliation and cash application are run here on records
 * read back from the store, so the path through the import is covered too.
 */
#include "demo/demo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "cashapp/cashapp.h"
#include "recon/recon.h"

namespace qv::demo {
namespace {

namespace fs = std::filesystem;

class DemoLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart, and the counter does so
    // for tests within one process.
    dir_ = fs::temp_directory_path() /
           ("qvdemo-" + std::to_string(getpid()) + "-" + std::to_string(n++));
    fs::create_directories(dir_);
  }
  // The stores are locals of the test bodies, so they are destroyed before their files are
  // removed.
  void TearDown() override { fs::remove_all(dir_); }
  db::Store open(const std::string& name) { return db::Store::Open((dir_ / name).string()); }

  static inline int n = 0;
  fs::path dir_;
};

// One load gives a company with something to show in every view: findings,
// exceptions of every reconciliation category, and applications by every
// cash-application rule with receipts left for a person.
TEST_F(DemoLoad, EveryViewHasSomethingToShow) {
  db::Store store = open("a.db");
  const Loaded l = Load(store);
  EXPECT_THAT(store.Companies().Names(), ::testing::ElementsAre(kCompany));
  EXPECT_GT(l.Run.PayGroups, 10);
  EXPECT_GT(l.Run.InvGroups, 5);
  EXPECT_EQ(l.Run.Orphans, 2);
  // Nobody has decided anything after a fresh load, so the pending findings are all the groups of
  // both audits.
  EXPECT_EQ(store.Runs().Findings(l.Company, "", "pending", -1, 0).Total,
            l.Run.PayGroups + l.Run.InvGroups);

  const model::Corpus ap = store.Records().LoadCorpus(l.Company);
  EXPECT_EQ(int64_t(ap.Invoices.size()), l.Invoices);
  const recon::Report r =
      recon::Reconcile(ap.Invoices, ap.Payments, store.Records().LoadBankLines(l.Company),
                       store.Records().LoadGLLines(l.Company));
  for (const char* category : {"payment_without_invoice", "unpaid_invoice_aged",
                               "bank_line_unmatched", "payment_not_on_bank"}) {
    // at throws for a category that is absent, so count is asked first and a missing one is
    // reported as 0. The upper bound of 6 keeps the lists short.
    EXPECT_GE(r.CountsByCategory.count(category) ? r.CountsByCategory.at(category) : 0, 1)
        << category;
    EXPECT_LE(r.CountsByCategory.count(category) ? r.CountsByCategory.at(category) : 0, 6)
        << category;
  }
  EXPECT_EQ(r.GLDifference, -125000);
  // A fixed date holds only while it comes from the books; one taken from the clock would fail on
  // another day.
  EXPECT_EQ(r.AsOf, "2026-07-14");

  const cashapp::Report c = cashapp::Apply(store.Records().LoadARInvoices(l.Company),
                                           store.Records().LoadReceipts(l.Company));
  for (const char* rule : {"REF_EXACT", "REF_PARTIAL", "SPLIT", "AMOUNT_CUSTOMER", "TOLERANCE"}) {
    EXPECT_GE(c.CountsByRule.count(rule) ? c.CountsByRule.at(rule) : 0, 1) << rule;
  }
  // Has to be an ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(c.Unapplied.has_value());
  EXPECT_EQ(c.Unapplied->size(), 2u);
  ASSERT_TRUE(c.OpenInvoices.has_value());
  EXPECT_GT(c.OpenInvoices->size(), 5u);
}

// The same books and findings every time; a second load is refused and
// leaves the company as it was.
TEST_F(DemoLoad, DeterministicAndNeverOverwrites) {
  // Two files, since a second load into one store would be refused.
  db::Store a = open("a.db"), b = open("b.db");
  const Loaded la = Load(a);
  const Loaded lb = Load(b);
  // A finding is compared by its group key and amount at risk, in a set, so the order of the rows
  // has no effect.
  auto keys = [](db::Store& s, int64_t co) {
    std::set<std::string> out;
    for (const auto& f : s.Runs().Findings(co, "", "", -1, 0).Rows)
      out.insert(f.GroupKey + " " + std::to_string(f.AmountAtRisk));
    return out;
  };
  EXPECT_EQ(keys(a, la.Company), keys(b, lb.Company));
  EXPECT_EQ(a.Records().LoadCorpus(la.Company).Payments,
            b.Records().LoadCorpus(lb.Company).Payments);
  EXPECT_EQ(a.Records().LoadReceipts(la.Company), b.Records().LoadReceipts(lb.Company));

  try {
    Load(a);
    ADD_FAILURE() << "a second load was accepted";
  } catch (const AlreadyExists& e) {
    EXPECT_STREQ(e.what(), "company \"Demo Co\" already exists");
  }
  // The latest run is still the one the first load saved, and the invoice count is unchanged, so
  // the refused load added neither.
  EXPECT_EQ(a.Runs().LatestRun(la.Company)->RunID, la.Run.RunID);
  EXPECT_EQ(int64_t(a.Records().LoadCorpus(la.Company).Invoices.size()), la.Invoices);
}

}  // namespace
}  // namespace qv::demo
