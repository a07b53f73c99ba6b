// Import batches undone, and companies removed with all they hold.
#include <map>
#include <utility>

#include "db/db.h"
#include "db/replaced.h"
#include "db/sqlite.h"
#include "imp/kinds.h"
#include "norm/norm.h"

namespace qv::db {

using detail::Conn;
using detail::Stmt;
using detail::Tx;

namespace {

// Runs a prepared statement again with these arguments.
template <class... A>
void rerun(Stmt& s, const A&... a) {
  s.reset();
  s.bindAll(a...);
  s.run();
}

// Runs one statement bound to id; returns the rows it changed.
int64_t runFor(Conn& c, const std::string& sql, int64_t id) {
  Stmt s(c, sql);
  s.bindAll(id);
  s.run();
  return c.changes();
}

// The company's batches after the given one, as an IN list's subquery taking
// the company and the batch.
constexpr const char* kLaterBatches = "(SELECT id FROM imports WHERE company_id = ? AND id > ?)";

// Bank details as compared: letters and digits, any case.
struct Bank {
  std::string Account, Routing;
  bool empty() const { return Account.empty() && Routing.empty(); }
  bool same(const Bank& o) const {
    return norm::NormCode(Account) == norm::NormCode(o.Account) &&
           norm::NormCode(Routing) == norm::NormCode(o.Routing);
  }
};

// Before the vendor batch `undone` goes: each of its vendors a later batch
// replaced now counts as replacing what the undone batch had replaced, so
// that later batch's change is measured from there (or is no change, or the
// vendor is new to it). The undone batch's own changes go with it.
void rebaseBankHistory(Conn& c, int64_t company, int64_t undone, bool kept) {
  // Change rows of the undone and later batches, by batch and vendor.
  std::map<std::pair<int64_t, std::string>, std::vector<int64_t>> rows;
  {
    Stmt q(c,
           "SELECT id, import_id, vendor_id FROM vendor_bank_changes WHERE company_id = ? AND "
           "import_id >= ?");
    q.bindAll(company, undone);
    while (q.step()) rows[{q.i64(1), q.text(2)}].push_back(q.i64(0));
  }
  Stmt taken(
      c,
      "SELECT l.replaced_by, l.id, o.id IS NOT NULL, o.bank_account, o.routing, i.imported_at "
      "FROM vendors_replaced l JOIN imports i ON i.id = l.replaced_by "
      "LEFT JOIN vendors_replaced o ON o.replaced_by = ? AND o.id = l.id "
      "WHERE l.replaced_by IN " +
          std::string(kLaterBatches) + " AND l.import_id = ?");
  // The later batch's own record of the vendor: still stored, or kept by a batch after it.
  Stmt theirs(
      c,
      "SELECT bank_account, routing, changed_at FROM vendors WHERE company_id = ? AND id = ? "
      "AND import_id = ? UNION ALL SELECT bank_account, routing, changed_at FROM vendors_replaced "
      "WHERE replaced_by IN " +
          std::string(kLaterBatches) + " AND id = ? AND import_id = ?");
  Stmt rebase(c, "UPDATE vendor_bank_changes SET old_account = ?, old_routing = ? WHERE id = ?");
  Stmt drop(c, "DELETE FROM vendor_bank_changes WHERE id = ?");
  Stmt move(c,
            "UPDATE vendor_bank_changes SET import_id = ?, new_account = ?, new_routing = ?, "
            "changed_at = ? "
            "WHERE id = ?");
  Stmt add(c,
           "INSERT INTO vendor_bank_changes (company_id, import_id, vendor_id, old_account, "
           "old_routing, "
           "new_account, new_routing, changed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  taken.bindAll(undone, company, undone, undone);
  while (taken.step()) {
    const int64_t later = taken.i64(0);
    const std::string vendor = taken.text(1);
    // A batch from before replaced rows were kept: what stood before it is not
    // known, so the later change stays as it was recorded.
    if (!taken.i64(2) && !kept) continue;
    const Bank before{taken.text(3), taken.text(4)};
    theirs.reset();
    theirs.bindAll(company, vendor, later, company, later, vendor, later);
    if (!theirs.step()) continue;
    const Bank now{theirs.text(0), theirs.text(1)};
    const std::string changedAt =
        theirs.text(2).empty() ? taken.text(5).substr(0, 10) : theirs.text(2);
    const bool changed = taken.i64(2) && !before.empty() && !before.same(now);
    const auto own = rows.find({later, vendor});
    if (own != rows.end()) {
      for (const int64_t id : own->second) {
        if (changed)
          rerun(rebase, before.Account, before.Routing, id);
        else
          rerun(drop, id);
      }
      continue;
    }
    if (!changed) continue;
    // The undone batch's row for the change keeps its place in the history,
    // which orders a vendor's changes.
    auto& mine = rows[{undone, vendor}];
    if (!mine.empty()) {
      rerun(move, later, now.Account, now.Routing, changedAt, mine.back());
      mine.pop_back();
    } else {
      rerun(add, company, later, vendor, before.Account, before.Routing, now.Account, now.Routing,
            changedAt);
    }
  }
  taken.reset();
  for (const auto& [key, ids] : rows) {
    if (key.first != undone) continue;
    for (const int64_t id : ids) rerun(drop, id);
  }
}

}  // namespace

std::optional<UndoneImport> Imports::UndoImport(int64_t importID, std::optional<int64_t> company) {
  Conn c(sql_);
  Tx tx(c);
  Stmt find(
      c, "SELECT company_id, kind, filename, undone_at, replaced_kept FROM imports WHERE id = ?");
  find.bindAll(importID);
  if (!find.step() || (company && find.i64(0) != *company)) return std::nullopt;
  UndoneImport u{importID, find.i64(0), find.text(1), find.text(2), 0, find.text(3), false};
  u.KeptReplaced = find.i64(4) != 0;
  find.reset();
  // Undone before: its records are gone already, and the first time stands.
  if (!u.At.empty()) {
    u.Before = true;
    return u;
  }
  imp::WithKind(u.Kind, [&](const auto& k) {
    const std::string table(k.Table), kept = detail::replacedTable(k.Table);
    if (k.Name == imp::kVendors.Name) rebaseBankHistory(c, u.Company, importID, u.KeptReplaced);
    // Rows later batches replaced from this one: their undo now puts back what
    // this batch had replaced, or removes the row when this batch brought it.
    std::string set;
    for (size_t f = 1; f < k.Fields.size(); ++f) {
      set += ", ";
      set += k.Fields[f].Column;
      set += std::string(" = o.") + k.Fields[f].Column;
    }
    Stmt splice(c, "UPDATE " + kept + " AS l SET import_id = o.import_id" + set + " FROM " + kept +
                       " AS o WHERE o.replaced_by = ? AND o.id = l.id AND l.replaced_by IN " +
                       kLaterBatches + " AND l.import_id = ?");
    splice.bindAll(importID, u.Company, importID, importID);
    splice.run();
    Stmt unkept(
        c, "DELETE FROM " + kept + " WHERE replaced_by IN " + kLaterBatches + " AND import_id = ?");
    unkept.bindAll(u.Company, importID, importID);
    unkept.run();
    // What this batch replaced comes back where the batch still holds the row.
    Stmt restore(c, "INSERT OR REPLACE INTO " + table + " (" + detail::storedColumns(k) +
                        ") SELECT " + detail::storedColumns(k) + " FROM " + kept +
                        " WHERE replaced_by = ? AND id IN " + "(SELECT id FROM " + table +
                        " WHERE company_id = ? AND import_id = ?)");
    restore.bindAll(importID, u.Company, importID);
    restore.run();
    u.Restored = c.changes();
    Stmt del(c, "DELETE FROM " + table + " WHERE company_id = ? AND import_id = ?");
    del.bindAll(u.Company, importID);
    del.run();
    u.Removed = u.Restored + c.changes();
    Stmt used(c, "DELETE FROM " + kept + " WHERE replaced_by = ?");
    used.bindAll(importID);
    used.run();
  });
  u.At = now();
  Stmt mark(c, "UPDATE imports SET undone_at = ? WHERE id = ?");
  mark.bindAll(u.At, importID);
  mark.run();
  tx.commit();
  return u;
}

std::optional<DeletedCompany> Companies::DeleteCompany(int64_t company) {
  Conn c(sql_);
  Tx tx(c);
  DeletedCompany d;
  // Rows that hang off the company's findings and decisions rather than the company.
  runFor(c,
         "DELETE FROM decision_marks WHERE disposition_id IN (SELECT id FROM dispositions WHERE "
         "company_id = ?)",
         company);
  runFor(c,
         "DELETE FROM finding_links WHERE finding_id IN (SELECT id FROM findings WHERE company_id "
         "= ?)",
         company);
  imp::ForEachKind([&](const auto& k) {
    d.Records +=
        runFor(c, "DELETE FROM " + std::string(k.Table) + " WHERE company_id = ?", company);
  });
  d.Imports = runFor(c, "DELETE FROM imports WHERE company_id = ?", company);
  d.Decisions = runFor(c, "DELETE FROM dispositions WHERE company_id = ?", company);
  runFor(c, "DELETE FROM findings WHERE company_id = ?", company);
  d.Runs = runFor(c, "DELETE FROM audit_runs WHERE company_id = ?", company);
  // Every other table that keeps rows per company, whichever packages added them.
  std::vector<std::string> tables;
  Stmt list(c,
            "SELECT m.name FROM sqlite_master m WHERE m.type = 'table' AND m.name <> 'companies' "
            "AND EXISTS (SELECT 1 FROM pragma_table_info(m.name) WHERE name = 'company_id')");
  while (list.step()) tables.push_back(list.text(0));
  list.reset();
  for (const auto& t : tables) {
    std::string quoted = "\"";
    for (const char ch : t) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    runFor(c, "DELETE FROM " + quoted + "\" WHERE company_id = ?", company);
  }
  if (runFor(c, "DELETE FROM companies WHERE id = ?", company) == 0) return std::nullopt;
  tx.commit();
  return d;
}

}  // namespace qv::db
