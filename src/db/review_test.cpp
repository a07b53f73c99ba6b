/*
 * Checks how decisions and suppressions are stored, taken back and carried into later runs. A test
 * saves a run, which creates the findings, decides some of them through Review(), then compares
 * two views: state() reads the finding's own status and note, trail() the history of its group
 * key. Findings() reads the newest run of a company, so ids of an earlier run have to be fetched
 * before the next run is saved.
 */
#include <gmock/gmock.h>

#include "db/fixture_test.h"

namespace qv::db::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ReviewTest : public StoreTest {
 protected:
  void SetUp() override {
    // Base set-up comes first, since the next line already works on the store.
    StoreTest::SetUp();
    co_ = s().Companies().CompanyID("Acme");
  }
  // A run of n payment groups {Pi-a, Pi-b}; returns their finding ids in group order.
  std::vector<int64_t> run(int n) {
    model::Findings pay{"payments", {}, {}, 0};
    for (int i = 0; i < n; ++i)
      pay.Groups.push_back({"P" + std::to_string(i) + "-a", "P" + std::to_string(i) + "-b"});
    s().Runs().SaveRun(co_, pay, {}, {}, {}, {});
    // Rows come sorted by money, score and id, which need not be group order, so ids are matched
    // by group key. A limit of -1 means no limit in SQLite.
    std::map<std::string, int64_t> byGroup;
    for (const auto& f : s().Runs().Findings(co_, "", "", -1, 0).Rows) byGroup[f.GroupKey] = f.ID;
    std::vector<int64_t> ids;
    // at() throws when a group got no finding, so a broken save stops the test here instead of
    // returning a short list.
    for (const auto& g : pay.Groups) ids.push_back(byGroup.at(GroupKey("payments", g)));
    return ids;
  }
  // Searches the newest run only. A missing key marks the test as failed, but the test goes on
  // with an empty row.
  FindingRow byKey(const std::string& key) {
    for (auto& f : s().Runs().Findings(co_, "", "", -1, 0).Rows)
      if (f.GroupKey == key) return f;
    ADD_FAILURE() << "no finding " << key;
    return {};
  }
  // An undecided finding reads "pending/", since its note is empty. value() throws for an unknown
  // id.
  std::string state(int64_t id) {
    const FindingRow f = s().Runs().Finding(id).value();
    return f.Status + "/" + f.Note;
  }
  // History goes by group key, so decisions made on the same group in another run show up too.
  // Rows that undo something get the "undo " prefix.
  std::vector<std::string> trail(int64_t id) {
    std::vector<std::string> out;
    for (const auto& d : s().Review().History(co_, s().Runs().Finding(id)->GroupKey))
      out.push_back((d.Undoes ? "undo " : "") + d.Status + "/" + d.Note);
    return out;
  }
  int64_t co_ = 0;
};

TEST_F(ReviewTest, BulkDecisionStoresOneTrailRowEachOrNothing) {
  const std::vector<int64_t> ids = run(500);
  const int64_t other = s().Companies().CompanyID("Other");
  model::Findings theirs{"payments", {{"X1", "X2"}}, {}, 0};
  s().Runs().SaveRun(other, theirs, {}, {}, {}, {});
  const int64_t foreign = s().Runs().Findings(other, "", "", -1, 0).Rows.at(0).ID;

  // One foreign and one unknown id refuse the whole list.
  std::vector<int64_t> bad = ids;
  // 250 valid ids stand before the foreign one, so a version that wrote while still checking would
  // leave rows behind, and the zero count below would catch it.
  bad.insert(bad.begin() + 250, foreign);
  bad.push_back(999999);
  Batch b = s().Review().DecideMany(co_, bad, "confirmed", "paid twice");
  EXPECT_THAT(b.Refused, ElementsAre(foreign, 999999));
  EXPECT_EQ(b.Count, 0);
  EXPECT_EQ(count("dispositions"), 0);
  EXPECT_EQ(state(ids[0]), "pending/");

  // Repeated ids are decided once.
  std::vector<int64_t> twice = ids;
  // The list now holds 501 ids but 500 distinct ones, hence the 500 expected below.
  twice.push_back(ids[0]);
  b = s().Review().DecideMany(co_, twice, "confirmed", "paid twice");
  EXPECT_THAT(b.Refused, IsEmpty());
  EXPECT_EQ(b.Count, 500);
  EXPECT_GT(b.ID, 0);
  EXPECT_EQ(count("dispositions"), 500);
  EXPECT_EQ(
      query("SELECT COUNT(*) FROM findings WHERE status = 'confirmed' AND note = 'paid twice'"),
      "500");
  // 500 rows with 500 distinct keys means exactly one trail row per group.
  EXPECT_EQ(query("SELECT COUNT(DISTINCT group_key) FROM dispositions"), "500");
  EXPECT_EQ(s().Runs().StatusCounts(co_).at("confirmed").Count, 500);
}

