#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "db/fixture_test.h"
#include "ingest/ingest.h"
#include "util/file.h"

namespace qv::ingest {
namespace {

using ::testing::HasSubstr;

class JobTest : public db::testing::StoreTest {
 protected:
  std::string write(const std::string& name, const std::string& data) {
    const std::string p = (dir_ / name).string();
    util::writeFile(p, data, 0644);
    return p;
  }
  Source source(const std::string& path, const std::string& kind, Holding hold) {
    Source src;
    src.Path = path;
    src.Kind = kind;
    src.Hold = hold;
    return src;
  }
  // Maps by the synonyms and stores, as the command line does.
  Outcome importAll(Job& job, AllRejected whenAllRejected = AllRejected::Refuse) {
    const MappingChoice m = job.chooseMapping({});
    return job.run({m.Mapping, job.unit(m.Mapping, "").Word,
                    job.dates(m.Mapping.Date, imp::DateOrder::Auto), "f.csv", "", whenAllRejected});
  }
};

// The command line holds a CSV file by its head and the wizard whole (and
// confirms from the table it parked): all three store the same records with
// the same counts. The file has a title above the header, day-first dates,
// empty and totals lines, a reject, and identical rows without an id, more
// than a head's worth of rows apart.
TEST_F(JobTest, HeadWholeAndParkedStoreTheSame) {
  std::string data = "Payments export\nPayee,Ref,Date,Amount\nA,1,03/02/2024,5\n,,,\n";
  for (int i = 0; i < 40; ++i) data += "B," + std::to_string(i) + ",13/02/2024,6\n";
  data += "A,1,03/02/2024,5\nC,9,2024-02-01,x\nTotal,,,111\nA,1,03/02/2024,5\n";
  const std::string path = write("p.csv", data);

  struct Stored {
    Outcome out;
    std::vector<model::Payment> payments;
  };
  const auto stored = [&](Job& job, int64_t co) {
    Stored r{importAll(job), {}};
    r.payments = s().Records().LoadCorpus(co).Payments;
    return r;
  };
  const int64_t headCo = s().Companies().CompanyID("Head");
  Job headJob(s(), headCo, source(path, "payments", Holding::Head));
  const Stored head = stored(headJob, headCo);
  ASSERT_TRUE(head.out.ImportID);
  EXPECT_EQ(head.out.stored(), 43);
  EXPECT_EQ(head.out.Result.Dates.Order, imp::DateOrder::DayFirst);
  ASSERT_EQ(head.out.Result.Rejects.size(), 1u);
  EXPECT_EQ(head.out.Result.Rejects[0].Row, 46);
  EXPECT_EQ(head.out.Result.SkippedEmptyRows, 1);
  EXPECT_EQ(head.out.Result.SkippedTotalRows, 1);

  const int64_t wholeCo = s().Companies().CompanyID("Whole");
  Job wholeJob(s(), wholeCo, source(path, "payments", Holding::Whole));
  const std::shared_ptr<const imp::Table> parked = wholeJob.wholeTable();
  ASSERT_NE(parked, nullptr);
  const Stored whole = stored(wholeJob, wholeCo);
  const int64_t parkedCo = s().Companies().CompanyID("Parked");
  Job confirmJob(s(), parkedCo, "payments", parked);
  const Stored confirmed = stored(confirmJob, parkedCo);
  for (const Stored* other : {&whole, &confirmed}) {
    EXPECT_EQ(other->payments, head.payments);
    EXPECT_EQ(other->out.Counts.New, head.out.Counts.New);
    EXPECT_EQ(other->out.Result.Rejects, head.out.Result.Rejects);
    EXPECT_EQ(other->out.Result.AmbiguousDates, head.out.Result.AmbiguousDates);
    EXPECT_EQ(other->out.Result.Dates.Reason, head.out.Result.Dates.Reason);
  }
}

// Every row with data rejected: the command line refuses and stores nothing,
// the wizard stores a batch of nothing that keeps the rejects; the vendor
// master, stored whole, the same.
TEST_F(JobTest, AllRejectedRefusedOrStoredAsAnEmptyBatch) {
  const struct {
    std::string kind, data;
  } files[] = {
      {"payments", "Date,Payee,Ref,Amount\n2024-03-01,A,1,x\n2024-03-02,B,2,y\n"},
      {"vendors", "ID,Name\n,A\n,B\n"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.kind);
    const std::string path = write(f.kind + ".csv", f.data);
    const int64_t co = s().Companies().CompanyID("Acme " + f.kind);
    Job refused(s(), co, source(path, f.kind, Holding::Head));
    const Outcome none = importAll(refused);
    EXPECT_EQ(none.ImportID, std::nullopt);
    EXPECT_EQ(none.Result.Rejected(), 2);
    EXPECT_TRUE(s().Imports().ImportBatches(co).empty());

    Job kept(s(), co, source(path, f.kind, Holding::Whole));
    const Outcome empty = importAll(kept, AllRejected::StoreEmptyBatch);
    ASSERT_TRUE(empty.ImportID);
    EXPECT_EQ(empty.stored(), 0);
    const auto batches = s().Imports().ImportBatches(co);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].RowsRejected, 2);
  }
}

// The mapping text wins over a named profile, which wins over one matched by
// the header row, which wins over the synonyms; what cannot be used is named.
TEST_F(JobTest, MappingChoiceInOrder) {
  const std::string path = write("p.csv", "Date,Payee,Ref,Amount\n2024-03-01,A,1,5\n");
  const int64_t co = s().Companies().CompanyID("Acme");
  const imp::Mapping saved{-1, 1, 2, 0, 3, -1};
  const imp::Mapping other{-1, 2, 1, 0, 3, -1};
  s().Imports().SaveProfile(
      co, db::Profile{"mine", "payments", {"Date", "Payee", "Ref", "Amount"}, saved});
  s().Imports().SaveProfile(co, db::Profile{"theirs", "payments", {"X"}, other});
  Job job(s(), co, source(path, "payments", Holding::Head));

  const MappingChoice spec = job.chooseMapping({"vendor=3,invoice_no=2,date=1,amount=4", "mine"});
  EXPECT_EQ(spec.From, MappingFrom::Spec);
  EXPECT_EQ(spec.Mapping, other);
  const MappingChoice named = job.chooseMapping({"", "theirs"});
  EXPECT_EQ(named.From, MappingFrom::NamedProfile);
  EXPECT_EQ(named.Mapping, other);
  const MappingChoice matched = job.chooseMapping({});
  EXPECT_EQ(matched.From, MappingFrom::MatchedProfile);
  EXPECT_EQ(matched.Profile, "mine");
  EXPECT_EQ(matched.Mapping, saved);

  try {
    job.chooseMapping({"payee=2", ""});
    ADD_FAILURE() << "no BadMapping";
  } catch (const BadMapping& e) {
    EXPECT_STREQ(e.what(), "unknown role \"payee\"");
  }
  try {
    job.chooseMapping({"", "std"});
    ADD_FAILURE() << "no NoSuchProfile";
  } catch (const NoSuchProfile& e) {
    EXPECT_STREQ(e.what(), "profile not found: std");
  }

  Job fresh(s(), s().Companies().CompanyID("Other"), source(path, "payments", Holding::Head));
  const MappingChoice synonyms = fresh.chooseMapping({});
  EXPECT_EQ(synonyms.From, MappingFrom::Synonyms);
  EXPECT_EQ(synonyms.Mapping, saved);
  EXPECT_TRUE(synonyms.Missing.empty());
}

}  // namespace
}  // namespace qv::ingest
