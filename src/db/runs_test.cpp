/*
 * Tests how audit runs are saved and read back through the store, and how reviewers' decisions on
 * their findings are kept. Each test builds groups and pairs with findings(), hands them to
 * SaveRun together with side tables keyed by GroupKey, then checks the rows, totals or trail that
 * come back. Order matters throughout: listings show the latest run, so a decision is set through
 * the finding's id after its run is saved, and a later save changes what byKey can see.
 */
#include <gmock/gmock.h>

#include "db/fixture_test.h"

#include "util/json.h"

namespace qv::db::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds one kind's audit result. By default it has no pairs and no orphans, for tests where the
// groups alone matter. The kind passed here must also be passed to GroupKey, because it is part of
// the hashed key.
model::Findings findings(const std::string& kind, std::vector<std::vector<std::string>> groups,
                         std::vector<model::FindingPair> pairs = {}, int64_t orphans = 0) {
  return {kind, std::move(groups), std::move(pairs), orphans};
}

// GoogleTest makes a new fixture object for each test, so co_ is looked up afresh every time.
class RunTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // CompanyID inserts the name if it is not there yet, so no separate set-up of the company is
    // needed.
    co_ = s().Companies().CompanyID("Acme");
  }
  // The finding of the latest run with this key.
  FindingRow byKey(const std::string& key) {
    // Empty kind and status mean no filter, and limit -1 means no limit, so the whole run is
    // searched. A key occurs at most once in a run, so the first match is the one.
    for (auto& f : s().Runs().Findings(co_, "", "", -1, 0).Rows)
      if (f.GroupKey == key) return f;
    // This failure does not stop the test: the caller goes on with a default row, so further
    // mismatches may follow from the one missing key.
    ADD_FAILURE() << "no finding " << key;
    return {};
  }
  int64_t co_ = 0;
};

TEST_F(RunTest, SaveRunStoresSummaryAndFindings) {
  // The P3/P9 pair reaches outside every group, since P9 is in none of them.
  const auto pay = findings("payments", {{"P2", "P1"}, {"P3", "P4", "P5"}},
                            {{"P1", "P2", 90, {"INV_EXACT"}}, {"P3", "P9", 50, {}}}, 7);
  const auto inv = findings("invoices", {{"I1", "I2"}}, {{"I1", "I2", 75, {"AMT_EXACT"}}});
  // GroupKey sorts the ids before hashing, so P1, P2 here gives the key of the group listed as P2,
  // P1.
  const std::string k1 = GroupKey("payments", {"P1", "P2"});
  const RunSummary r =
      s().Runs().SaveRun(co_, pay, inv, {{k1, 1234}}, {{k1, "Vendor <1>"}}, {{k1, "A-1, B-2"}});
  EXPECT_GT(r.RunID, 0);
  // Pairs are counted as handed in: PayPairs is 2 even though P3/P9 belongs to no group. The 7
  // orphans come from the payments argument; the invoices have 0.
  EXPECT_EQ(r, (RunSummary{r.RunID, r.RanAt, 2, 2, 1, 1, 7}));
  // The stored time is read before the commit and the returned one after it,
  // so they may differ by the time the save took.
  auto latest = s().Runs().LatestRun(co_);
  ASSERT_TRUE(latest);
  // This compares text, which follows time order for stamps written year first at fixed width, as
  // now() writes them.
  EXPECT_LE(latest->RanAt, r.RanAt);
  latest->RanAt = r.RanAt;
  EXPECT_EQ(latest, r);
  // The exact text pins the field names and their order, which toJson sets by the order of its
  // assignments.
  EXPECT_EQ(util::toJSON(toJson(r)),
            R"({"RunID":)" + std::to_string(r.RunID) + R"(,"RanAt":")" + r.RanAt +
                R"(","PayGroups":2,"PayPairs":2,"InvGroups":1,"InvPairs":1,"Orphans":7})");

  const FindingRow f = byKey(k1);
  EXPECT_EQ(f.RunID, r.RunID);
  EXPECT_EQ(f.Kind, "payments");
  // Members keep the order they were given in; the sorting inside GroupKey works on a copy.
  EXPECT_THAT(f.Members, ElementsAre("P2", "P1"));
  EXPECT_THAT(f.Pairs, ElementsAre(pay.Pairs[0]));
  EXPECT_EQ(f.MaxScore, 90);
  EXPECT_EQ(f.AmountAtRisk, 1234);
  EXPECT_EQ(f.Vendor, "Vendor <1>");
  EXPECT_EQ(f.InvoiceNos, "A-1, B-2");
  EXPECT_EQ(f.Status, "pending");
  EXPECT_EQ(f.Note, "");
  // Finding returns an optional, so an empty result fails this comparison too.
  EXPECT_EQ(s().Runs().Finding(f.ID), f);
  // Reads the raw columns: the members are a JSON array in the given order, and the vendor's angle
  // brackets are stored unescaped.
  EXPECT_EQ(
      query("SELECT members_json || ' ' || vendor FROM findings WHERE group_key = '" + k1 + "'"),
      R"(["P2","P1"] Vendor <1>)");

  // Keys missing from the caller's tables store zero and empty texts.
  const FindingRow g = byKey(GroupKey("payments", {"P3", "P4", "P5"}));
  EXPECT_EQ(g.AmountAtRisk, 0);
  EXPECT_EQ(g.Vendor, "");
  EXPECT_EQ(byKey(GroupKey("invoices", {"I1", "I2"})).Kind, "invoices");
}