TEST_F(ReviewTest, UndoRestoresThePreviousDecisionAndKeepsBoth) {
  const int64_t id = run(1)[0];
  EXPECT_EQ(s().Review().UndoLast(co_, id)->Count, 0);  // nothing decided yet
  // Another company's finding or an unknown id gives no value at all, unlike the zero count above
  // for a finding with nothing to undo.
  EXPECT_FALSE(s().Review().UndoLast(s().Companies().CompanyID("Other"), id));
  EXPECT_FALSE(s().Review().UndoLast(co_, 424242));

  s().Review().SetDisposition(co_, id, "vendor_contact", "ask");
  s().Review().SetDisposition(co_, id, "confirmed", "paid twice");
  EXPECT_EQ(s().Review().UndoLast(co_, id)->Count, 1);
  EXPECT_EQ(state(id), "vendor_contact/ask");
  // A second undo goes one decision further back, a third finds nothing left.
  EXPECT_EQ(s().Review().UndoLast(co_, id)->Count, 1);
  EXPECT_EQ(state(id), "pending/");
  EXPECT_EQ(s().Review().UndoLast(co_, id)->Count, 0);
  // An undo appends a row holding the state it went back to and deletes nothing: two decisions and
  // two undos make four rows.
  EXPECT_THAT(trail(id), ElementsAre("vendor_contact/ask", "confirmed/paid twice",
                                     "undo vendor_contact/ask", "undo pending/"));
  // The undone state is what the next run carries over.
  const int64_t next = run(1)[0];
  // The same members give the same group key, so SaveRun starts the new finding from the newest
  // trail row, which is the second undo.
  EXPECT_EQ(state(next), "pending/");
}

TEST_F(ReviewTest, UndoOfABatchLeavesGroupsDecidedSince) {
  const std::vector<int64_t> ids = run(3);
  // The three groups cover the three cases: decided before the batch, decided by the batch alone,
  // and decided again after it.
  s().Review().SetDisposition(co_, ids[0], "valid", "known");
  const Batch b = s().Review().DecideMany(co_, ids, "confirmed", "bulk");
  s().Review().SetDisposition(co_, ids[2], "vendor_contact", "later");

  const std::optional<Batch> u = s().Review().UndoBatch(co_, b.ID);
  ASSERT_TRUE(u);
  // The first two groups go back to what they had before the batch; the third is refused because a
  // newer decision covers the batch's.
  EXPECT_EQ(u->Count, 2);
  EXPECT_THAT(u->Refused, ElementsAre(ids[2]));
  EXPECT_EQ(state(ids[0]), "valid/known");
  EXPECT_EQ(state(ids[1]), "pending/");
  EXPECT_EQ(state(ids[2]), "vendor_contact/later");
  EXPECT_THAT(trail(ids[0]), ElementsAre("valid/known", "confirmed/bulk", "undo valid/known"));
  // Undoing it again takes back nothing more; other companies have no such batch.
  EXPECT_EQ(s().Review().UndoBatch(co_, b.ID)->Count, 0);
  EXPECT_FALSE(s().Review().UndoBatch(s().Companies().CompanyID("Other"), b.ID));
  EXPECT_FALSE(s().Review().UndoBatch(co_, 987654));
}

