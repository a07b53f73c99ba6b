/*
 * Tests saved profiles, the storing of import batches, their undo, and the deletion of a company.
 * Most tests go through the store's own calls and then compare what loads back, with raw SQL for
 * columns those calls do not return, such as the batch that holds a row. Raw SQL also shapes the
 * file into states the calls would not produce, such as one from an older program or one with a
 * trigger that fails. Batches are imported in a set order throughout, because which batch holds a
 * row, and what an undo brings back, depends on it.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <map>

#include "db/fixture_test.h"
#include "imp/kinds.h"

namespace qv::db::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The numbers are positions in the header row: for the headers Date and Amt, date is 0 and amount
// is 1. The tests give -1 for a field those headers do not offer.
imp::Mapping mapping(int id, int vendor, int inv, int date, int amount, int method) {
  return imp::Mapping{id, vendor, inv, date, amount, method};
}

// Vendor, date and method are fixed, so two payments differ only by id, the invoice number made
// from it, and cents.
model::Payment pay(const std::string& id, int64_t cents) {
  return {id, "Vendor", "INV-" + id, "2024-03-01", cents, "ACH"};
}

TEST_F(StoreTest, SavingAProfileAgainUpdatesHeadersAndMappingOnly) {
  const int64_t co = s().Companies().CompanyID("Acme");
  const Profile first{"qb", "payments", {"Date", "Amt"}, mapping(-1, -1, -1, 0, 1, -1)};
  s().Imports().SaveProfile(co, first);
  // A date far in the past makes a rewritten created_at visible; two saves within the same second
  // would otherwise look alike.
  query("UPDATE profiles SET created_at = '2001-01-01T00:00:00Z'");
  const std::string id = query("SELECT id FROM profiles");
  const Profile second{"qb", "payments", {"Day", "<Total>"}, mapping(-1, 2, 3, 0, 1, -1)};
  s().Imports().SaveProfile(co, second);
  EXPECT_EQ(count("profiles"), 1);
  // The same id shows that the row was updated in place rather than deleted and inserted again.
  EXPECT_EQ(query("SELECT id || ' ' || created_at FROM profiles"), id + " 2001-01-01T00:00:00Z");
  // Angle brackets are stored as JSON escapes, and the next check shows that they read back as
  // plain characters.
  EXPECT_EQ(query("SELECT headers_json FROM profiles"), R"(["Day","\u003cTotal\u003e"])");
  EXPECT_THAT(s().Imports().Profiles(co, "payments"), ElementsAre(second));
}

TEST_F(StoreTest, ProfilesByKindInNameOrder) {
  const int64_t co = s().Companies().CompanyID("Acme"), other = s().Companies().CompanyID("Other");
  const std::vector<std::string> h{"Date", "Amount"};
  const auto m = mapping(-1, -1, -1, 0, 1, -1);
  // Saved out of order on purpose. Names sort by byte, so the capital B comes before both small
  // letters.
  for (const char* name : {"b", "B", "a"}) s().Imports().SaveProfile(co, {name, "payments", h, m});
  // The name 0 would sort first, so a profile leaking in from another kind or company would show
  // at the head of the list.
  s().Imports().SaveProfile(co, {"0", "invoices", h, m});
  s().Imports().SaveProfile(other, {"0", "payments", h, m});
  std::vector<std::string> names;
  for (const auto& p : s().Imports().Profiles(co, "payments")) names.push_back(p.Name);
  EXPECT_THAT(names, ElementsAre("B", "a", "b"));
  EXPECT_THAT(s().Imports().Profiles(co, "bank"), IsEmpty());
}

TEST_F(StoreTest, MatchProfileNeedsTheExactHeaderRow) {
  const int64_t co = s().Companies().CompanyID("Acme");
  const std::vector<std::string> h{"Date", "Vendor", "Amount"};
  s().Imports().SaveProfile(co, {"zeta", "payments", h, mapping(-1, 1, -1, 0, 2, -1)});
  // Saved second but first by name, so it must be the one found; its mapping differs from zeta's
  // only in the last field.
  s().Imports().SaveProfile(co, {"alpha", "payments", h, mapping(-1, 1, -1, 0, 2, 0)});
  s().Imports().SaveProfile(co, {"inv", "invoices", {"X"}, mapping(-1, 1, -1, 0, 2, -1)});

  auto hit = s().Imports().MatchProfile(co, "payments", h);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->Name, "alpha");
  // In turn these differ by order, by case, by one header too many, by one too few, and by a byte
  // order mark. The mark stands in a literal of its own because the D and a of Date are hex digits
  // and would be read as part of the last escape.
  const std::vector<std::vector<std::string>> misses = {
      {"Vendor", "Date", "Amount"},
      {"date", "Vendor", "Amount"},
      {"Date", "Vendor", "Amount", "Memo"},
      {"Date", "Vendor"},
      {"\xEF\xBB\xBF"
       "Date",
       "Vendor", "Amount"},
  };
  for (const auto& m : misses) EXPECT_FALSE(s().Imports().MatchProfile(co, "payments", m)) << m[0];
  // These headers do exist, but in an invoices profile.
  EXPECT_FALSE(s().Imports().MatchProfile(co, "payments", {"X"}));
  EXPECT_FALSE(s().Imports().MatchProfile(s().Companies().CompanyID("Other"), "payments", h));
}

// Case, kind and company must each agree, so every miss below changes just one of the three.
TEST_F(StoreTest, FindProfileByExactName) {
  const int64_t co = s().Companies().CompanyID("Acme");
  const Profile qb{"qb", "payments", {"Date", "Amount"}, mapping(-1, -1, -1, 0, 1, -1)};
  s().Imports().SaveProfile(co, qb);
  EXPECT_EQ(s().Imports().FindProfile(co, "payments", "qb"), qb);
  EXPECT_FALSE(s().Imports().FindProfile(co, "payments", "QB"));
  EXPECT_FALSE(s().Imports().FindProfile(co, "invoices", "qb"));
  EXPECT_FALSE(s().Imports().FindProfile(s().Companies().CompanyID("Other"), "payments", "qb"));
}

TEST_F(StoreTest, ReimportReplacesRecordsByIdWithinTheCompany) {
  const int64_t co = s().Companies().CompanyID("Acme"), other = s().Companies().CompanyID("Other");
  imp::Result first;
  first.Payments = {pay("P1", 100), pay("P2", 200), pay("P3", 300)};
  // A reject is not stored as a record; it only raises the batch's rows_rejected to 1.
  first.Rejects = {{4, "amount", "x", "unparseable"}};
  ImportCounts counts;
  const int64_t i1 =
      s().Imports().RecordImport(co, "payments", "pay.csv", "qb", first, std::nullopt, &counts);
  EXPECT_EQ(counts, (ImportCounts{3, 0}));
  s().Imports().RecordImport(other, "payments", "pay.csv", "", first, std::nullopt, &counts);
  EXPECT_EQ(counts, (ImportCounts{3, 0}));  // another company's ids are not this one's

  imp::Result second;
  // P2 comes twice in one file, P3 is left out and P4 is new, so the batch covers a replacement, a
  // repeat, an untouched row and an added one.
  second.Payments = {pay("P1", 111), pay("P2", 222), pay("P2", 999), pay("P4", 4)};
  const int64_t i2 =
      s().Imports().RecordImport(co, "payments", "pay2.csv", "", second, std::nullopt, &counts);
  EXPECT_GT(i2, i1);
  // The second P2 takes the place of the first, as P1 and P2 take those of the earlier batch.
  EXPECT_EQ(counts, (ImportCounts{1, 3}));

  const auto c = s().Records().LoadCorpus(co);
  EXPECT_THAT(c.Payments,
              ElementsAre(pay("P1", 111), pay("P2", 999), pay("P3", 300), pay("P4", 4)));
  // The inner query sorts the rows before they are joined into one text. P3 still carries the
  // first batch's id, since the second file did not mention it.
  EXPECT_EQ(query("SELECT group_concat(id || ':' || import_id, ' ') FROM "
                  "(SELECT * FROM payments WHERE company_id = " +
                  std::to_string(co) + " ORDER BY id)"),
            "P1:" + std::to_string(i2) + " P2:" + std::to_string(i2) + " P3:" + std::to_string(i1) +
                " P4:" + std::to_string(i2));
  EXPECT_THAT(s().Records().LoadCorpus(other).Payments,
              ElementsAre(pay("P1", 100), pay("P2", 200), pay("P3", 300)));
  // The first batch keeps its count of 3 although two of its rows have moved to a later batch:
  // rows_ok tells what was imported, not what is still held.
  EXPECT_EQ(query("SELECT group_concat(filename || '/' || profile_name || '/' || rows_ok || '/' || "
                  "rows_rejected, ' ') FROM (SELECT * FROM imports ORDER BY id)"),
            "pay.csv/qb/3/1 pay.csv//3/1 pay2.csv//4/0");
  // The numbers are invoices, payments and imports.
  EXPECT_EQ(s().Records().Counts(co), (RecordCounts{0, 4, 2}));
  EXPECT_EQ(s().Records().Counts(other), (RecordCounts{0, 3, 1}));
}

// The second batch takes P2 from the first and adds P4, and the bank batch shares no table with
// either, so an undo of the first may touch only P1 and P3.
TEST_F(StoreTest, UndoRemovesWhatTheBatchStillHolds) {
  const int64_t co = s().Companies().CompanyID("Acme"), other = s().Companies().CompanyID("Other");
  imp::Result first;
  first.Payments = {pay("P1", 100), pay("P2", 200), pay("P3", 300)};
  first.Rejects = {{5, "amount", "x", "unparseable"}};
  const int64_t i1 = s().Imports().RecordImport(co, "payments", "jan.csv", "qb", first);
  s().Imports().RecordImport(other, "payments", "jan.csv", "", first);
  imp::Result second;
  second.Payments = {pay("P2", 222), pay("P4", 400)};
  const int64_t i2 = s().Imports().RecordImport(co, "payments", "feb.csv", "", second);
  imp::Result lines;
  lines.BankLines = {{"B1", "2024-03-01", 5, "", ""}};
  const int64_t i3 = s().Imports().RecordImport(co, "bank", "bank.csv", "", lines);

  // Written by raw SQL, so that the decision exists without a run behind it.
  query("INSERT INTO dispositions (company_id, group_key, status, at) VALUES (" +
        std::to_string(co) + ", 'payments-k', 'confirmed', 'now')");

  // Naming a company limits the undo to its own batches; a batch of another company gives the same
  // empty answer as an id that does not exist.
  EXPECT_EQ(s().Imports().UndoImport(i1, other), std::nullopt);  // another company's batch
  EXPECT_EQ(s().Imports().UndoImport(i3 + 100), std::nullopt);
  // The stamp has to be read before the undo, as the check is that it moves although no row is
  // added to imports.
  const int64_t stamp = s().Imports().ImportStamp(co);
  const auto undone = s().Imports().UndoImport(i1, co);
  EXPECT_NE(s().Imports().ImportStamp(co), stamp);  // records changed without a new batch
  ASSERT_TRUE(undone);
  EXPECT_EQ(undone->Removed, 2);  // P2 belongs to the later batch by now
  EXPECT_EQ(undone->Kind, "payments");
  EXPECT_FALSE(undone->Before);
  EXPECT_THAT(undone->At, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z"));
  // P2 stays at 222, because the later batch is not undone and its value is the one that stands.
  EXPECT_THAT(s().Records().LoadCorpus(co).Payments, ElementsAre(pay("P2", 222), pay("P4", 400)));
  EXPECT_EQ(s().Records().LoadCorpus(other).Payments.size(), 3u);
  EXPECT_EQ(s().Records().LoadBankLines(co).size(), 1u);
  EXPECT_EQ(s().Records().Counts(co), (RecordCounts{0, 2, 2}));

  // The batch stays listed, marked, and a second undo removes nothing.
  const auto listed = s().Imports().ImportBatches(co);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].ID, i1);
  // The listing still shows the 3 rows imported, even though nothing of the batch is left.
  EXPECT_EQ(listed[0].RowsOK, 3);
  EXPECT_EQ(listed[0].UndoneAt, undone->At);
  EXPECT_EQ(listed[1].UndoneAt, "");
  const auto again = s().Imports().UndoImport(i1);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->Before);
  EXPECT_EQ(again->Removed, 0);
  EXPECT_EQ(again->At, undone->At);
  // The decision trail is not the batch's to take back.
  EXPECT_EQ(query("SELECT COUNT(*) FROM dispositions"), "1");

  // Called without a company, the undo goes by the batch id alone.
  ASSERT_TRUE(s().Imports().UndoImport(i3));
  EXPECT_THAT(s().Records().LoadBankLines(co), IsEmpty());
  EXPECT_EQ(s().EveryCompany().LatestImports().at(co).ID,
            i2);  // the newest batch whose records stand
}

// Three batches of one company, undone in different orders: each undo puts
// back what its batch replaced, for the rows the batch still held.
TEST_F(StoreTest, UndoPutsBackWhatTheBatchReplaced) {
  // One undo and what must be true after it: how many rows went, how many came back, and the full
  // contents of the table.
  struct Step {
    int batch;  // 1 to 3
    int64_t removed, restored;
    const char* held;  // id:cents@batch, by id
  };
  // The hard case is undoing the middle batch first. Batch 3 took P2 from batch 2, so its kept row
  // is 222 of batch 2, which must not return once batch 2 is undone. Its undo has to give 200 of
  // batch 1 instead. With the oldest first, batch 1 holds nothing any more, so 0 rows go, but its
  // values must not come back later: undoing batch 2 last restores 0 and leaves the table empty.
  const struct {
    const char* name;
    std::vector<Step> steps;
  } orders[] = {
      {"newest first",
       {{3, 2, 1, "P1:111@2 P2:222@2 P3:333@2"}, {2, 3, 2, "P1:100@1 P2:200@1"}, {1, 2, 0, ""}}},
      {"middle, then newest",
       {{2, 2, 1, "P1:100@1 P2:2222@3 P4:4@3"}, {3, 2, 1, "P1:100@1 P2:200@1"}}},
      {"oldest first",
       {{1, 0, 0, "P1:111@2 P2:2222@3 P3:333@2 P4:4@3"},
        {3, 2, 1, "P1:111@2 P2:222@2 P3:333@2"},
        {2, 3, 0, ""}}},
      {"middle, oldest, newest",
       {{2, 2, 1, "P1:100@1 P2:2222@3 P4:4@3"}, {1, 1, 0, "P2:2222@3 P4:4@3"}, {3, 2, 0, ""}}},
  };
  imp::Result first, second, third;
  first.Payments = {pay("P1", 100), pay("P2", 200)};
  // The 999 is overwritten within its own batch, so it must never appear among the kept or
  // restored rows.
  second.Payments = {pay("P1", 111), pay("P2", 999), pay("P2", 222), pay("P3", 333)};
  third.Payments = {pay("P2", 2222), pay("P4", 4)};
  // Both ways of storing must leave the same rows and the same kept copies, so every order runs
  // once with each.
  for (const bool chunked : {false, true}) {
    for (const auto& order : orders) {
      SCOPED_TRACE(std::string(order.name) + (chunked ? ", in chunks" : ""));
      // Each order gets its own company, so the runs share a database file without seeing each
      // other's rows.
      const int64_t co =
          s().Companies().CompanyID(std::string(order.name) + (chunked ? "/chunks" : ""));
      std::vector<int64_t> ids;
      for (const imp::Result* r : {&first, &second, &third}) {
        if (!chunked) {
          ids.push_back(s().Imports().RecordImport(co, "payments", "pay.csv", "", *r));
          continue;
        }
        // One payment per chunk, so the two P2 records of the second batch arrive in different
        // chunks and the repeat must still be noticed.
        size_t at = 0;
        const auto next = [&]() -> std::optional<imp::Result> {
          if (at == r->Payments.size()) return std::nullopt;
          imp::Result one;
          one.Payments = {r->Payments[at++]};
          return one;
        };
        ids.push_back(s().Imports().RecordImportChunks(co, "payments", "pay.csv", "", next,
                                                       imp::Result{}, std::nullopt, nullptr));
      }
      const std::string scope = " WHERE company_id = " + std::to_string(co);
      // Only what was replaced is kept: P1 and P2 by the second batch, P2 by the third.
      EXPECT_EQ(query("SELECT COUNT(*) FROM payments_replaced" + scope), "3");
      // Batch ids are turned into their place in ids, counted from 1, so that the expected texts
      // hold for any actual ids.
      const auto held = [&] {
        std::string out;
        for (const auto& p : s().Records().LoadCorpus(co).Payments) {
          const std::string batch =
              query("SELECT import_id FROM payments" + scope + " AND id = '" + p.ID + "'");
          const auto n = std::find(ids.begin(), ids.end(), std::stoll(batch)) - ids.begin() + 1;
          out += (out.empty() ? "" : " ") + p.ID + ":" + std::to_string(p.AmountCents) + "@" +
                 std::to_string(n);
        }
        return out;
      };
      for (const Step& step : order.steps) {
        SCOPED_TRACE("undo of batch " + std::to_string(step.batch));
        const auto u = s().Imports().UndoImport(ids.at(step.batch - 1), co);
        ASSERT_TRUE(u);
        EXPECT_FALSE(u->Before);
        EXPECT_TRUE(u->KeptReplaced);
        EXPECT_EQ(u->Removed, step.removed);
        EXPECT_EQ(u->Restored, step.restored);
        EXPECT_EQ(held(), step.held);
        // The count must follow both removed and restored rows, so it is checked after each step
        // and not just at the end.
        EXPECT_EQ(s().Records().Counts(co).Payments,
                  int64_t(s().Records().LoadCorpus(co).Payments.size()));
      }
      // A second undo changes nothing, and no kept row outlives its use.
      const std::string before = held();
      // Takes the batch that was undone first, by now followed by other undos, whose results must
      // not be disturbed.
      const auto again = s().Imports().UndoImport(ids.at(order.steps[0].batch - 1), co);
      ASSERT_TRUE(again);
      EXPECT_TRUE(again->Before);
      EXPECT_EQ(again->Restored, 0);
      EXPECT_EQ(held(), before);
      // This holds for the orders of two steps as well: batch 1 is not undone there, but its rows
      // are back in payments and need no copy.
      EXPECT_EQ(query("SELECT COUNT(*) FROM payments_replaced" + scope), "0");
    }
  }
}

// The reported case: one file imported three times, the third undone. The
// second batch holds its rows again, so its row count is true again.
TEST_F(StoreTest, UndoOfAReimportLeavesTheEarlierImportsRecords) {
  const int64_t co = s().Companies().CompanyID("Acme");
  imp::Result r;
  // Adding 100 gives ids I101 to I134, all of one length, so sorting them as text keeps the order
  // in which they were made and the loaded list can be compared as a whole.
  for (int i = 1; i <= 34; ++i)
    r.Invoices.push_back({"I" + std::to_string(100 + i), "V", "N", "2024-01-02", i});
  const int64_t i1 = s().Imports().RecordImport(co, "invoices", "inv.csv", "", r);
  const int64_t i2 = s().Imports().RecordImport(co, "invoices", "inv.csv", "", r);
  const int64_t i3 = s().Imports().RecordImport(co, "invoices", "inv.csv", "", r);
  const auto u = s().Imports().UndoImport(i3);
  ASSERT_TRUE(u);
  // Each import replaced all 34 rows of the one before, so the third holds all of them and has a
  // kept copy for each.
  EXPECT_EQ(u->Removed, 34);
  EXPECT_EQ(u->Restored, 34);
  EXPECT_EQ(s().Records().LoadCorpus(co).Invoices, r.Invoices);
  // An undone batch no longer counts as an import, which gives 2 here, while the list below still
  // shows all 3.
  EXPECT_EQ(s().Records().Counts(co), (RecordCounts{34, 0, 2}));
  const auto batches = s().Imports().ImportBatches(co);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[1].RowsOK, 34);
  // The restored rows must belong to the second batch again, not to the third or the first, or a
  // later undo of the second would miss them.
  EXPECT_EQ(query("SELECT COUNT(*) FROM invoices WHERE import_id = " + std::to_string(i2)), "34");
  (void)i1;
}

// A batch stored before replaced rows were kept has nothing to put back: its
// undo removes what it holds, as it always did, and says so.
TEST_F(StoreTest, UndoOfABatchFromBeforeReplacedRowsWereKept) {
  const int64_t co = s().Companies().CompanyID("Acme");
  imp::Result r;
  r.Payments = {pay("P1", 100)};
  const int64_t i1 = s().Imports().RecordImport(co, "payments", "a.csv", "", r);
  r.Payments = {pay("P1", 111), pay("P2", 222)};
  const int64_t i2 = s().Imports().RecordImport(co, "payments", "b.csv", "", r);
  r.Payments = {pay("P2", 2222)};
  const int64_t i3 = s().Imports().RecordImport(co, "payments", "c.csv", "", r);
  // What an older program wrote: no kept rows for the first two batches.
  query("DELETE FROM payments_replaced WHERE replaced_by <> " + std::to_string(i3));
  // The mark must agree with the missing copies: 0 tells the undo that the batch never kept what
  // it replaced.
  query("UPDATE imports SET replaced_kept = 0 WHERE id <> " + std::to_string(i3));

  auto u = s().Imports().UndoImport(i2);
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->KeptReplaced);
  // Batch 2 brought two rows, but P2 has since gone to batch 3, so only P1 is removed. With no
  // copy to restore, P1 is gone altogether rather than back at 100.
  EXPECT_EQ(u->Removed, 1);
  EXPECT_EQ(u->Restored, 0);
  EXPECT_THAT(s().Records().LoadCorpus(co).Payments, ElementsAre(pay("P2", 2222)));
  // P2 came with the undone batch, so the third batch's undo leaves nothing of it.
  u = s().Imports().UndoImport(i3);
  ASSERT_TRUE(u);
  // The third batch did keep what it replaced, so the flag is true even though nothing comes back.
  EXPECT_TRUE(u->KeptReplaced);
  EXPECT_EQ(u->Restored, 0);
  EXPECT_THAT(s().Records().LoadCorpus(co).Payments, IsEmpty());
  (void)i1;
}

// Two companies are filled alike and one is deleted, so every table is checked both for what must
// go and for what must stay.
TEST_F(StoreTest, DeletingACompanyRemovesAllItOwns) {
  const int64_t co = s().Companies().CompanyID("Acme"), other = s().Companies().CompanyID("Other");
  for (const int64_t c : {co, other}) {
    imp::Result r;
    r.Payments = {pay("P1", 100), pay("P2", 100)};
    // The result holds payments and a ledger line, and the kind given to each import picks which
    // of them is stored.
    r.GLLines = {{"G1", "2024-03-01", 5, "", ""}};
    s().Imports().RecordImport(c, "payments", "pay.csv", "", r);
    s().Imports().RecordImport(c, "payments", "pay.csv", "", r);  // keeps the rows it replaced
    s().Imports().RecordImport(c, "gl", "gl.csv", "", r);
    s().Imports().SaveProfile(c, {"qb", "payments", {"Date"}, mapping(-1, -1, -1, 0, 1, -1)});
    // A decided finding, then a run where its group grew: trail rows, marks and links.
    s().Runs().SaveRun(c, model::Findings{"payments", {{"P1", "P2"}}, {}, 0}, {}, {}, {}, {});
    s().Review().DecideMany(c, {s().Runs().Findings(c, "", "", -1, 0).Rows.at(0).ID}, "confirmed",
                            "paid twice");
    s().Runs().SaveRun(c, model::Findings{"payments", {{"P1", "P2", "P3"}}, {}, 0}, {}, {}, {}, {});
    Suppression sup;
    sup.Kind = "pair";
    sup.RecordKind = "payments";
    sup.A = "P1";
    sup.B = "P2";
    s().Review().Suppress(c, sup);
  }
  // Counts the rows of one company table by table. The last two tables are counted through the
  // dispositions and findings they point to.
  const auto held = [&](int64_t c) {
    const std::string id = std::to_string(c);
    std::map<std::string, std::string> n;
    for (const char* t : {"profiles", "imports", "payments", "payments_replaced", "gl_lines",
                          "audit_runs", "findings", "dispositions", "suppressions"})
      n[t] = query(std::string("SELECT COUNT(*) FROM ") + t + " WHERE company_id = " + id);
    n["decision_marks"] = query(
        "SELECT COUNT(*) FROM decision_marks WHERE disposition_id IN "
        "(SELECT id FROM dispositions WHERE company_id = " +
        id + ")");
    n["finding_links"] = query(
        "SELECT COUNT(*) FROM finding_links WHERE finding_id IN "
        "(SELECT id FROM findings WHERE company_id = " +
        id + ")");
    return n;
  };
  const auto before = held(other);
  // Without this, a table the setup never filled would pass the checks for zero below and prove
  // nothing.
  for (const auto& [table, n] : before) EXPECT_NE(n, "0") << table;

  // Three imports leave three records, P1, P2 and G1, because the second payments import replaced
  // the rows of the first.
  EXPECT_EQ(s().Companies().DeleteCompany(co), (DeletedCompany{3, 3, 2, 1}));
  EXPECT_THAT(s().Companies().Names(), ElementsAre("Other"));
  for (const auto& [table, n] : held(co)) EXPECT_EQ(n, "0") << table;
  EXPECT_EQ(held(other), before);
  // Nothing is left pointing at rows that went.
  EXPECT_EQ(query("SELECT COUNT(*) FROM decision_marks"), before.at("decision_marks"));
  // These totals cover the whole table. The counts per company cannot see a row whose parent is
  // gone, since they look it up through that parent.
  EXPECT_EQ(query("SELECT COUNT(*) FROM finding_links"), before.at("finding_links"));
  // Deleting a company that no longer exists gives an empty answer, not an error.
  EXPECT_EQ(s().Companies().DeleteCompany(co), std::nullopt);
}

// A file in which every row was rejected must still leave a trace, with 0 rows stored and 2
// rejected.
TEST_F(StoreTest, ImportWithoutRecordsStillRecordsTheBatch) {
  const int64_t co = s().Companies().CompanyID("Acme");
  imp::Result r;
  r.Rejects = {{2, "date", "", "empty date"}, {3, "date", "", "empty date"}};
  EXPECT_GT(s().Imports().RecordImport(co, "invoices", "empty.csv", "", r), 0);
  EXPECT_EQ(query("SELECT rows_ok || '/' || rows_rejected || '/' || kind FROM imports"),
            "0/2/invoices");
  EXPECT_EQ(s().Records().Counts(co), (RecordCounts{0, 0, 1}));
}

TEST_F(StoreTest, FailedImportLeavesNothing) {
  const int64_t co = s().Companies().CompanyID("Acme");
  // The trigger fails on the fifth of six payments, when the batch row and four payments are
  // already written, so the zero counts below show that the whole transaction was taken back.
  query(
      "CREATE TRIGGER boom BEFORE INSERT ON payments WHEN NEW.id = 'P5' "
      "BEGIN SELECT RAISE(ABORT, 'boom'); END");
  imp::Result r;
  for (int i = 1; i <= 6; ++i) r.Payments.push_back(pay("P" + std::to_string(i), i));
  try {
    s().Imports().RecordImport(co, "payments", "p.csv", "", r);
    FAIL() << "import succeeded";
  } catch (const util::Error& e) {
    // The text raised by the trigger reaches the caller unchanged.
    EXPECT_STREQ(e.what(), "boom");
  }
  EXPECT_EQ(count("imports"), 0);
  EXPECT_EQ(count("payments"), 0);
  // The connection went back to the pool usable.
  r.Payments.resize(4);
  // Without P5 the trigger stays quiet, so the same import now goes through while the trigger is
  // still in place.
  EXPECT_GT(s().Imports().RecordImport(co, "payments", "p.csv", "", r), 0);
  EXPECT_EQ(count("payments"), 4);
}

TEST_F(StoreTest, EveryKindRoundTrips) {
  const int64_t co = s().Companies().CompanyID("Acme");
  imp::Result r;
  r.Invoices = {{"I1", "V", "N1", "2024-01-02", 500}};
  r.BankLines = {{"B1", "2024-01-03", -500, "ref", "desc"}};
  r.GLLines = {{"G1", "2024-01-04", -700, "gref", "gdesc"}};
  r.Receipts = {{"R1", "Cust", "2024-01-05", 900, "rref"}};
  r.ARInvoices = {{"A1", "Cust", "AR-1", "2024-01-06", 1100}};
  r.Payments = {pay("X1", 42)};
  // No import names payments, yet the payment is checked below: it is the kind "other" that stores
  // it, as an unknown kind is handled as payments.
  for (const char* kind : {"invoices", "bank", "gl", "receipts", "ar_invoices", "other"})
    s().Imports().RecordImport(co, kind, "f.csv", "", r);
  EXPECT_THAT(s().Records().LoadCorpus(co).Invoices, ElementsAre(r.Invoices[0]));
  EXPECT_THAT(s().Records().LoadCorpus(co).Payments, ElementsAre(r.Payments[0]));
  EXPECT_THAT(s().Records().LoadBankLines(co), ElementsAre(r.BankLines[0]));
  EXPECT_THAT(s().Records().LoadGLLines(co), ElementsAre(r.GLLines[0]));
  EXPECT_THAT(s().Records().LoadReceipts(co), ElementsAre(r.Receipts[0]));
  EXPECT_THAT(s().Records().LoadARInvoices(co), ElementsAre(r.ARInvoices[0]));
  // The batch counts every record of the result, whichever list was stored.
  EXPECT_EQ(query("SELECT MIN(rows_ok) || '/' || MAX(rows_ok) FROM imports"), "6/6");
  EXPECT_EQ(s().Records().Counts(co), (RecordCounts{1, 1, 6}));
}

// What a kind converts to is what it loads back, for every kind.
TEST_F(StoreTest, EveryKindConvertsStoresAndLoadsAlike) {
  const int64_t co = s().Companies().CompanyID("Acme");
  imp::Table t;
  // The rows mix what a file may hold: an amount in brackets, spaces around a name, a missing id
  // and two ways to write a date. K-0 comes after K-1, so that a load by id differs from the order
  // of the file.
  t.setRows({{"K-1", "Party", "Ref", "03/04/2024", "(12.50)", "Wire"},
             {"", " Other ", "Ref 2", "2024-05-01", "7", ""},
             {"K-0", "Third", "", "2024-06-01", "1", ""}});
  imp::ForEachKind([&](const auto& k) {
    SCOPED_TRACE(std::string(k.Name));
    const std::string kind(k.Name);
    const imp::Result r = imp::Convert(t, {0, 1, 2, 3, 4, 5}, kind, "dollars", "X");
    // With fewer than two records the comparison of order below would have no meaning.
    ASSERT_GE((r.*k.Rows).size(), 2u);
    s().Imports().RecordImport(co, kind, "f.csv", "", r);
    const imp::Result back = s().Records().LoadRecords(co, kind);
    EXPECT_EQ(back.Total(), r.Total());
    std::vector<typename std::decay_t<decltype(k)>::Record> want = r.*k.Rows;
    // Kinds that do not load by id need no sorting here, because the dates in the table already
    // rise from row to row.
    if (k.Order == imp::LoadOrder::ByID) {
      std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.ID < b.ID; });
    }
    EXPECT_EQ(back.*k.Rows, want);
  });
}

TEST_F(StoreTest, LoadOrdersAndCompanyIsolation) {
  const int64_t co = s().Companies().CompanyID("Acme"), other = s().Companies().CompanyID("Other");
  imp::Result r;
  // Two lines share a date, so the id decides between them, and it is compared as text: b10 comes
  // before b2. z1 has the last id but the earliest date and must come first.
  r.BankLines = {{"b2", "2024-01-02", 1, "", ""},
                 {"b10", "2024-01-02", 2, "", ""},
                 {"a9", "2024-01-03", 3, "", ""},
                 {"z1", "2024-01-01", 4, "", ""}};
  // Text order puts 10 before 9, while the ids filled up with zeros keep the order of their
  // numbers.
  r.Payments = {pay("9", 1), pay("IMP000010", 2), pay("10", 3), pay("IMP000009", 4)};
  s().Imports().RecordImport(co, "bank", "b.csv", "", r);
  s().Imports().RecordImport(co, "payments", "p.csv", "", r);
  imp::Result theirs;
  // The same id in another company must neither replace Acme's line nor turn up in its list.
  theirs.BankLines = {{"b2", "2023-01-01", 99, "", ""}};
  s().Imports().RecordImport(other, "bank", "b.csv", "", theirs);

  std::vector<std::string> ids;
  for (const auto& l : s().Records().LoadBankLines(co)) ids.push_back(l.ID);
  EXPECT_THAT(ids, ElementsAre("z1", "b10", "b2", "a9"));
  ids.clear();
  for (const auto& p : s().Records().LoadCorpus(co).Payments) ids.push_back(p.ID);
  EXPECT_THAT(ids, ElementsAre("10", "9", "IMP000009", "IMP000010"));
  EXPECT_THAT(s().Records().LoadBankLines(other), ElementsAre(theirs.BankLines[0]));

  // A company without records loads as empty lists and zero counts, not as an error.
  const int64_t empty = s().Companies().CompanyID("Empty");
  const auto c = s().Records().LoadCorpus(empty);
  EXPECT_THAT(c.Invoices, IsEmpty());
  EXPECT_THAT(c.Payments, IsEmpty());
  EXPECT_THAT(s().Records().LoadReceipts(empty), IsEmpty());
  EXPECT_EQ(s().Records().Counts(empty), (RecordCounts{0, 0, 0}));
}

// Wraps the vendors in a result, so that the tests below can write a whole master inside the
// import call.
imp::Result vendors(std::vector<model::Vendor> v) {
  imp::Result r;
  r.Vendors = std::move(v);
  return r;
}

TEST_F(StoreTest, VendorReimportsReplaceByIdAndKeepChangedBankDetails) {
  const int64_t co = s().Companies().CompanyID("Acme");
  s().Imports().RecordImport(
      co, "vendors", "v1.csv", "",
      vendors({{"V1", "Acme", "DE89 3704 0044 0532 0130 00", "", "", "", "", ""},
               {"V2", "Bolt", "12-345", "001", "", "", "", ""}}));
  // Same account written differently: no change. New routing code and new account: changes.
  s().Imports().RecordImport(
      co, "vendors", "v2.csv", "",
      vendors({{"V1", "Acme Ltd", "de89370400440532013000", "", "", "", "", ""},
               {"V2", "Bolt", "12-345", "002", "", "", "", "2024-05-01"},
               {"V3", "Cord", "999", "", "", "", "", ""}}));
  s().Imports().RecordImport(
      co, "vendors", "v3.csv", "",
      vendors({{"V1", "Acme Ltd", "GB82 WEST 1234 5698 7654 32", "", "", "", "", ""}}));
  const auto master = s().Records().LoadVendors(co);
  ASSERT_EQ(master.size(), 3u);
  // The last two numbers are 3 imports and 3 vendors: V1 to V3 are counted once each, however
  // often they were imported.
  EXPECT_EQ(s().Records().Counts(co), (RecordCounts{0, 0, 3, 3}));
  EXPECT_EQ(master[0].Name, "Acme Ltd");
  const auto changes = s().Records().LoadBankChanges(co);
  ASSERT_EQ(changes.size(), 2u);
  // Only the routing code differs, and the account is recorded on both sides all the same. The
  // date is the one given in the file.
  EXPECT_EQ(changes[0], (model::BankChange{"V2", "12-345", "001", "12-345", "002", "2024-05-01"}));
  EXPECT_EQ(changes[1].VendorID, "V1");
  // This is the spelling of the second file. It replaced the first one in the master even though
  // it did not count as a change.
  EXPECT_EQ(changes[1].OldAccount, "de89370400440532013000");
  EXPECT_EQ(changes[1].NewAccount, "GB82 WEST 1234 5698 7654 32");
  EXPECT_EQ(changes[1].ChangedAt, now().substr(0, 10));  // no date given: the import's day
  // Batch ids start at 1 in a fresh file, so 2 is v2.csv, the first batch that changed any
  // details.
  EXPECT_EQ(query("SELECT import_id FROM vendor_bank_changes ORDER BY id LIMIT 1"), "2");
  EXPECT_THAT(s().Records().LoadBankChanges(s().Companies().CompanyID("Other")), IsEmpty());
}

// A file written before replaced rows were kept gains their tables, and its
// batches count as keeping nothing; batches stored after do keep.
TEST_F(StoreTest, AnOlderFileGainsTheTablesOfReplacedRows) {
  const int64_t co = s().Companies().CompanyID("Acme");
  imp::Result r;
  r.Payments = {pay("P1", 100)};
  const int64_t old = s().Imports().RecordImport(co, "payments", "a.csv", "", r);
  s().Close();
  // The store is closed first, then the table and the column are taken away, which leaves the file
  // as an older program would have written it, with one batch inside.
  query("DROP TABLE payments_replaced");
  query("ALTER TABLE imports DROP COLUMN replaced_kept");
  store_.emplace(Store::Open(path_));
  r.Payments = {pay("P1", 111)};
  const int64_t fresh = s().Imports().RecordImport(co, "payments", "b.csv", "", r);
  // The batch from before gets 0 when the column is added on opening, and the new one is stored
  // with 1.
  EXPECT_EQ(query("SELECT group_concat(replaced_kept, ' ') FROM (SELECT replaced_kept FROM imports "
                  "ORDER BY id)"),
            "0 1");
  ASSERT_TRUE(s().Imports().UndoImport(fresh));
  // The new batch kept the row it replaced, although that row came from a batch that kept nothing
  // itself.
  EXPECT_THAT(s().Records().LoadCorpus(co).Payments, ElementsAre(pay("P1", 100)));
  const auto u = s().Imports().UndoImport(old);
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->KeptReplaced);
  EXPECT_THAT(s().Records().LoadCorpus(co).Payments, IsEmpty());
}

// Undoing a vendor master batch takes its bank changes out of the history:
// what it replaced comes back, and a later batch's change is then counted
// from what stood before the undone one.
TEST_F(StoreTest, UndoKeepsTheBankHistoryTrue) {
  const int64_t co = s().Companies().CompanyID("Acme");
  // The routing is the same for all vendors, so only the account decides whether something counts
  // as a change.
  const auto v = [](const char* id, const char* account, const char* changed = "") {
    return model::Vendor{id, std::string("Name ") + id, account, "R", "", "", "", changed};
  };
  const int64_t i1 = s().Imports().RecordImport(
      co, "vendors", "v1.csv", "",
      vendors({v("V1", "A1"), v("V2", "X1"), v("V3", "C1"), v("V4", "E1")}));
  const int64_t i2 =
      s().Imports().RecordImport(co, "vendors", "v2.csv", "",
                                 vendors({v("V1", "B1", "2024-05-01"), v("V2", "X1"), v("V3", "D1"),
                                          v("V4", "F1"), v("V5", "G1")}));
  // Against the second batch, V1 keeps its account with a later date, V2 and V5 change, V4 returns
  // to its first account and V3 is left out.
  const int64_t i3 = s().Imports().RecordImport(
      co, "vendors", "v3.csv", "",
      vendors({v("V1", "B1", "2024-06-01"), v("V2", "Y1"), v("V4", "E1"), v("V5", "H1")}));
  const std::string today = now().substr(0, 10);
  const auto change = [](const char* id, const char* from, const char* to, const std::string& at) {
    return model::BankChange{id, from, "R", to, "R", at};
  };
  // Three come from each batch: V1, V3 and V4 from the second, V2, V4 and V5 from the third. V5
  // was new in the second, so it had no change there.
  ASSERT_EQ(s().Records().LoadBankChanges(co).size(), 6u);

  ASSERT_TRUE(s().Imports().UndoImport(i2));
  // V1: the change to B1 is now the third batch's, dated by it; V2's stands;
  // V3 is C1 again; V4 is back where it began; V5 came with the undone batch.
  EXPECT_THAT(s().Records().LoadBankChanges(co),
              ElementsAre(change("V1", "A1", "B1", "2024-06-01"), change("V2", "X1", "Y1", today)));
  // The change of V1 must have moved to the third batch, or the undo of that batch below would
  // leave it behind.
  EXPECT_EQ(query("SELECT group_concat(import_id, ' ') FROM (SELECT import_id FROM "
                  "vendor_bank_changes ORDER BY id)"),
            std::to_string(i3) + " " + std::to_string(i3));
  std::vector<std::string> master;
  for (const auto& m : s().Records().LoadVendors(co)) master.push_back(m.ID + ":" + m.BankAccount);
  // Only V3 still belonged to the second batch, so it alone goes back to its old account; the
  // others show what the third batch wrote.
  EXPECT_THAT(master, ElementsAre("V1:B1", "V2:Y1", "V3:C1", "V4:E1", "V5:H1"));

  ASSERT_TRUE(s().Imports().UndoImport(i3));
  EXPECT_THAT(s().Records().LoadBankChanges(co), IsEmpty());
  // With both later batches gone, the master equals the first file again. V5 has no row from
  // before to return to and disappears.
  EXPECT_EQ(
      s().Records().LoadVendors(co),
      (std::vector<model::Vendor>{v("V1", "A1"), v("V2", "X1"), v("V3", "C1"), v("V4", "E1")}));
  ASSERT_TRUE(s().Imports().UndoImport(i1));
  EXPECT_THAT(s().Records().LoadVendors(co), IsEmpty());
}

TEST_F(StoreTest, AFileWithoutTheVendorTablesGainsThem) {
  const int64_t co = s().Companies().CompanyID("Acme");
  s().Imports().RecordImport(co, "payments", "p.csv", "", [] {
    imp::Result r;
    r.Payments = {pay("P1", 100)};
    return r;
  }());
  // Dropped through the separate connection of query, so that the next opening finds a file
  // without these tables.
  query("DROP TABLE vendors");
  query("DROP TABLE vendor_bank_changes");
  s().Close();
  store_.emplace(Store::Open(path_));
  // Adding the tables must leave the records already in the file as they were.
  EXPECT_EQ(s().Records().LoadCorpus(co).Payments.size(), 1u);
  EXPECT_THAT(s().Records().LoadVendors(co), IsEmpty());
  s().Imports().RecordImport(co, "vendors", "v.csv", "",
                             vendors({{"V1", "Acme", "", "", "", "", "", ""}}));
  EXPECT_EQ(count("vendors"), 1);
  // V1 is new to the master, so there are no old details to compare and the history stays empty.
  EXPECT_EQ(count("vendor_bank_changes"), 0);
}

}  // namespace
}  // namespace qv::db::testing
