// Import batches undone, and companies removed with all they hold.
#include "db/db.h"
#include "db/sqlite.h"
#include "imp/kinds.h"

namespace qv::db {

using detail::Conn;
using detail::Stmt;
using detail::Tx;

namespace {

// Runs one statement bound to id; returns the rows it changed.
int64_t runFor(Conn& c, const std::string& sql, int64_t id) {
  Stmt s(c, sql);
  s.bindAll(id);
  s.run();
  return c.changes();
}

}  // namespace

std::optional<UndoneImport> Store::UndoImport(int64_t importID, std::optional<int64_t> company) {
  Conn c(sql.get());
  Tx tx(c);
  Stmt find(c, "SELECT company_id, kind, filename, undone_at FROM imports WHERE id = ?");
  find.bindAll(importID);
  if (!find.step() || (company && find.i64(0) != *company)) return std::nullopt;
  UndoneImport u{importID, find.i64(0), find.text(1), find.text(2), 0, find.text(3), false};
  find.reset();
  // Undone before: its records are gone already, and the first time stands.
  if (!u.At.empty()) {
    u.Before = true;
    return u;
  }
  imp::WithKind(u.Kind, [&](const auto& k) {
    Stmt del(c, "DELETE FROM " + std::string(k.Table) + " WHERE company_id = ? AND import_id = ?");
    del.bindAll(u.Company, importID);
    del.run();
    u.Removed = c.changes();
  });
  u.At = now();
  Stmt mark(c, "UPDATE imports SET undone_at = ? WHERE id = ?");
  mark.bindAll(u.At, importID);
  mark.run();
  tx.commit();
  return u;
}

std::optional<DeletedCompany> Store::DeleteCompany(int64_t company) {
  Conn c(sql.get());
  Tx tx(c);
  DeletedCompany d;
  // Rows that hang off the company's findings and decisions rather than the company.
  runFor(c, "DELETE FROM decision_marks WHERE disposition_id IN (SELECT id FROM dispositions WHERE company_id = ?)",
         company);
  runFor(c, "DELETE FROM finding_links WHERE finding_id IN (SELECT id FROM findings WHERE company_id = ?)", company);
  imp::ForEachKind([&](const auto& k) {
    d.Records += runFor(c, "DELETE FROM " + std::string(k.Table) + " WHERE company_id = ?", company);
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
