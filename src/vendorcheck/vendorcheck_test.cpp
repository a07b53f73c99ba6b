/*
 * Runs Check on small hand-made inputs and compares the findings. The first test is a table where
 * each case lists every finding it expects, reduced to rule, vendor ids and payment ids. The
 * second looks at what that reduction leaves out: evidence sentences, names and sums. Small
 * builders make the records, so a case shows only the fields it depends on.
 */
#include "vendorcheck/vendorcheck.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv::vendorcheck {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Mind the order: the tax id comes before the routing code here, but after it in the record being
// filled.
model::Vendor V(std::string id, std::string name, std::string account = "", std::string tax = "",
                std::string routing = "", std::string changedAt = "") {
  return {std::move(id),
          std::move(name),
          std::move(account),
          std::move(routing),
          std::move(tax),
          "",
          "",
          std::move(changedAt)};
}

model::Payment P(std::string id, std::string vendor, std::string date, int64_t cents = 100) {
  return {std::move(id), std::move(vendor), "INV-" + id, std::move(date), cents, ""};
}

// What a finding is judged by: its rule and the records it names.
struct Got {
  std::string rule;
  std::vector<std::string> vendors, payments;
  bool operator==(const Got&) const = default;
};
// GoogleTest finds this by its name in the namespace of Got and uses it to print readable values
// when a comparison fails.
void PrintTo(const Got& g, std::ostream* os) {
  *os << g.rule << " [";
  for (const auto& v : g.vendors) *os << v << " ";
  *os << "] [";
  for (const auto& p : g.payments) *os << p << " ";
  *os << "]";
}

// Keeps the order of the findings, so comparing the result also tests how Check sorts them.
std::vector<Got> got(const std::vector<Finding>& fs) {
  std::vector<Got> out;
  for (const auto& f : fs) out.push_back({f.Rule, f.Vendors, f.Payments});
  return out;
}

// Its check digits are right, so accounts using it are compared. The invalid case in the table
// changes only the last digit, from 0 to 1.
const std::string kIBAN = "DE89370400440532013000";