TEST_F(RunTest, PairsAreCollectedIntoTheirGroups) {
  const auto pay = findings("payments", {{"A", "B", "C"}, {"D", "E"}, {"F", "G"}},
                            {
                                {"A", "B", 70, {"X"}},
                                {"C", "D", 99, {"CROSS"}},  // across groups: dropped
                                {"B", "C", 80, {"Y"}},
                                {"A", "B", 60, {"DUP"}},  // same text as the first: once
                                {"B", "A", 40, {"REV"}},  // other order: its own pair
                                {"D", "E", 85, {"Z"}},
                            });
  s().Runs().SaveRun(co_, pay, {}, {}, {}, {});
  const FindingRow abc = byKey(GroupKey("payments", {"A", "B", "C"}));
  // Five pairs touch these members. C/D is dropped and the second A/B is a repeat, which leaves
  // A/B, B/A and B/C. They come back ordered by first id, then second, and not in the order given:
  // B/A was listed after B/C.
  ASSERT_EQ(abc.Pairs.size(), 3u);
  EXPECT_EQ(abc.Pairs[0].Rules, std::vector<std::string>{"X"});
  EXPECT_EQ(abc.Pairs[1].Rules, std::vector<std::string>{"REV"});
  EXPECT_EQ(abc.Pairs[2].Rules, std::vector<std::string>{"Y"});
  // The best score among the kept pairs is B/C's 80; the dropped C/D pair would have made it 99.
  EXPECT_EQ(abc.MaxScore, 80);
  const FindingRow de = byKey(GroupKey("payments", {"D", "E"}));
  EXPECT_THAT(de.Pairs, ElementsAre(pay.Pairs[5]));
  EXPECT_EQ(de.MaxScore, 85);
  const FindingRow fg = byKey(GroupKey("payments", {"F", "G"}));
  EXPECT_THAT(fg.Pairs, IsEmpty());
  EXPECT_EQ(fg.MaxScore, 0);
  // A group without pairs stores an empty JSON array, not an empty text.
  EXPECT_EQ(query("SELECT pairs_json FROM findings WHERE id = " + std::to_string(fg.ID)), "[]");
}

