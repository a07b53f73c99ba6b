// Rows damaged by hand: each read that decodes them fails with the store's
// kind and names the row, instead of handing back an empty list or zeros.
#include <gmock/gmock.h>

#include <functional>

#include "db/fixture_test.h"
#include "util/error.h"

namespace qv::db::testing {
namespace {

// The text of the Error a call throws; fails the test when it throws none or
// one of another kind.
std::string storeFailure(const std::function<void()>& call) {
  try {
    call();
  } catch (const util::Error& e) {
    EXPECT_EQ(e.kind(), util::ErrorKind::Store) << e.what();
    return e.what();
  }
  // ADD_FAILURE records the failure and goes on; FAIL would return without a value, which this
  // function cannot do.
  ADD_FAILURE() << "no failure";
  return "";
}

imp::Mapping mapping(int id, int vendor, int inv, int date, int amount, int method) {
  return imp::Mapping{id, vendor, inv, date, amount, method};
}

TEST_F(StoreTest, DamagedProfileFailsEveryReadNamingIt) {
  const int64_t co = s().Companies().CompanyID("Acme");
  s().Imports().SaveProfile(co, {"p", "payments", {"A"}, mapping(-1, -1, -1, 0, 1, -1)});
  // The table holds just this profile, so neither this query nor the updates below need a WHERE.
  const std::string id = query("SELECT id FROM profiles");
  const std::string row = "profiles row " + id + " (profile \"p\"): ";
  // The cases fail at different steps: parsing, the outer shape, a single element, and the
  // conversion of the mapping. 'null' parses, so it is reported for its shape and not as bad JSON.
  const struct {
    const char* set;
    std::string error;
  } cases[] = {
      {"headers_json = 'nope'", row + "headers_json is not JSON"},
      {"headers_json = '[\"A\", 1]'", row + "headers_json is not a JSON list of texts"},
      {"headers_json = 'null'", row + "headers_json is not a JSON list of texts"},
      {"mapping_json = '[1]'", row + "mapping_json is not a JSON object"},
      {"mapping_json = 'null'", row + "mapping_json is not a JSON object"},
      {"mapping_json = '{\"id\":-1,\"vendor\":\"x\",\"invoice_no\":2,\"date\":0,\"amount\":3}'",
       row + "mapping_json does not decode: mapping: vendor is not a column index"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    // Saving under the same name overwrites the damage of the case before. The expected texts hold
    // the id read above, so the row has to keep its id.
    s().Imports().SaveProfile(co, {"p", "payments", {"A"}, mapping(-1, -1, -1, 0, 1, -1)});
    query(std::string("UPDATE profiles SET ") + c.set);
    EXPECT_EQ(storeFailure([&] { s().Imports().Profiles(co, "payments"); }), c.error);
    EXPECT_EQ(storeFailure([&] { s().Imports().FindProfile(co, "payments", "p"); }), c.error);
    // Damaged headers cannot equal the ones asked for, yet this must throw and not report that no
    // profile matches.
    EXPECT_EQ(storeFailure([&] { s().Imports().MatchProfile(co, "payments", {"A"}); }), c.error);
  }
  // A mapping saved before a role existed still reads: the role is column 0.
  query(R"(UPDATE profiles SET headers_json = '["A"]', mapping_json = '{"date":0,"amount":1}')");
  // Only date and amount are in the JSON, as 0 and 1; the other four roles read as 0, not as the
  // -1 they were saved with.
  EXPECT_EQ(s().Imports().Profiles(co, "payments").at(0).Mapping, mapping(0, 0, 0, 0, 1, 0));
}

// Starts each test with a company and one saved run holding a single finding, the group of P1 and
// P2, whose id is kept so that a test can damage its row and predict the error's prefix.
class DamagedFinding : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    co_ = s().Companies().CompanyID("Acme");
    save({"P1", "P2"});
    finding_ = s().Runs().Findings(co_, "", "", -1, 0).Rows.at(0).ID;
  }
  // The pair stays P1 and P2 whatever the members are, so saving P1, P2 and P3 gives a larger
  // group around the same evidence.
  RunSummary save(const std::vector<std::string>& members) {
    const model::Findings pay{"payments", {members}, {{"P1", "P2", 90, {"INV_EXACT"}}}, 0};
    return s().Runs().SaveRun(co_, pay, model::Findings{"invoices", {}, {}, 0}, {}, {}, {});
  }
  std::string row() { return "findings row " + std::to_string(finding_) + ": "; }
  int64_t co_ = 0, finding_ = 0;
};

TEST_F(DamagedFinding, FailsEveryReadNamingTheRow) {
  const int64_t run = s().Runs().LatestRun(co_)->RunID;
  const struct {
    const char* set;
    std::string error;
    bool members;  // the queue's list reads members only
  } cases[] = {
      {"members_json = 'nope'", "members_json is not JSON", true},
      {"members_json = '{\"a\":\"P1\"}'", "members_json is not a JSON list of texts", true},
      {"members_json = '[\"P1\", 2]'", "members_json is not a JSON list of texts", true},
      {"pairs_json = '['", "pairs_json is not JSON", false},
      {"pairs_json = '{}'", "pairs_json is not a JSON list of pairs", false},
      {"pairs_json = '[{\"a\":1}]'",
       "pairs_json holds a pair that does not decode: json: cannot unmarshal number into field a",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    // Both columns are made readable first, so that the error can only come from the one the case
    // damages. An empty pair list is enough, since it decodes.
    query(R"(UPDATE findings SET members_json = '["P1","P2"]', pairs_json = '[]')");
    query(std::string("UPDATE findings SET ") + c.set);
    const std::string error = row() + c.error;
    EXPECT_EQ(storeFailure([&] { s().Runs().Finding(finding_); }), error);
    EXPECT_EQ(storeFailure([&] { s().Runs().RunFindings(run); }), error);
    EXPECT_EQ(storeFailure([&] { s().Runs().Findings(co_, "", "", -1, 0); }), error);
    if (c.members) {
      EXPECT_EQ(storeFailure([&] { s().Runs().QueuePage(co_, FindingQuery{}); }), error);
    }
  }
}

// The members of earlier decided groups are read again by the next run and
// by the finding's earlier decisions.
TEST_F(DamagedFinding, EarlierDecisionsFailNamingTheRow) {
  // The next run reads the members of decided findings, so without this decision the damage below
  // would go unnoticed by save.
  ASSERT_TRUE(s().Review().SetDisposition(co_, finding_, "confirmed", ""));
  query(R"(UPDATE findings SET members_json = '["P1", 2]')");
  const std::string error = row() + "members_json is not a JSON list of texts";
  EXPECT_EQ(storeFailure([&] { save({"P1", "P2", "P3"}); }), error);

  // Repairs the row so that the same save now goes through and gives the grown group a finding of
  // its own.
  query(R"(UPDATE findings SET members_json = '["P1","P2"]')");
  save({"P1", "P2", "P3"});
  const int64_t grown = s().Runs().Findings(co_, "", "", -1, 0).Rows.at(0).ID;
  // Shows that the old decision really is found through the grown finding; otherwise the failure
  // expected below would prove nothing.
  ASSERT_EQ(s().Review().EarlierDecisions(0, grown).at(grown).size(), 1u);
  // There is more than one finding by now, so only the earlier one is damaged. The error must name
  // that row although the grown finding is the one asked about.
  query("UPDATE findings SET members_json = 'nope' WHERE id = " + std::to_string(finding_));
  EXPECT_EQ(storeFailure([&] { s().Review().EarlierDecisions(0, grown); }),
            row() + "members_json is not JSON");
}

}  // namespace
}  // namespace qv::db::testing
