/*
 * Checks how Convert turns the rows of a Table into typed records, and which rows it rejects or
 * skips instead. The conversion tests fill a Table, describe its columns with a Mapping, choose a
 * kind and a unit, and compare the records, rejects and counters in the Result. Rejects and date
 * reasons name rows by number, with 2 for the first data row. One test walks the kind descriptors
 * themselves, so the expectations there follow from the descriptor rather than from a fixed list.
 * The last two tests call the header and cell helpers directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "imp/imp.h"
#include "imp/kinds.h"

namespace qv::imp {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// id, vendor, invoice_no, date, amount, method in columns 0..5.
const Mapping kSixColumns{0, 1, 2, 3, 4, 5};
// Every role in the column of its number.
const Mapping kEveryColumn{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// A row yields at most one reject, for the first check it fails. Row 2 has a bad party, reference,
// date and amount, yet only the vendor is reported. The reject carries the field's name and the
// cell's text, so changing the order of the checks changes what is reported.
TEST(Convert, RejectsFirstFailingCheckInOrder) {
  Table t;
  t.setRows({
      {"", "", "", "bad", "bad", ""},               // 2: party first
      {"", "Acme", "", "bad", "bad", ""},           // 3: then reference
      {"", "Acme", "I1", "31.13.2024", "x", ""},    // 4: then date
      {"", "Acme", "I1", "", "5", ""},              // 5: empty date
      {"", "Acme", "I1", "03/04/2024", "n/a", ""},  // 6: amount; the date still counts
      {"", "Acme", "I1", "2024-03-31", "", ""},     // 7: empty amount
      {"", " Acme ", " I2 ", " 2024-03-31 ", " $5.00 ", " ACH "},  // 8: accepted
  });
  const Result r = Convert(t, kSixColumns, "payments", "dollars", "IMP");
  EXPECT_THAT(r.Rejects,
              ElementsAre(Reject{2, "vendor", "", "empty party/vendor"},
                          Reject{3, "invoice_no", "", "empty invoice number/reference"},
                          Reject{4, "date", "31.13.2024", "unparseable date \"31.13.2024\""},
                          Reject{5, "date", "", "empty date"},
                          Reject{6, "amount", "n/a", "no digits in amount \"n/a\""},
                          Reject{7, "amount", "", "empty amount"}));
  // The counted date is 03/04/2024 in row 6, which can be 4 March or 3 April. It counts although
  // the row is rejected later for its amount.
  EXPECT_EQ(r.AmbiguousDates, 1);
  // The generated id is made from the trimmed cell texts, so it takes "$5.00" as written and not
  // the 500 cents stored in the record.
  EXPECT_THAT(r.Payments,
              ElementsAre(model::Payment{RowID("IMP", "Acme", "I2", "2024-03-31", "$5.00"), "Acme",
                                         "I2", "2024-03-31", 500, "ACH"}));
  EXPECT_EQ(r.Total(), 1);
}

// Taking the cells must store exactly what copying them stores: rows without
// an id (made from cells that are then moved), padded cells, long texts, and a
// column two fields read.
TEST(Convert, TakingTheCellsStoresWhatCopyingStores) {
  // At 42 characters this is longer than the small-string buffers of common standard libraries, so
  // moving it hands over heap storage and typically leaves the source empty. A field or id that
  // read the cell after the move would then differ from the copied result.
  const std::string longName = "Northwind Industrial Supplies Holdings Ltd";
  Table t;
  t.setRows({
      {"", longName, "INV-1", "2024-01-01", "10.00", "Wire transfer, same day"},
      {"", longName, "INV-1", "2024-01-01", "10.00", "Wire transfer, same day"},
      {"P-2", " " + longName + " ", "INV-2", "02/03/2024", "$1,000.00", longName},
      {"P-3", "", "INV-3", "2024-01-03", "3"},
      {"P-4", "Short", "INV-4", "2024-01-04", "4", ""},
      {"P-5", "Short", "INV-5", "2024-01-05", "5"},  // a row that ends before the method's column
  });
  // The second mapping points both vendor and method at column 1. Taking the cell for one field
  // must not leave the other one empty.
  for (const Mapping& m : {kSixColumns, Mapping{0, 1, 2, 3, 4, 1}}) {
    const Result copied = Convert(t, m, "payments", "dollars", "IMP");
    // ConvertTaking may empty the cells it is given, so it works on a copy and t stays whole for
    // the next mapping.
    Table taken = t;
    const Result moved = ConvertTaking(taken, m, "payments", "dollars", "IMP");
    EXPECT_EQ(moved.Payments, copied.Payments) << m.String();
    EXPECT_EQ(moved.Rejects, copied.Rejects);
    // Six rows go in and P-3 is rejected for its empty vendor, which leaves five. The assertion
    // stops the test before the indexing below could run past the end.
    ASSERT_EQ(copied.Payments.size(), 5u);
    EXPECT_EQ(copied.Payments[0].Vendor, longName);
    // The first two rows are identical and have no id of their own, so their content gives the
    // same base id. The ids must still come out different.
    EXPECT_NE(copied.Payments[0].ID, copied.Payments[1].ID);
  }
}

TEST(Convert, EmptyRowsAndIds) {
  Table t;
  t.setRows({
      {"", "A", "1", "2024-01-01", "1"},
      {"P-9", "B", "2", "2024-01-02", "2"},
      {},                            // no cells
      {" ", "\t", "\u00a0"},         // blank cells only
      {"", "", "", "", "", "note"},  // text in an unmapped column: not empty
      {"", "C", "3", "2024-01-03", "3"},
      {"", "C", "3", "2024-01-03", "3"},  // the same entry twice stays two records
  });
  const Mapping m{0, 1, 2, 3, 4, -1};
  const Result r = Convert(t, m, "invoices", "dollars", "IMP");
  // The row without cells and the row of blanks, where a no-break space counts as blank too. Both
  // still use up a row number, which is why the reject below is in row 6.
  EXPECT_EQ(r.SkippedEmptyRows, 2);
  EXPECT_THAT(r.Rejects, ElementsAre(Reject{6, "vendor", "", "empty party/vendor"}));
  const std::string c = RowID("IMP", "C", "3", "2024-01-03", "3");
  EXPECT_THAT(r.Invoices, ElementsAre(model::Invoice{RowID("IMP", "A", "1", "2024-01-01", "1"), "A",
                                                     "1", "2024-01-01", 100},
                                      model::Invoice{"P-9", "B", "2", "2024-01-02", 200},
                                      model::Invoice{c, "C", "3", "2024-01-03", 300},
                                      model::Invoice{c + "-2", "C", "3", "2024-01-03", 300}));
  // Ids made from content: the same for the same row in any file, apart for any other.
  EXPECT_THAT(c, MatchesRegex("IMP[0-9a-f]{16}"));
  // The last argument is the occurrence: 2 appends "-2" to the id of the first one, the same
  // suffix that Convert gave the repeated row above.
  EXPECT_EQ(RowID("IMP", "C", "3", "2024-01-03", "3", 2), c + "-2");
  // Each variant changes one input, except the "C3" one, which moves the 3 from the reference into
  // the party. Joining the texts without marking where each ends would give that one the same id
  // as c.
  for (const auto& other :
       {RowID("IMP", "C", "3", "2024-01-03", "3.01"), RowID("IMP", "C", "3", "2024-01-04", "3"),
        RowID("IMP", "C", "4", "2024-01-03", "3"), RowID("IMP", "D", "3", "2024-01-03", "3"),
        RowID("IMP", "C3", "", "2024-01-03", "3"), RowID("X", "C", "3", "2024-01-03", "3")})
    EXPECT_NE(other, c);
  EXPECT_THAT(r.Payments, IsEmpty());
}

TEST(Convert, RecordShapePerKind) {
  Table t;
  t.setRows({{"2024-03-31", "Desc", "Ref", "12.5", "x"}, {"2024-04-01", "", "", "7"}});
  // There is no id column, so the ids are generated. The date comes from column 0, the party from
  // 1, the reference from 2, the amount from 3 and the method from 4, which the second row doesn't
  // reach.
  const Mapping m{-1, 1, 2, 0, 3, 4};
  const auto first = [](const std::string& prefix) {
    return RowID(prefix, "Desc", "Ref", "2024-03-31", "12.5");
  };
  const auto second = [](const std::string& prefix) {
    return RowID(prefix, "", "", "2024-04-01", "7");
  };

  // For bank lines the party column supplies the description, and neither it nor the reference is
  // required, so the second row is stored with both empty.
  const Result bank = Convert(t, m, "bank", "dollars", "B");
  EXPECT_THAT(bank.BankLines,
              ElementsAre(model::BankLine{first("B"), "2024-03-31", 1250, "Ref", "Desc"},
                          model::BankLine{second("B"), "2024-04-01", 700, "", ""}));
  // With the unit "cents" the amount isn't multiplied by 100: 12.5 rounds to 13, where "dollars"
  // gives 1250.
  const Result gl = Convert(t, m, "gl", "cents", "G");
  EXPECT_THAT(gl.GLLines, ElementsAre(model::GLLine{first("G"), "2024-03-31", 13, "Ref", "Desc"},
                                      model::GLLine{second("G"), "2024-04-01", 7, "", ""}));
  EXPECT_EQ(gl.Total(), 2);

  // Receipts need a customer but no reference.
  const Result rec = Convert(t, m, "receipts", "dollars", "R");
  EXPECT_THAT(rec.Receipts,
              ElementsAre(model::Receipt{first("R"), "Desc", "2024-03-31", 1250, "Ref"}));
  EXPECT_THAT(rec.Rejects, ElementsAre(Reject{3, "vendor", "", "empty party/vendor"}));

  const Result ar = Convert(t, m, "ar_invoices", "dollars", "A");
  EXPECT_THAT(ar.ARInvoices,
              ElementsAre(model::ARInvoice{first("A"), "Desc", "Ref", "2024-03-31", 1250}));
  // The second row lacks its reference as well, but the party is checked first.
  EXPECT_THAT(ar.Rejects, ElementsAre(Reject{3, "vendor", "", "empty party/vendor"}));

  // A kind outside the six converts as payments; a column past the row's end reads empty.
  const Result other = Convert(t, m, "refunds", "dollars", "P");
  EXPECT_THAT(other.Payments,
              ElementsAre(model::Payment{first("P"), "Desc", "Ref", "2024-03-31", 1250, "x"}));
  EXPECT_EQ(other.Rejects.size(), 1u);
}

// Each descriptor is whole: the id first, distinct columns, every required role
// stored; a full row fills every field from its role, a row missing a required
// cell is rejected under that role, and other empty cells store "".
TEST(RecordKinds, EveryKindConvertsByItsDescriptor) {
  // The cell at index i belongs to the role numbered i, matching kEveryColumn. The loops below
  // rely on this when they blank or look up a cell by role, so a new role needs a cell here and a
  // column there.
  const std::vector<std::string> full = {"K-1",    "Party",  "Ref",        "2024-03-31",
                                         "12.50",  "ACH",    "DE89 3704",  "370400440",
                                         "12-345", "1 Road", "a@b.example"};
  std::set<std::string_view> names, tables;
  ForEachKind([&](const auto& k) {
    SCOPED_TRACE(std::string(k.Name));
    EXPECT_TRUE(names.insert(k.Name).second);
    EXPECT_TRUE(tables.insert(k.Table).second);
    EXPECT_EQ(k.Fields[0].From, Role::ID);
    std::set<std::string_view> columns;
    unsigned stored = 0;
    for (const auto& f : k.Fields) {
      EXPECT_TRUE(columns.insert(f.Column).second) << f.Column;
      // Exactly one of the two member pointers is set in each field: Cents for the amount, Text
      // for the other roles.
      EXPECT_EQ(f.Cents != nullptr, f.From == Role::Amount) << f.Column;
      EXPECT_EQ(f.Text != nullptr, f.From != Role::Amount) << f.Column;
      stored |= 1u << unsigned(f.From);
    }
    // Stored has one bit for each role that some field reads. A role that is required but never
    // stored would leave a bit set here.
    EXPECT_EQ(k.Required.Bits & ~stored, 0u);

    // One pass for each role with its cell blanked, then a last pass with nothing blanked. In that
    // last pass role is only a placeholder, and the checks on blank keep it from being used.
    for (size_t blank = 0; blank <= kRoleCount; ++blank) {
      std::vector<std::string> row = full;
      const Role role = Role(blank < kRoleCount ? blank : 0);
      if (blank < kRoleCount) row[blank] = "";
      Table t;
      t.setRows({row});
      SCOPED_TRACE(blank < kRoleCount ? std::string(RoleWord(role)) : "nothing");
      const Result r = Convert(t, kEveryColumn, std::string(k.Name), "dollars", "X");
      if (blank < kRoleCount && k.Required.Has(role)) {
        ASSERT_EQ(r.Rejects.size(), 1u);
        EXPECT_EQ(r.Rejects[0].Field, RoleWord(role));
        EXPECT_EQ(r.Total(), 0);
        // The same requirement seen from the mapping: without a column for a required role, the
        // mapping can't be complete for this kind.
        Mapping unmapped = kEveryColumn;
        unmapped.Column(role) = -1;
        EXPECT_FALSE(unmapped.CompleteFor(std::string(k.Name)));
        continue;
      }
      EXPECT_THAT(r.Rejects, IsEmpty());
      // Rows is a pointer to the member of Result that holds this kind's records, so one loop can
      // check differently typed vectors.
      ASSERT_EQ((r.*k.Rows).size(), 1u);
      EXPECT_EQ(r.Total(), 1);
      const auto& rec = (r.*k.Rows)[0];
      for (const auto& f : k.Fields) {
        const std::string& text = row[size_t(f.From)];
        // The amount is expected to be 1250 even when its cell is the blank one. This holds only
        // because a kind that stores an amount also requires it, so that pass has already left
        // through the continue above.
        if (f.Cents)
          EXPECT_EQ(rec.*f.Cents, 1250);
        else if (f.From == Role::ID && text.empty())
          EXPECT_EQ(rec.*f.Text, RowID("X", row[1], row[2], row[3], row[4]));
        else
          EXPECT_EQ(rec.*f.Text, f.From == Role::Date && !text.empty() ? "2024-03-31" : text)
              << f.Column;
      }
    }
    EXPECT_TRUE(kEveryColumn.CompleteFor(std::string(k.Name)));
  });
  // Kinds() and ForEachKind must agree on the set of names, so a kind added to just one of them
  // fails here.
  EXPECT_EQ(std::set<std::string_view>(Kinds().begin(), Kinds().end()), names);
}

// The slash dates of one file read in one order: settled by any date that can
// only be read one way, or forced.
TEST(Convert, DateOrderPerFile) {
  // Makes one row per date, with the other cells valid, so a reject can only come from the date.
  // The first date lands in row 2, and the second in the row 3 named by the reasons below.
  const auto dates = [](std::vector<std::string> cells) {
    Table t;
    for (auto& c : cells) t.addRow(std::vector<std::string>{"Acme", "I1", c, "1"});
    return t;
  };
  const Mapping m{-1, 0, 1, 2, 3, -1};
  // Lists the dates of accepted rows first and the rejects after them, so the wanted values follow
  // that order and not the row order.
  const auto read = [&](const Table& t, DateOrder o) {
    std::vector<std::string> out;
    const Result r = Convert(t, m, "payments", "dollars", "IMP", o);
    for (const auto& p : r.Payments) out.push_back(p.Date);
    for (const auto& j : r.Rejects) out.push_back("reject " + j.Value);
    return std::pair(out, r);
  };
  const struct {
    const char* name;
    std::vector<std::string> cells;
    DateOrder forced;
    std::vector<std::string> want;
    // The order reported in the result, which may differ from the one asked for. Auto becomes
    // DayFirst when the file settles on day first, but stays Auto for month first, mixed dates or
    // no slash dates.
    DateOrder order;
    std::string reason;
    int64_t ambiguous;
  } cases[] = {
      {"one day-first date settles the file",
       {"05/03/2024", "31/03/2024", "12/3/24", "2024-03-09"},
       DateOrder::Auto,
       {"2024-03-05", "2024-03-31", "2024-03-12", "2024-03-09"},
       DateOrder::DayFirst,
       "day first, because 31/03/2024 in row 3 can only be day first",
       1},
      {"month first as before",
       {"05/03/2024", "03/31/2024"},
       DateOrder::Auto,
       {"2024-05-03", "2024-03-31"},
       DateOrder::Auto,
       "month first, because 03/31/2024 in row 3 can only be month first",
       1},
      {"ambiguous only",
       {"05/03/2024", "06/03/2024"},
       DateOrder::Auto,
       {"2024-05-03", "2024-06-03"},
       DateOrder::Auto,
       "month first; no slash date says otherwise",
       2},
      {"mixed keeps each reading",
       {"05/03/2024", "31/03/2024", "03/31/2024"},
       DateOrder::Auto,
       {"2024-05-03", "2024-03-31", "2024-03-31"},
       DateOrder::Auto,
       "mixed: 31/03/2024 in row 3 can only be day first and 03/31/2024 in row 4 only month first; "
       "each such date is read the one way it can be, the others month first",
       1},
      {"no slash dates", {"2024-03-05"}, DateOrder::Auto, {"2024-03-05"}, DateOrder::Auto, "", 0},
      {"forced day first",
       {"05/03/2024", "03/31/2024"},
       DateOrder::DayFirst,
       {"2024-03-05", "reject 03/31/2024"},
       DateOrder::DayFirst,
       "day first, as asked",
       1},
      {"forced month first",
       {"05/03/2024", "31/03/2024"},
       DateOrder::MonthFirst,
       {"2024-05-03", "reject 31/03/2024"},
       DateOrder::MonthFirst,
       "month first, as asked",
       1},
  };
  // A forced order is not bent to fit a date: with DayFirst, 03/31/2024 would need a month 31 and
  // is rejected, whereas Auto reads it as 31 March.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [got, r] = read(dates(c.cells), c.forced);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(r.Dates.Order, c.order);
    EXPECT_EQ(r.Dates.Reason, c.reason);
    EXPECT_EQ(r.AmbiguousDates, c.ambiguous);
  }
}

// A totals line is skipped and counted; a line that could be a record never is.
TEST(Convert, TotalsLines) {
  Table t;
  t.setRows({
      {"", "Acme", "I1", "2024-03-01", "5"},
      {"", "Total", "", "", "5"},                     // skipped
      {"", "", "", "Grand total", "5"},               // skipped
      {"", "Total Energies", "", "2024-03-01", "5"},  // dated: rejected as before
      {"", "Totally Fine", "", "", "5"},              // no totals word: rejected as before
      {"T-1", "Total", "", "", "5"},                  // has an id: rejected as before
  });
  // Column 3 is the date, so in the "Grand total" row the words stand where a date would be, and
  // the line is still recognized as a totals line.
  const Mapping m{0, 1, 2, 3, 4, -1};
  const Result r = Convert(t, m, "payments", "dollars", "IMP");
  EXPECT_EQ(r.SkippedTotalRows, 2);
  EXPECT_EQ(r.Payments.size(), 1u);
  // All three fail as payments because their reference is empty.
  EXPECT_EQ(r.Rejects.size(), 3u);
  const Result bank = Convert(t, m, "bank", "dollars", "IMP");
  EXPECT_EQ(bank.SkippedTotalRows, 2);
  // The other line is the Acme one. A bank line needs no reference, so "Total Energies" now
  // passes, while the two rows without a date are still not stored.
  EXPECT_EQ(bank.BankLines.size(), 2u);  // the dated "Total Energies" line is a bank line
}

// The result is "cents" when the mapped header has that word, in any of the three spellings tried,
// and empty when the header names no unit. A column of -1 (unmapped) or 9 (past the five headers)
// also gives an empty result instead of reading out of bounds.
TEST(UnitFromHeader, CentsNamedInTheAmountHeader) {
  Table t;
  t.Headers = {"amount_cents", "Amount (cents)", "Cents", "Amount", "Percents"};
  const auto unit = [&](int col) {
    Mapping m;
    m.Amount = col;
    return unitFromHeader(t, m);
  };
  EXPECT_EQ(unit(0), "cents");
  EXPECT_EQ(unit(1), "cents");
  EXPECT_EQ(unit(2), "cents");
  EXPECT_EQ(unit(3), "");
  EXPECT_EQ(unit(-1), "");
  EXPECT_EQ(unit(9), "");
}

// Trimming covers Unicode spaces too, here an em space before the b and a no-break space after it.
// An index past the row's end or the -1 of an unmapped column reads as empty, which lets short
// rows and partial mappings convert without checks of their own.
TEST(Cell, TrimsAndBoundsChecks) {
  const std::vector<std::string> row = {" a ", "\u2003b\u00a0"};
  EXPECT_EQ(cell(row, 0), "a");
  EXPECT_EQ(cell(row, 1), "b");
  EXPECT_EQ(cell(row, 2), "");
  EXPECT_EQ(cell(row, -1), "");
}

}  // namespace
}  // namespace qv::imp