TEST_F(RunTest, NewestDecisionCarriesIntoLaterRuns) {
  const auto run1 = findings("payments", {{"P1", "P2"}, {"P3", "P4"}, {"P5", "P6"}});
  s().Runs().SaveRun(co_, run1, {}, {}, {}, {});
  const std::string k12 = GroupKey("payments", {"P1", "P2"});
  const std::string k34 = GroupKey("payments", {"P3", "P4"});
  const std::string k56 = GroupKey("payments", {"P5", "P6"});
  s().Review().SetDisposition(co_, byKey(k12).ID, "confirmed", "paid twice");
  s().Review().SetDisposition(co_, byKey(k34).ID, "confirmed", "first look");
  // Going back to pending is a decision like the others: it must override the earlier "confirmed"
  // when the next run is saved.
  s().Review().SetDisposition(co_, byKey(k34).ID, "pending", "");
  s().Review().SetDisposition(co_, byKey(k56).ID, "valid", "instalments");
  // Another company's decision on the same key does not count.
  s().Review().SetDisposition(s().Companies().CompanyID("Other"), byKey(k56).ID, "vendor_contact",
                              "x");

  // Swapping P1 and P2 leaves the key unchanged, so that decision carries over. Adding P7 gives a
  // new key, so that group starts as pending without the old note.
  const auto run2 = findings("payments", {{"P2", "P1"}, {"P3", "P4"}, {"P5", "P6", "P7"}});
  s().Runs().SaveRun(co_, run2, {}, {}, {}, {});
  FindingRow f = byKey(k12);
  EXPECT_EQ(f.Status + "/" + f.Note, "confirmed/paid twice");
  f = byKey(k34);
  EXPECT_EQ(f.Status + "/" + f.Note, "pending/");
  f = byKey(GroupKey("payments", {"P5", "P6", "P7"}));
  EXPECT_EQ(f.Status + "/" + f.Note, "pending/");

  // The trail spans runs, oldest first.
  std::vector<std::string> trail;
  // Exactly two entries: carrying a status into the second run adds nothing to the trail.
  for (const auto& d : s().Review().History(co_, k34)) trail.push_back(d.Status + "/" + d.Note);
  EXPECT_THAT(trail, ElementsAre("confirmed/first look", "pending/"));
  // Shaped like a real key, the kind and 16 hex digits, but with no decisions behind it.
  EXPECT_THAT(s().Review().History(co_, "payments-0000000000000000"), IsEmpty());
}

TEST_F(RunTest, SetDispositionUpdatesTheFindingAndAppendsToTheTrail) {
  s().Runs().SaveRun(co_, findings("payments", {{"P1", "P2"}}), {}, {}, {}, {});
  const std::string key = GroupKey("payments", {"P1", "P2"});
  const int64_t id = byKey(key).ID;
  s().Review().SetDisposition(co_, id, "confirmed", "one");
  s().Review().SetDisposition(co_, id, "vendor_contact", "two");
  const FindingRow f = s().Runs().Finding(id).value();
  EXPECT_EQ(f.Status + "/" + f.Note, "vendor_contact/two");
  const auto h = s().Review().History(co_, key);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].Status + "/" + h[0].Note, "confirmed/one");
  EXPECT_EQ(h[1].Status + "/" + h[1].Note, "vendor_contact/two");
  // toJson writes Undoes only when it is not zero, so a plain decision has just these three
  // fields.
  EXPECT_EQ(util::toJSON(toJson(h[0])),
            R"({"Status":"confirmed","Note":"one","At":")" + h[0].At + R"("})");

  // SQLite numbers rows from 1 in an empty table, and id + 1000 lies beyond the single finding
  // saved here.
  for (int64_t missing : {int64_t(0), id + 1000}) {
    EXPECT_FALSE(s().Review().SetDisposition(co_, missing, "valid", "")) << missing;
    EXPECT_FALSE(s().Runs().Finding(missing));
  }
  // The two refused calls must leave no trail entry behind.
  EXPECT_EQ(count("dispositions"), 2);
}

