/*
 * Checks on a StoreTest store that FindRecords keeps the order of the ids asked for and leaves out
 * ids that are unknown, of another company or of another kind.
 */
#include <gmock/gmock.h>

#include "db/fixture_test.h"

namespace qv::db::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> ids(const auto& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.ID);
  return out;
}

TEST_F(StoreTest, FindRecordsByKeyInTheAskedOrderWithinTheCompany) {
  const int64_t co = s().Companies().CompanyID("Acme"), other = s().Companies().CompanyID("Other");
  imp::Result r;
  r.Payments = {{"P1", "Acme", "INV-1", "2024-03-01", 100, "ACH"},
                {"P2", "Acme", "INV-2", "2024-03-02", 200, ""},
                {"P3", "Acme", "INV-3", "2024-03-03", 300, "Wire"}};
  // This invoice shares the id P1 with a payment, so a lookup that mixed up the kinds would show.
  r.Invoices = {{"P1", "Acme", "INV-1", "2024-02-01", 100}};
  s().Imports().RecordImport(co, "payments", "p.csv", "", r);
  s().Imports().RecordImport(co, "invoices", "i.csv", "", r);
  imp::Result theirs;
  theirs.Payments = {{"P9", "Theirs", "X", "2024-01-01", 9, ""}};
  s().Imports().RecordImport(other, "payments", "p.csv", "", theirs);

  // P9 exists only in the other company and "nope" nowhere. P3 before P1 is the reverse of the
  // stored order, so sorted output would fail.
  const imp::Result found = s().Records().FindRecords(co, "payments", {"P3", "P9", "nope", "P1"});
  EXPECT_THAT(ids(found.Payments), ElementsAre("P3", "P1"));
  EXPECT_EQ(found.Payments[0], r.Payments[2]);
  EXPECT_THAT(found.Invoices, IsEmpty());
  EXPECT_THAT(s().Records().FindRecords(co, "invoices", {"P1", "P2"}).Invoices,
              ElementsAre(r.Invoices[0]));
  EXPECT_THAT(s().Records().FindRecords(other, "payments", {"P1", "P9"}).Payments,
              ElementsAre(theirs.Payments[0]));
  EXPECT_THAT(s().Records().FindRecords(co, "payments", {}).Payments, IsEmpty());
}

}  // namespace
}  // namespace qv::db::testing