TEST(Check, OneCasePerRule) {
  const std::vector<model::Payment> none;
  const struct {
    const char* name;
    std::vector<model::Vendor> vendors;
    std::vector<model::BankChange> changes;
    std::vector<model::Payment> payments;
    // The complete list, so a finding too many fails a case just like one missing. Counted from a
    // change on 2024-03-01, payments on 03-30 and 03-31 are 29 and 30 days later and match, 04-01
    // is day 31, and 02-29 comes before it. The unknown payee expects P3 before P2 because
    // payments keep their input order there.
    std::vector<Got> want;
  } cases[] = {
      {"shared account written with blanks, dashes and other case",
       {V("V1", "Acme", "de89 3704 0044 0532 0130 00"),
        V("V2", "Bolt", "DE89-3704-0044-0532-0130-00"),
        V("V3", "Cord", "GB82 WEST 1234 5698 7654 32")},
       {},
       none,
       {{"SHARED_BANK_ACCOUNT", {"V1", "V2"}, {}}}},
      {"domestic account numbers meet only under one routing code",
       {V("V1", "Acme", "12-345", "", "001"), V("V2", "Bolt", "12345", "", "00-1"),
        V("V3", "Cord", "12345", "", "002")},
       {},
       none,
       {{"SHARED_BANK_ACCOUNT", {"V1", "V2"}, {}}}},
      {"one account under one canonical name is a look-alike, not a shared account",
       {V("V1", "Acme Ltd", kIBAN), V("V2", "ACME LIMITED", kIBAN)},
       {},
       none,
       {{"LOOKALIKE_VENDOR", {"V1", "V2"}, {}}}},
      {"an invalid IBAN is its own finding and is not compared",
       {V("V1", "Acme", "DE89370400440532013001"), V("V2", "Bolt", "DE89370400440532013001")},
       {},
       none,
       {{"INVALID_IBAN", {"V1"}, {}}, {"INVALID_IBAN", {"V2"}, {}}}},
      {"same tax id with punctuation",
       {V("V1", "Acme", "", "DE-123.456/7"), V("V2", "Bolt", "", "de1234567"),
        V("V3", "Cord", "", "DE1234568")},
       {},
       none,
       {{"SHARED_TAX_ID", {"V1", "V2"}, {}}}},
      {"look-alike names",
       {V("V3", "Widgets Acme Inc."), V("V1", "Acme Widgets, Ltd"), V("V2", "Acme Widget")},
       {},
       none,
       {{"LOOKALIKE_VENDOR", {"V1", "V3"}, {}}}},
      {"a change 29 days before a payment, not 31",
       {V("V1", "Acme", kIBAN)},
       {{"V1", "GB82WEST12345698765432", "", kIBAN, "", "2024-03-01"}},
       {P("P1", "ACME LTD", "2024-03-30"), P("P2", "Acme", "2024-04-01"),
        P("P3", "Acme", "2024-02-29")},
       {{"BANK_CHANGED_BEFORE_PAYMENT", {"V1"}, {"P1"}}}},
      {"the changed-at column counts like the history, once per day",
       {V("V1", "Acme", kIBAN, "", "", "2024-03-01")},
       {{"V1", "GB82WEST12345698765432", "", kIBAN, "", "2024-03-01"}},
       {P("P1", "Acme", "2024-03-01"), P("P2", "Acme", "2024-03-31")},
       {{"BANK_CHANGED_BEFORE_PAYMENT", {"V1"}, {"P1", "P2"}}}},
      {"a payee missing from the master, totalled",
       {V("V1", "Acme")},
       {},
       {P("P1", "Acme Ltd", "2024-01-01"), P("P3", "Zed Co", "2024-01-02"),
        P("P2", "ZED", "2024-01-03")},
       {{"PAYEE_NOT_IN_MASTER", {}, {"P3", "P2"}}}},
      {"an empty master checks nothing", {}, {}, {P("P1", "Zed", "2024-01-01")}, {}},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure, since the comparison line is the same for all cases.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(got(Check(c.vendors, c.changes, c.payments)), c.want);
  }
}

TEST(Check, EvidenceNamesWhatFired) {
  // One input fires four rules. V3's IBAN has a wrong last digit, V1 and V2 hold one account
  // written in two ways, V1's account changed days before P1 and P2, and Dent is not in the
  // master.
  const auto fs = Check({V("V1", "Acme", kIBAN), V("V2", "Bolt", "de89 3704 0044 0532 0130 00"),
                         V("V3", "Cord", "GB82WEST12345698765431")},
                        {{"V1", "NL91ABNA0417164300", "", kIBAN, "", "2024-03-01"}},
                        {P("P1", "Acme", "2024-03-05", 1500), P("P2", "Acme", "2024-03-06", 500),
                         P("P3", "Dent", "2024-03-06", 700)});
  // Stops the test if the count is wrong, because the lines below index the list. The positions
  // follow the order of the rules.
  ASSERT_EQ(fs.size(), 4u);
  EXPECT_EQ(fs[0].Evidence, "IBAN GB82WEST12345698765431 fails its check digits");
  // The account appears in its normalised form, although V2 wrote it with blanks and in lower
  // case.
  EXPECT_EQ(fs[1].Evidence, "bank account " + kIBAN + " held by V1 Acme, V2 Bolt");
  EXPECT_EQ(fs[2].Evidence, "bank account changed on 2024-03-01 from NL91ABNA0417164300 to " +
                                kIBAN + "; 2 payment(s) within 30 days after");
  // The sum of P1 and P2, 1500 and 500. P3 went to another payee and counts only in the last
  // finding.
  EXPECT_EQ(fs[2].AmountCents, 2000);
  EXPECT_EQ(fs[3].Name, "Dent");
  EXPECT_EQ(fs[3].AmountCents, 700);
  EXPECT_THAT(Members(fs[2]), ElementsAre("V1", "P1", "P2"));
}

}  // namespace
}  // namespace qv::vendorcheck