TEST_F(RunTest, FindingsFiltersPagesAndCountsTheLatestRunOnly) {
  // An earlier run whose findings must never be listed.
  s().Runs().SaveRun(co_, findings("payments", {{"OLD1", "OLD2"}}), {}, {}, {}, {});

  std::vector<std::vector<std::string>> groups;
  RiskTable risk;
  for (int i = 0; i < 6; ++i) {
    groups.push_back({"P" + std::to_string(i), "Q" + std::to_string(i)});
    // Amounts run from 100 for P0 to 600 for P5, so each row can be recognised by its amount.
    risk[GroupKey("payments", groups.back())] = 100 * (i + 1);
  }
  const auto inv = findings("invoices", {{"I1", "I2"}});
  risk[GroupKey("invoices", {"I1", "I2"})] = 10000;
  s().Runs().SaveRun(co_, findings("payments", groups), inv, risk, {}, {});
  // One payment finding decided, so five stay pending.
  s().Review().SetDisposition(co_, byKey(GroupKey("payments", groups[5])).ID, "valid", "");

  // Pending payments by falling amount are 500, 400, 300, 200, 100. Skipping two and taking two
  // gives 300 and 200, while Total still counts all five.
  auto page = s().Runs().Findings(co_, "payments", "pending", 2, 2);
  EXPECT_EQ(page.Total, 5);
  std::vector<int64_t> amounts;
  for (const auto& f : page.Rows) amounts.push_back(f.AmountAtRisk);
  EXPECT_THAT(amounts, ElementsAre(300, 200));

  // Total ignores paging: limit 0 returns no rows but a total of 7, and limit 3 at offset 5
  // returns the last of 6 payments. A limit of -1 means no limit, and a negative offset acts as 0.
  struct Case {
    std::string kind, status;
    int64_t limit, offset;
    size_t rows;
    int64_t total;
  } cases[] = {
      {"", "", -1, 0, 7, 7},          {"", "", 100, -5, 7, 7},      {"invoices", "", 10, 0, 1, 1},
      {"", "valid", 10, 0, 1, 1},     {"payments", "", 3, 5, 1, 6}, {"", "", 0, 0, 0, 7},
      {"", "confirmed", 10, 0, 0, 0},
  };
  for (const auto& c : cases) {
    page = s().Runs().Findings(co_, c.kind, c.status, c.limit, c.offset);
    EXPECT_EQ(page.Rows.size(), c.rows) << c.kind << "/" << c.status << " " << c.limit;
    EXPECT_EQ(page.Total, c.total) << c.kind << "/" << c.status << " " << c.limit;
  }
  page = s().Runs().Findings(co_, "", "", -1, 0);
  // The invoice group's 10000 outranks the largest payment amount, 600.
  EXPECT_EQ(page.Rows.front().Kind, "invoices");

  // A company without runs gives empty results rather than errors.
  const int64_t fresh = s().Companies().CompanyID("Fresh");
  page = s().Runs().Findings(fresh, "", "", -1, 0);
  EXPECT_THAT(page.Rows, IsEmpty());
  EXPECT_EQ(page.Total, 0);
  EXPECT_FALSE(s().Runs().LatestRun(fresh));
  EXPECT_THAT(s().Runs().StatusCounts(fresh), IsEmpty());
}

TEST_F(RunTest, ScoreBreaksTiesOnAmount) {
  // With no risk table both amounts are stored as 0, so the score decides, and the 95 comes first
  // although it was listed second.
  const auto pay =
      findings("payments", {{"A", "B"}, {"C", "D"}}, {{"A", "B", 70, {}}, {"C", "D", 95, {}}});
  s().Runs().SaveRun(co_, pay, {}, {}, {}, {});
  const auto rows = s().Runs().Findings(co_, "", "", -1, 0).Rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].MaxScore, 95);
}

