#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "imp/imp.h"
#include "imp/kinds.h"

namespace qv::imp {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// id, vendor, invoice_no, date, amount, method in columns 0..5.
const Mapping kSixColumns{0, 1, 2, 3, 4, 5};

TEST(Convert, RejectsFirstFailingCheckInOrder) {
  Table t;
  t.Rows = {
      {"", "", "", "bad", "bad", ""},            // 2: party first
      {"", "Acme", "", "bad", "bad", ""},        // 3: then reference
      {"", "Acme", "I1", "31.03.2024", "x", ""}, // 4: then date
      {"", "Acme", "I1", "", "5", ""},           // 5: empty date
      {"", "Acme", "I1", "03/04/2024", "n/a", ""},  // 6: amount; the date still counts
      {"", "Acme", "I1", "2024-03-31", "", ""},  // 7: empty amount
      {"", " Acme ", " I2 ", " 2024-03-31 ", " $5.00 ", " ACH "},  // 8: accepted
  };
  const Result r = Convert(t, kSixColumns, "payments", "dollars", "IMP");
  EXPECT_THAT(r.Rejects,
              ElementsAre(Reject{2, "vendor", "", "empty party/vendor"},
                          Reject{3, "invoice_no", "", "empty invoice number/reference"},
                          Reject{4, "date", "31.03.2024", "unparseable date \"31.03.2024\""},
                          Reject{5, "date", "", "empty date"},
                          Reject{6, "amount", "n/a", "no digits in amount \"n/a\""},
                          Reject{7, "amount", "", "empty amount"}));
  EXPECT_EQ(r.AmbiguousDates, 1);
  EXPECT_THAT(r.Payments,
              ElementsAre(model::Payment{"IMP000001", "Acme", "I2", "2024-03-31", 500, "ACH"}));
  EXPECT_EQ(r.Total(), 1);
}

TEST(Convert, EmptyRowsAndIds) {
  Table t;
  t.Rows = {
      {"", "A", "1", "2024-01-01", "1"},
      {"P-9", "B", "2", "2024-01-02", "2"},
      {},                             // no cells
      {" ", "\t", "\u00a0"},           // blank cells only
      {"", "", "", "", "", "note"},   // text in an unmapped column: not empty
      {"", "C", "3", "2024-01-03", "3"},
  };
  const Mapping m{0, 1, 2, 3, 4, -1};
  const Result r = Convert(t, m, "invoices", "dollars", "IMP");
  EXPECT_EQ(r.SkippedEmptyRows, 2);
  EXPECT_THAT(r.Rejects, ElementsAre(Reject{6, "vendor", "", "empty party/vendor"}));
  EXPECT_THAT(r.Invoices, ElementsAre(model::Invoice{"IMP000001", "A", "1", "2024-01-01", 100},
                                      model::Invoice{"P-9", "B", "2", "2024-01-02", 200},
                                      model::Invoice{"IMP000003", "C", "3", "2024-01-03", 300}));
  EXPECT_THAT(r.Payments, IsEmpty());
}

TEST(Convert, RecordShapePerKind) {
  Table t;
  t.Rows = {{"2024-03-31", "Desc", "Ref", "12.5", "x"}, {"2024-04-01", "", "", "7"}};
  const Mapping m{-1, 1, 2, 0, 3, 4};

  const Result bank = Convert(t, m, "bank", "dollars", "B");
  EXPECT_THAT(bank.BankLines, ElementsAre(model::BankLine{"B000001", "2024-03-31", 1250, "Ref", "Desc"},
                                          model::BankLine{"B000002", "2024-04-01", 700, "", ""}));
  const Result gl = Convert(t, m, "gl", "cents", "G");
  EXPECT_THAT(gl.GLLines, ElementsAre(model::GLLine{"G000001", "2024-03-31", 13, "Ref", "Desc"},
                                      model::GLLine{"G000002", "2024-04-01", 7, "", ""}));
  EXPECT_EQ(gl.Total(), 2);

  // Receipts need a customer but no reference.
  const Result rec = Convert(t, m, "receipts", "dollars", "R");
  EXPECT_THAT(rec.Receipts, ElementsAre(model::Receipt{"R000001", "Desc", "2024-03-31", 1250, "Ref"}));
  EXPECT_THAT(rec.Rejects, ElementsAre(Reject{3, "vendor", "", "empty party/vendor"}));

  const Result ar = Convert(t, m, "ar_invoices", "dollars", "A");
  EXPECT_THAT(ar.ARInvoices, ElementsAre(model::ARInvoice{"A000001", "Desc", "Ref", "2024-03-31", 1250}));
  EXPECT_THAT(ar.Rejects, ElementsAre(Reject{3, "vendor", "", "empty party/vendor"}));

  // A kind outside the six converts as payments; a column past the row's end reads empty.
  const Result other = Convert(t, m, "refunds", "dollars", "P");
  EXPECT_THAT(other.Payments,
              ElementsAre(model::Payment{"P000001", "Desc", "Ref", "2024-03-31", 1250, "x"}));
  EXPECT_EQ(other.Rejects.size(), 1u);
}

// Each descriptor is whole: the id first, distinct columns, every required role
// stored; a full row fills every field from its role, a row missing a required
// cell is rejected under that role, and other empty cells store "".
TEST(RecordKinds, EveryKindConvertsByItsDescriptor) {
  const std::vector<std::string> full = {"K-1", "Party", "Ref", "2024-03-31", "12.50", "ACH"};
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
      EXPECT_EQ(f.Cents != nullptr, f.From == Role::Amount) << f.Column;
      EXPECT_EQ(f.Text != nullptr, f.From != Role::Amount) << f.Column;
      stored |= 1u << unsigned(f.From);
    }
    EXPECT_EQ(k.Required.Bits & ~stored, 0u);