TEST_F(ReviewTest, AGroupThatGrewShowsTheEarlierDecisionAndStaysPending) {
  model::Findings first{"payments", {{"P1", "P2"}, {"P5", "P6"}}, {}, 0};
  s().Runs().SaveRun(co_, first, {}, {}, {}, {});
  const FindingRow decided = byKey(GroupKey("payments", {"P1", "P2"}));
  s().Review().SetDisposition(co_, decided.ID, "confirmed", "paid twice");
  s().Review().SetDisposition(co_, byKey(GroupKey("payments", {"P5", "P6"})).ID, "pending", "");

  // P9 joins the decided group; P6 leaves a group whose newest decision is pending.
  model::Findings second{"payments", {{"P2", "P1", "P9"}, {"P5", "P7"}, {"P3", "P4"}}, {}, 0};
  const RunSummary r = s().Runs().SaveRun(co_, second, {}, {}, {}, {});
  // The members were saved as P2, P1, P9, so finding the row under this key also shows that member
  // order does not change the key.
  const FindingRow grown = byKey(GroupKey("payments", {"P1", "P2", "P9"}));
  EXPECT_EQ(grown.Status, "pending");

  const auto earlier = s().Review().EarlierDecisions(r.RunID, 0);
  // Three groups but one entry: P5, P7 shares a member only with a group left pending, and P3, P4
  // shares none.
  ASSERT_EQ(earlier.size(), 1u);
  const EarlierDecision& e = earlier.at(grown.ID).at(0);
  EXPECT_EQ(e.FindingID, decided.ID);
  EXPECT_EQ(e.Status, "confirmed");
  EXPECT_EQ(e.Note, "paid twice");
  EXPECT_THAT(e.Members, ElementsAre("P1", "P2"));
  EXPECT_THAT(e.Added, ElementsAre("P9"));
  EXPECT_THAT(e.Removed, IsEmpty());
  EXPECT_EQ(EarlierText(e, "Confirmed duplicate"), "previously decided: Confirmed duplicate on " +
                                                       e.At.substr(0, 10) +
                                                       " for members P1, P2, group changed: +P9");
  // The same lookup for a single finding, with 0 in place of the run id.
  EXPECT_EQ(s().Review().EarlierDecisions(0, grown.ID).at(grown.ID).size(), 1u);

  // Once the grown group is decided, a later run carries its own decision instead.
  s().Review().SetDisposition(co_, grown.ID, "valid", "");
  model::Findings third{"payments", {{"P1", "P2", "P9"}}, {}, 0};
  const RunSummary r3 = s().Runs().SaveRun(co_, third, {}, {}, {}, {});
  // The third run has the same members as the grown group, so its key matches and it starts as
  // "valid" with nothing earlier to show.
  EXPECT_THAT(s().Review().EarlierDecisions(r3.RunID, 0), IsEmpty());
}

TEST_F(ReviewTest, SuppressionsAreATrailWithLifting) {
  Suppression pair;
  pair.Kind = "pair";
  pair.RecordKind = "payments";
  // Given in reverse order on purpose; the read below expects P1 before P9.
  pair.A = "P9";
  pair.B = "P1";
  pair.Note = "monthly rent";
  pair.Who = "ann";
  const int64_t id = s().Review().Suppress(co_, pair);
  EXPECT_EQ(s().Review().Suppress(co_, pair), id);  // already in force
  Suppression vendor;
  vendor.Kind = "vendor";
  vendor.A = "ACME";
  vendor.Label = "Acme Ltd";
  vendor.Note = "utility";
  const int64_t vid = s().Review().Suppress(co_, vendor);

  auto active = s().Review().Suppressions(co_);
  ASSERT_EQ(active.size(), 2u);
  // The newest suppression comes first.
  EXPECT_EQ(active[0].ID, vid);
  EXPECT_EQ(active[1].A + "|" + active[1].B, "P1|P9");  // stored in order
  EXPECT_EQ(active[1].Who, "ann");
  EXPECT_THAT(s().Review().Suppressions(s().Companies().CompanyID("Other")), IsEmpty());

  EXPECT_FALSE(s().Review().Lift(s().Companies().CompanyID("Other"), id, "", "bob"));
  EXPECT_TRUE(s().Review().Lift(co_, id, "rent ended", "bob"));
  // The first lift ended it, so there is nothing left in force to lift.
  EXPECT_FALSE(s().Review().Lift(co_, id, "", "bob"));
  active = s().Review().Suppressions(co_);
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].Kind, "vendor");
  const auto all = s().Review().SuppressionTrail(co_);
  // A lift is a row of its own: two suppressions and one lift make three, though only the vendor
  // one is still in force.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].Action + " " + all[0].A + " " + all[0].Note + " " + all[0].Who,
            "lift P1 rent ended bob");
  // Suppressing again after the lift is in force again.
  EXPECT_NE(s().Review().Suppress(co_, pair), id);
  EXPECT_EQ(s().Review().Suppressions(co_).size(), 2u);
}

}  // namespace
}  // namespace qv::db::testing