TEST_F(RunTest, FindingsSearchAndSortPageWithoutOverlap) {
  // Vendors, invoice numbers, scores and amounts chosen so each sort differs.
  struct G {
    std::string a, b, vendor, inv;
    int score;
    int64_t risk;
  } gs[] = {
      {"A1", "A2", "beta ltd", "INV-7", 90, 500},
      {"B1", "B2", "Alpha 50% Co", "X_1", 70, 900},
      {"C1", "C2", "gamma", "INV-70", 99, 100},
      {"D1", "D2", "Alpha", "Q-9", 80, 500},
  };
  std::vector<std::vector<std::string>> groups;
  std::vector<model::FindingPair> pairs;
  RiskTable risk;
  TextTable vendors, invs;
  for (const auto& g : gs) {
    groups.push_back({g.a, g.b});
    // One pair per group, so the group's MaxScore is exactly g.score.
    pairs.push_back({g.a, g.b, g.score, {}});
    const std::string k = GroupKey("payments", groups.back());
    risk[k] = g.risk;
    vendors[k] = g.vendor;
    invs[k] = g.inv;
  }
  s().Runs().SaveRun(co_, findings("payments", groups, pairs), {}, risk, vendors, invs);

  const auto vendorsOf = [&](const FindingQuery& q) {
    std::vector<std::string> out;
    for (const auto& f : s().Runs().Findings(co_, q).Rows) out.push_back(f.Vendor);
    return out;
  };
  // Search matches part of a text and ignores case: "inv-7" finds both INV-7 and INV-70, sorted by
  // scores 99 and 90. "_" matches through the invoice number X_1. An unknown sort name falls back
  // to the default order.
  struct Case {
    std::string search, sort;
    std::vector<std::string> want;
  } cases[] = {
      {"", "", {"Alpha 50% Co", "beta ltd", "Alpha", "gamma"}},  // risk, then score
      {"", "score", {"gamma", "beta ltd", "Alpha", "Alpha 50% Co"}},
      {"", "vendor", {"Alpha", "Alpha 50% Co", "beta ltd", "gamma"}},  // case ignored
      {"", "nonsense", {"Alpha 50% Co", "beta ltd", "Alpha", "gamma"}},
      {"ALPHA", "vendor", {"Alpha", "Alpha 50% Co"}},
      {"inv-7", "score", {"gamma", "beta ltd"}},  // invoice numbers too
      {"%", "", {"Alpha 50% Co"}},                // wildcards are literal
      {"_", "", {"Alpha 50% Co"}},
      {"nobody", "", {}},
  };
  for (const auto& c : cases) {
    FindingQuery q;
    q.Search = c.search;
    q.Sort = c.sort;
    EXPECT_EQ(vendorsOf(q), c.want) << c.search << " / " << c.sort;
    EXPECT_EQ(s().Runs().Findings(co_, q).Total, int64_t(c.want.size())) << c.search;
    std::vector<int64_t> ids;
    for (const auto& f : s().Runs().Findings(co_, q).Rows) ids.push_back(f.ID);
    // FindingIDs must give the same findings in the same order as the listing for the same query.
    EXPECT_EQ(s().Runs().FindingIDs(co_, q), ids) << c.search;
  }
  // Pages of one are the full list in order, whatever the ties.
  FindingQuery q;
  q.Sort = "vendor";
  std::vector<std::string> paged;
  // at(0) throws on an empty page, so a missing row fails the test instead of reading past the
  // end.
  for (q.Offset = 0, q.Limit = 1; q.Offset < 4; ++q.Offset) paged.push_back(vendorsOf(q).at(0));
  EXPECT_EQ(paged, (std::vector<std::string>{"Alpha", "Alpha 50% Co", "beta ltd", "gamma"}));
  // The loop leaves Offset at 4, past the last of the four rows, and the page still names its run.
  EXPECT_GT(s().Runs().Findings(co_, q).RunID, 0);
}

TEST_F(RunTest, StatusCountsSumPaymentFindingsOnly) {
  const auto pay = findings("payments", {{"P1", "P2"}, {"P3", "P4"}, {"P5", "P6"}});
  const auto inv = findings("invoices", {{"I1", "I2"}, {"I3", "I4"}});
  const RiskTable risk = {{GroupKey("payments", {"P1", "P2"}), 100},
                          {GroupKey("payments", {"P3", "P4"}), 50},
                          {GroupKey("payments", {"P5", "P6"}), 1000},
                          {GroupKey("invoices", {"I1", "I2"}), 70},
                          {GroupKey("invoices", {"I3", "I4"}), 30}};
  s().Runs().SaveRun(co_, pay, inv, risk, {}, {});
  s().Review().SetDisposition(co_, byKey(GroupKey("payments", {"P5", "P6"})).ID, "confirmed", "");
  s().Review().SetDisposition(co_, byKey(GroupKey("invoices", {"I3", "I4"})).ID, "valid", "");
  // Each entry holds a count and an amount. Invoice findings are counted but add no money: pending
  // is three findings with 100 + 50, without the invoice's 70, and valid is one finding with 0.
  EXPECT_EQ(s().Runs().StatusCounts(co_),
            (StatusTable{{"pending", {3, 150}}, {"confirmed", {1, 1000}}, {"valid", {1, 0}}}));
}

TEST_F(RunTest, FailedSaveLeavesNoRun) {
  // Two groups with one member set share a key and break the run's uniqueness.
  const auto pay = findings("payments", {{"P1", "P2"}, {"P2", "P1"}});
  // Caught by hand so that the message can be checked as well as the type.
  try {
    s().Runs().SaveRun(co_, pay, {}, {}, {}, {});
    FAIL() << "saved a run with a repeated group";
  } catch (const util::Error& e) {
    EXPECT_STREQ(e.what(), "UNIQUE constraint failed: findings.run_id, findings.group_key");
  }
  // The first group broke no rule by itself, yet it must be gone too: a save is all or nothing.
  EXPECT_EQ(count("audit_runs"), 0);
  EXPECT_EQ(count("findings"), 0);
  EXPECT_FALSE(s().Runs().LatestRun(co_));
}

}  // namespace
}  // namespace qv::db::testing
