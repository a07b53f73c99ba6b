/*
 * Checks the date reader, the invoice number codes and the pair scoring against expected values,
 * and against the shared helpers in norm and util where those can give the answer. The scoring
 * tests build two records with a single recBuilder, pass them to scorePair and compare the points
 * and the fired rule codes. Listed cases pin the edges of the rules, while loops with fixed seeds
 * cover combinations nobody listed. Expected points come from the rule table, so a change to a
 * rule's points or its place in the table has to be matched here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/rec.h"
#include "engine/score.h"
#include "norm/norm.h"
#include "util/date.h"

namespace qv::engine {
namespace {

using ::testing::ElementsAreArray;

// Text that is not a strict, existing date gives 0, the same value as 1970-01-01, so a caller
// can't tell the two apart by the result. Days before 1970 are negative.
TEST(DayNum, ReadsStrictDatesOnly) {
  const struct {
    const char* in;
    int64_t want;
  } cases[] = {
      {"1970-01-01", 0},     {"1970-01-02", 1},
      {"1969-12-31", -1},    {"2024-03-01", 19783},
      {"2024-02-29", 19782}, {"2023-02-29", 0},
      {"2024-3-01", 0},      {"2024-03-01 ", 0},
      {"31/12/2024", 0},     {"", 0},
      {"2024-13-01", 0},     {"2024-00-10", 0},
      {"2024-04-31", 0},     {"2000-02-29", 11016},
      {"1900-02-29", 0},     {"0000-03-01", -719468},
      {"2024-0a-01", 0},     {"+024-01-01", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(dayNum(c.in), c.want) << c.in;
  // Records remember days per date text; dates a decade apart share a slot.
  recBuilder b;
  // The second round asks for texts the builder has already seen, so both a first reading and a
  // remembered one are checked. The inner list comes back to 2024-03-01 after 2034-03-01: a slot
  // matched without comparing its text would return the other date's days.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) EXPECT_EQ(b.make("V", "1", c.in, 0).days, c.want) << c.in;
    for (const char* d : {"2024-03-01", "2034-03-01", "2024-03-01", "1994-03-01"})
      EXPECT_EQ(b.make("V", "1", d, 0).days, dayNum(d)) << d;
  }
  // Agrees with the shared date reader over four centuries of days.
  for (int64_t day = -150000; day < 150000; day += 7) EXPECT_EQ(dayNum(util::formatDate(day)), day);
}

// A number short enough for a code is read back from it: its text, series
// prefix and equality agree with those of the normalised text, for short
// numbers and long ones alike, listed and random.
TEST(InvNumber, CodeAndTextAgree) {
  // The entries of twelve and thirteen characters stand on the two sides of the code limit checked
  // below. Others differ only in case, separators or zeros, to test what counts as equal after
  // normalising.
  std::vector<std::string> raw = {"",
                                  "7",
                                  "0",
                                  "INV-0012",
                                  "inv 12",
                                  "ABC",
                                  "2024-0001",
                                  "Z9Z9Z9Z9Z9Z9",
                                  "Z9Z9Z9Z9Z9Z9Z",
                                  "HOST-1007",
                                  "HOST-1020",
                                  "123456789012",
                                  "1234567890123",
                                  "x-99999999999999999999999",
                                  "BILL-68828",
                                  "bill68828",
                                  "ÄBC-12",
                                  "long-prefix-number-000077",
                                  "000",
                                  "A000",
                                  "A-00000000000001",
                                  "0A0",
                                  "ABCDEFGHIJK0000"};
  // Letters, digits (zeros most), dropped bytes and a two-byte letter, in
  // numbers around the length of a code.
  const std::vector<std::string> parts = {"0", "0", "0", "1", "9", "A", "z", "-", " ", "ı", "é"};
  // mt19937 gives the same sequence for a seed on every platform, so a failing text comes up again
  // on the next run.
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    std::string r;
    // Joins 0 to 16 parts. Some parts are two bytes long and others are dropped by normalising, so
    // the final length isn't k.
    for (size_t k = rng() % 17; k > 0; --k) r += parts[rng() % parts.size()];
    raw.push_back(r);
  }
  recBuilder b;
  std::vector<invNumber> made;
  for (const std::string& r : raw) {
    // Filled by invoice, and compared below with the prefix read from the normalised text.
    invPrefix prefix;
    const invNumber n = b.invoice(r, prefix);
    const std::string want = norm::NormInv(r);
    const norm::Seq seq = norm::TrailingSeq(want);
    ASSERT_EQ(n.text().view(), want) << r;
    EXPECT_EQ(n.hasCode(), want.size() <= 12) << r;
    EXPECT_EQ(prefix.len, seq.Prefix.size()) << r;
    // The prefix has a code of its own only when the whole number has one. A long number gets
    // kLongCode here even if its prefix is short.
    EXPECT_EQ(prefix.code, n.hasCode() ? invCode(seq.Prefix) : kLongCode) << r;
    EXPECT_EQ(prefixLen(n), seq.Prefix.size()) << r;
    EXPECT_EQ(seqOf(n).found, seq.Found) << r;
    EXPECT_EQ(seqOf(n).num, seq.Num) << r;
    // Keeps the 23 listed numbers and the first 17 random ones, which holds the pairwise loop
    // below to 1600 comparisons. Numbers are kept from the front, so made[i] belongs to raw[i].
    if (made.size() < 40) made.push_back(n);
  }
  for (size_t i = 0; i < made.size(); ++i)
    for (size_t j = 0; j < made.size(); ++j) {
      // Each number meets itself and meets the others in both orders, so equality that depended on
      // the order would fail here.
      const std::string a = norm::NormInv(raw[i]), c = norm::NormInv(raw[j]);
      EXPECT_EQ(made[i] == made[j], a == c) << raw[i] << " " << raw[j];
      EXPECT_EQ(samePrefix(made[i], made[j]),
                norm::TrailingSeq(a).Prefix == norm::TrailingSeq(c).Prefix)
          << raw[i] << " " << raw[j];
    }
}

// The inputs of one record, in the order recBuilder::make takes them.
struct side {
  const char* vendor;
  const char* inv;
  const char* date;
  int64_t amount;
};

// Side a is scored as the earlier record. The order matters: two edits count only when the first
// number has at least six characters, so AB123 against AB12345 fires no invoice rule, but the
// reverse fires INV_EDIT2.
struct pairCase {
  const char* name;
  side a, b;
  int points;
  std::vector<std::string> rules;
};

// Both records must come from one builder for their vendors to be comparable. A new builder for
// each call keeps cases independent of one another.
score scoreOf(const side& x, const side& y) {
  recBuilder bld;
  const rec a = bld.make(x.vendor, x.inv, x.date, x.amount);
  const rec b = bld.make(y.vendor, y.inv, y.date, y.amount);
  return scorePair(a, b);
}

// The totals can be traced by rule. The worked example is 55 for the invoice, 25 for tax (100000
// plus 20% is 120000), 6 for a gap of three days and 5 for the name variant, 91 in all. In the
// recurring case 38 + 30 + 3 less the guard's 60 leaves 11.
TEST(ScorePair, Rules) {
  // Several cases sit close to a limit. For 10% tax on 100000 the target is 110000 and the
  // tolerance 1100, so 110900 passes and 111200 doesn't. Unreadable dates both become day 0 and so
  // count as the same day, while day 0 against 2024 is far outside every date rule.
  const pairCase cases[] = {
      {"worked example",
       {"Acme Widgets Ltd", "INV-1042", "2024-03-01", 120000},
       {"ACME WIDGETS LIMITED", "INV1042", "2024-03-04", 100000},
       91,
       {"INV_EXACT", "AMT_TAX_RELATION", "DATE_WITHIN_WEEK", "VENDOR_NAME_VARIANT"}},
      {"recurring guard",
       {"Host Co", "HOST-1007", "2024-01-01", 5000},
       {"Host Co", "HOST-1008", "2024-01-31", 5000},
       11,
       {"INV_EDIT1", "RECURRING_GUARD", "AMT_EXACT", "DATE_WITHIN_45D"}},
      {"guard needs equal amounts",
       {"Host Co", "HOST-1007", "2024-01-01", 5000},
       {"Host Co", "HOST-1008", "2024-01-31", 5001},
       41,
       {"INV_EDIT1", "DATE_WITHIN_45D"}},
      {"no invoice numbers",
       {"Acme", "", "2024-01-05", 10000},
       {"Acme", "--", "2024-01-05", 10000},
       95,
       {"INV_EXACT", "AMT_EXACT", "DATE_SAME_DAY"}},
      {"similarity 0.5 passes the gate",
       {"Acme", "INV-1", "2024-01-05", 10000},
       {"Acme Widgets", "INV-1", "2024-01-05", 10000},
       95,
       {"INV_EXACT", "AMT_EXACT", "DATE_SAME_DAY"}},
      {"similarity 0 stops at the gate",
       {"Acme", "INV-1", "2024-01-05", 10000},
       {"Bolt Widgets", "INV-1", "2024-01-05", 10000},
       0,
       {}},
      {"similarity 1/3 stops at the gate",
       {"Acme Widgets", "INV-1", "2024-01-05", 10000},
       {"Acme Tools", "INV-1", "2024-01-05", 10000},
       0,
       {}},
      {"two edits, long first number",
       {"Acme", "INV123", "2024-01-05", 10000},
       {"Acme", "INV132X", "2024-01-05", 10000},
       62,
       {"INV_EDIT2", "AMT_EXACT", "DATE_SAME_DAY"}},
      {"two edits, short first number",
       {"Acme", "AB123", "2024-01-05", 10000},
       {"Acme", "AB12345", "2024-01-05", 10000},
       40,
       {"AMT_EXACT", "DATE_SAME_DAY"}},
      {"two edits, short second number",
       {"Acme", "AB12345", "2024-01-05", 10000},
       {"Acme", "AB123", "2024-01-05", 10000},
       62,
       {"INV_EDIT2", "AMT_EXACT", "DATE_SAME_DAY"}},
      {"two edits at best 67",
       {"Acme Ltd", "INV123", "2024-01-05", 10000},
       {"Acme", "INV132X", "2024-01-05", 10000},
       67,
       {"INV_EDIT2", "AMT_EXACT", "DATE_SAME_DAY", "VENDOR_NAME_VARIANT"}},
      {"short numbers are not edited",
       {"Acme", "A12", "2024-01-05", 10000},
       {"Acme", "A13", "2024-01-05", 10000},
       40,
       {"AMT_EXACT", "DATE_SAME_DAY"}},
      {"three edits",
       {"Acme", "INV1234", "2024-01-05", 10000},
       {"Acme", "INV4321", "2024-01-05", 10000},
       40,
       {"AMT_EXACT", "DATE_SAME_DAY"}},
      {"ten percent within tolerance",
       {"Acme", "INV-1", "2024-01-05", 100000},
       {"Acme", "INV-1", "2024-03-20", 110900},
       80,
       {"INV_EXACT", "AMT_TAX_RELATION"}},
      {"no rate within tolerance",
       {"Acme", "INV-1", "2024-01-05", 111200},
       {"Acme", "INV-1", "2024-01-05", 100000},
       65,
       {"INV_EXACT", "DATE_SAME_DAY"}},
      {"negative amounts have no tax relation",
       {"Acme", "INV-1", "2024-01-05", -10000},
       {"Acme", "INV-1", "2024-01-05", -12000},
       65,
       {"INV_EXACT", "DATE_SAME_DAY"}},
      {"unreadable dates are the same day",
       {"Acme", "INV-1", "n/a", 10000},
       {"Acme", "INV-1", "2024-02-30", 10000},
       95,
       {"INV_EXACT", "AMT_EXACT", "DATE_SAME_DAY"}},
      {"unreadable date against 2024",
       {"Acme", "INV-1", "n/a", 10000},
       {"Acme", "INV-1", "2024-01-05", 10000},
       85,
       {"INV_EXACT", "AMT_EXACT"}},
      {"45 days",
       {"Acme", "INV-1", "2024-01-01", 10000},
       {"Acme", "INV-1", "2024-02-15", 10000},
       88,
       {"INV_EXACT", "AMT_EXACT", "DATE_WITHIN_45D"}},
  };
  for (const auto& c : cases) {
    const score s = scoreOf(c.a, c.b);
    EXPECT_EQ(s.points, c.points) << c.name;
    // Compares order as well as content, so rules must be listed in table order and an extra rule
    // fails the case.
    EXPECT_THAT(s.codes(), ElementsAreArray(c.rules)) << c.name;
  }
}

TEST(ScorePair, RecurringGuardGaps) {
  // HOST-1007 and a later bill of the series, equal amounts: the guard fires
  // for gaps of 20-45 and 80-100 days only.
  const struct {
    int gap;
    bool guard;
  } gaps[] = {{19, false}, {20, true},  {45, true},   {46, false}, {79, false},
              {80, true},  {100, true}, {101, false}, {365, false}};
  for (const auto& g : gaps) {
    recBuilder bld;
    const rec a = bld.make("Host", "HOST-1007", "2024-01-01", 5000);
    // 1020 is 13 after 1007, the largest step a series may have, so the gap alone decides whether
    // the guard fires.
    rec b = bld.make("Host", "HOST-1020", "2024-01-01", 5000);
    // Setting the days directly gives the exact gap without working out a date text.
    b.days = a.days + g.gap;
    const auto codes = scorePair(a, b).codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "RECURRING_GUARD"), g.guard ? 1 : 0) << g.gap;
  }

  // Steps of 0 or more than 13 and different prefixes are not a series.
  recBuilder bld;
  // Equal amounts and a gap of 30 days meet the guard's other conditions, so only the numbers can
  // hold it back.
  const rec base = bld.make("Host", "HOST-1007", "2024-01-01", 5000);
  for (const char* other : {"HOST-1021", "HOSX-1008", "HOST-01007A", "1008"}) {
    const rec b = bld.make("Host", other, "2024-01-31", 5000);
    const auto codes = scorePair(base, b).codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "RECURRING_GUARD"), 0) << other;
  }
}

// Over many pairs alike in every way the rules look at, a pair fires at most
// one rule of each category and scores the sum of what it fired.
TEST(ScorePair, OneRulePerCategoryAndPointsAddUp) {
  const char* vendors[] = {"Acme Ltd", "ACME LIMITED", "Acme", "Acme Tools"};
  const char* numbers[] = {"INV-1042",  "INV1042",   "INV-1043", "INV-1024",
                           "HOST-1007", "HOST-1008", "A12",      ""};
  // 105000 and 110000 are 5% and 10% above 100000, and 100900 reaches both only through the
  // tolerance. 5000 is related to none of the others.
  const int64_t amounts[] = {100000, 105000, 110000, 100900, 5000};
  // Counted from the first date the gaps are 4, 30, 45 and 91 days, which reach the week, monthly
  // and quarterly ranges.
  const char* dates[] = {"2024-01-01", "2024-01-05", "2024-01-31", "2024-02-15", "2024-04-01"};
  std::mt19937 rnd(7);
  // Takes the array by reference: by value it would decay to a pointer and std::size would not
  // compile.
  auto pick = [&rnd](const auto& xs) { return xs[rnd() % std::size(xs)]; };
  for (int i = 0; i < 5000; ++i) {
    // Braces evaluate their items from left to right, so the random draws are assigned to the
    // fields in a fixed order.
    const side a{pick(vendors), pick(numbers), pick(dates), pick(amounts)};
    const side b{pick(vendors), pick(numbers), pick(dates), pick(amounts)};
    const score s = scoreOf(a, b);
    int points = 0;
    uint32_t categories = 0;
    for (const RuleInfo& r : RuleTable) {
      if (!s.fired[size_t(r.Rule)]) continue;
      points += r.Points;
      // One bit for each category, so a second fired rule of the same category finds its bit
      // already set.
      const uint32_t bit = 1u << unsigned(r.Cat);
      EXPECT_FALSE(categories & bit) << a.inv << " " << b.inv << " " << r.Code;
      categories |= bit;
    }
    EXPECT_EQ(s.points, points) << a.inv << " " << b.inv;
    EXPECT_EQ(s.codes().size(), s.fired.count());
  }
}

}  // namespace
}  // namespace qv::engine