    for (size_t blank = 0; blank <= kRoleCount; ++blank) {
      Table t;
      t.Rows = {full};
      const Role role = Role(blank < kRoleCount ? blank : 0);
      if (blank < kRoleCount) t.Rows[0][blank] = "";
      SCOPED_TRACE(blank < kRoleCount ? std::string(RoleWord(role)) : "nothing");
      const Result r = Convert(t, kSixColumns, std::string(k.Name), "dollars", "X");
      if (blank < kRoleCount && k.Required.Has(role)) {
        ASSERT_EQ(r.Rejects.size(), 1u);
        EXPECT_EQ(r.Rejects[0].Field, RoleWord(role));
        EXPECT_EQ(r.Total(), 0);
        Mapping unmapped = kSixColumns;
        unmapped.Column(role) = -1;
        EXPECT_FALSE(unmapped.CompleteFor(std::string(k.Name)));
        continue;
      }
      EXPECT_THAT(r.Rejects, IsEmpty());
      ASSERT_EQ((r.*k.Rows).size(), 1u);
      EXPECT_EQ(r.Total(), 1);
      const auto& rec = (r.*k.Rows)[0];
      for (const auto& f : k.Fields) {
        const std::string& text = t.Rows[0][size_t(f.From)];
        if (f.Cents) EXPECT_EQ(rec.*f.Cents, 1250);
        else if (f.From == Role::ID && text.empty()) EXPECT_EQ(rec.*f.Text, "X000001");
        else EXPECT_EQ(rec.*f.Text, f.From == Role::Date ? "2024-03-31" : text) << f.Column;
      }
    }
    EXPECT_TRUE(kSixColumns.CompleteFor(std::string(k.Name)));
  });
  EXPECT_EQ(std::set<std::string_view>(Kinds().begin(), Kinds().end()), names);
}

TEST(Cell, TrimsAndBoundsChecks) {
  const std::vector<std::string> row = {" a ", "\u2003b\u00a0"};
  EXPECT_EQ(cell(row, 0), "a");
  EXPECT_EQ(cell(row, 1), "b");
  EXPECT_EQ(cell(row, 2), "");
  EXPECT_EQ(cell(row, -1), "");
}

}  // namespace
}  // namespace qv::imp
