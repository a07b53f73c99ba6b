/*
 * Turns rows of the SQLite database back into the program's record, batch and count structs. For
 * most records the imp::RecordKind description supplies the table, columns and load order:
 * selectKind builds the SQL from it and readRecord copies the columns back by position, so both
 * must be given the same n and column offset. Public methods open a Conn from sql_ for the call
 * and return plain values. Where the kind arrives as a string, imp::WithKind hands its description
 * to a generic lambda, which fills that kind's list in an imp::Result.
 */
#include "db/db.h"
#include "db/sqlite.h"
#include "imp/kinds.h"

namespace qv::db {

using detail::Conn;
using detail::Stmt;

namespace {

// "SELECT <lead><the kind's first n columns> FROM <its table>"; lead names
// columns selected before the kind's own.
template <class R, size_t N>
std::string selectKind(const imp::RecordKind<R, N>& kind, size_t n = N,
                       std::string_view lead = {}) {
  std::string sql = "SELECT ";
  // The lead goes in as it stands, so it must end with its own comma: "company_id, " gives "SELECT
  // company_id, id, ...".
  sql += lead;
  for (size_t f = 0; f < n; ++f) {
    if (f) sql += ", ";
    sql += kind.Fields[f].Column;
  }
  sql += " FROM ";
  sql += kind.Table;
  return sql;
}

// The record of the row q stands on, selected with selectKind (n columns,
// the kind's first at column `from`).
template <class R, size_t N>
R readRecord(const Stmt& q, const imp::RecordKind<R, N>& kind, size_t n = N, int from = 0) {
  R r;
  // Fields from n on were not selected, so their members stay as R's construction leaves them.
  for (size_t f = 0; f < n; ++f) {
    const imp::Field<R>& field = kind.Fields[f];
    // A set Cents member pointer marks an integer column; a field without one must have Text set,
    // because it is used unchecked.
    if (field.Cents)
      r.*field.Cents = q.i64(from + int(f));
    else
      r.*field.Text = q.text(from + int(f));
  }
  return r;
}

// The ORDER BY keys of the kind's load order.
template <class R, size_t N>
const char* orderOf(const imp::RecordKind<R, N>& kind) {
  // The id breaks ties between records of one date, so repeated loads give the same order. A kind
  // that is not ByID needs a date column.
  return kind.Order == imp::LoadOrder::ByID ? "id" : "date, id";
}

// Appends the company's records of kind to out, in the kind's load order,
// filling the first n fields. With asOf, only the records of batches imported
// at or before that stamp.
template <class R, size_t N>
void loadKind(Conn& c, const imp::RecordKind<R, N>& kind, int64_t company, std::vector<R>& out,
              const std::string* asOf = nullptr, size_t n = N) {
  // The count and the select share this clause and the bind below, so a condition added here needs
  // its value bound there.
  std::string where = " WHERE company_id = ?";
  if (asOf)
    where += " AND import_id IN (SELECT id FROM imports WHERE company_id = ? AND imported_at <= ?)";
  auto bind = [&](Stmt& q) {
    q.bind(1, company);
    if (asOf) q.bind(2, company).bind(3, *asOf);
  };
  // Counting first saves growing the list, which at this size costs more.
  Stmt count(c, "SELECT COUNT(*) FROM " + std::string(kind.Table) + where);
  bind(count);
  // The reserve adds to out.size() because out may already hold records. The count is only a hint:
  // push_back still grows the list if it falls short.
  if (count.step()) out.reserve(out.size() + size_t(count.i64(0)));
  Stmt q(c, selectKind(kind, n) + where + " ORDER BY " + orderOf(kind));
  bind(q);
  while (q.step()) out.push_back(readRecord(q, kind, n));
}

template <class R, size_t N>
std::vector<R> load(Store::Pool* pool, const imp::RecordKind<R, N>& kind, int64_t company) {
  Conn c(pool);
  std::vector<R> out;
  loadKind(c, kind, company, out);
  return out;
}

}  // namespace

// With methods false the payments are read without their last column, and their method is not
// filled.
model::Corpus Records::LoadCorpus(int64_t company, bool methods) {
  Conn c(sql_);
  model::Corpus corpus;
  loadKind(c, imp::kInvoices, company, corpus.Invoices);
  // Leaving out the method works by shortening the field count by one. If another field became the
  // last, that field would be dropped instead, so the build stops here.
  static_assert(std::string_view(imp::kPayments.Fields.back().Column) == "method",
                "the method is the payments' last column");
  loadKind(c, imp::kPayments, company, corpus.Payments, nullptr,
           methods ? imp::kPayments.Fields.size() : imp::kPayments.Fields.size() - 1);
  return corpus;
}

std::vector<model::BankLine> Records::LoadBankLines(int64_t company) {
  return load(sql_, imp::kBankLines, company);
}

std::vector<model::GLLine> Records::LoadGLLines(int64_t company) {
  return load(sql_, imp::kGLLines, company);
}

std::vector<model::Receipt> Records::LoadReceipts(int64_t company) {
  return load(sql_, imp::kReceipts, company);
}

std::vector<model::ARInvoice> Records::LoadARInvoices(int64_t company) {
  return load(sql_, imp::kARInvoices, company);
}

std::vector<model::Vendor> Records::LoadVendors(int64_t company) {
  return load(sql_, imp::kVendors, company);
}

// The braces fill BankChange by position, so the selected columns must stay in the order of its
// members.
std::vector<model::BankChange> Records::LoadBankChanges(int64_t company) {
  Conn c(sql_);
  Stmt q(c,
         "SELECT vendor_id, old_account, old_routing, new_account, new_routing, changed_at "
         "FROM vendor_bank_changes WHERE company_id = ? ORDER BY id");
  q.bind(1, company);
  std::vector<model::BankChange> out;
  while (q.step())
    out.push_back({q.text(0), q.text(1), q.text(2), q.text(3), q.text(4), q.text(5)});
  return out;
}

// k.Rows is a member pointer that picks the kind's own vector in Result; the lists of the other
// kinds stay empty.
imp::Result Records::LoadRecords(int64_t company, const std::string& kind) {
  Conn c(sql_);
  imp::Result r;
  imp::WithKind(kind, [&](const auto& k) { loadKind(c, k, company, r.*k.Rows); });
  return r;
}

imp::Result Records::LoadRecordsAsOf(int64_t company, const std::string& kind,
                                     const std::string& at) {
  Conn c(sql_);
  imp::Result r;
  imp::WithKind(kind, [&](const auto& k) { loadKind(c, k, company, r.*k.Rows, &at); });
  return r;
}

namespace {

// readBatch finds these columns by position, from id at 0 to undone_at at 14. A column added
// anywhere but at the end shifts the offsets there.
constexpr const char* kBatchColumns =
    "id, kind, filename, profile_name, rows_ok, rows_rejected, imported_at, file_sha256, "
    "file_bytes, sheet, delimiter, encoding, header_row, mapping_json, undone_at";

// A row selected with kBatchColumns from column `from` on.
ImportBatch readBatch(const Stmt& q, int from) {
  // undone_at is read out of turn: the seven fingerprint columns lie at offsets 7 to 13, before
  // it.
  ImportBatch b{q.i64(from),      q.text(from + 1), q.text(from + 2),
                q.text(from + 3), q.i64(from + 4),  q.i64(from + 5),
                q.text(from + 6), std::nullopt,     q.text(from + 14)};
  // A batch stored before files were fingerprinted has no digest.
  if (!q.text(from + 7).empty())
    b.Print = Fingerprint{q.text(from + 7),  q.i64(from + 8),  q.text(from + 9), q.text(from + 10),
                          q.text(from + 11), q.i64(from + 12), q.text(from + 13)};
  return b;
}

}  // namespace

std::vector<ImportBatch> Imports::ImportBatches(int64_t company) {
  Conn c(sql_);
  Stmt q(c,
         std::string("SELECT ") + kBatchColumns + " FROM imports WHERE company_id = ? ORDER BY id");
  q.bind(1, company);
  std::vector<ImportBatch> out;
  while (q.step()) out.push_back(readBatch(q, 0));
  return out;
}

// Gives a number that moves when a batch is added or undone: the highest batch id plus the count
// of undone batches shifted up by 32 bits. With newest id 7 and two undone batches it is 7 + 2 *
// 4294967296 = 8589934599. The parts stay apart while ids are below 2^32. A company without
// batches gets 0.
int64_t Imports::ImportStamp(int64_t company) {
  Conn c(sql_);
  Stmt q(c,
         "SELECT COALESCE(MAX(id), 0) + (COALESCE(SUM(undone_at <> ''), 0) << 32) FROM imports "
         "WHERE company_id = ?");
  q.bind(1, company);
  return q.step() ? q.i64(0) : 0;
}

// Undone batches are filtered before MAX is taken, so a company whose newest batch was undone
// shows the one before it, and a company with no other batch is absent from the map.
std::map<int64_t, ImportBatch> EveryCompany::LatestImports() {
  Conn c(sql_);
  Stmt q(c, std::string("SELECT company_id, ") + kBatchColumns +
                " FROM imports WHERE id IN (SELECT MAX(id) FROM imports WHERE undone_at = '' GROUP "
                "BY company_id)");
  std::map<int64_t, ImportBatch> out;
  while (q.step()) out[q.i64(0)] = readBatch(q, 1);
  return out;
}

imp::Result Records::FindRecords(int64_t company, const std::string& kind,
                                 const std::vector<std::string>& ids) {
  Conn c(sql_);
  imp::Result r;
  imp::WithKind(kind, [&](const auto& k) {
    // One primary-key probe per id: a finding names a handful of records.
    Stmt q(c, selectKind(k) + " WHERE company_id = ? AND id = ?");
    // The result follows the order of ids, not the kind's load order. Ids that are unknown or
    // belong to another company are skipped, and an id given twice yields its record twice.
    for (const auto& id : ids) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      q.reset();
      q.bindAll(company, id);
      if (q.step()) (r.*k.Rows).push_back(readRecord(q, k));
    }
  });
  return r;
}

std::map<int64_t, imp::Result> EveryCompany::LoadEveryCompany(
    const std::vector<std::string>& kinds) {
  Conn c(sql_);
  std::map<int64_t, imp::Result> out;
  for (const auto& kind : kinds) {
    imp::WithKind(kind, [&](const auto& k) {
      // company_id takes column 0, which is why readRecord starts at 1 below. Sorting by company
      // first keeps each company's rows together.
      Stmt q(c, selectKind(k, k.Fields.size(), "company_id, ") + " ORDER BY company_id, " +
                    orderOf(k));
      int64_t company = 0;
      imp::Result* r = nullptr;
      while (q.step()) {
        // The map is searched only when the company changes. The null test covers the first row,
        // whatever its company id, and r stays valid because std::map does not move its values on
        // insertion.
        if (!r || q.i64(0) != company) {
          company = q.i64(0);
          r = &out[company];
        }
        (r->*k.Rows).push_back(readRecord(q, k, k.Fields.size(), 1));
      }
    });
  }
  return out;
}

RecordCounts Records::Counts(int64_t company) {
  Conn c(sql_);
  Stmt q(c,
         "SELECT (SELECT COUNT(*) FROM invoices WHERE company_id = ?), "
         "(SELECT COUNT(*) FROM payments WHERE company_id = ?), "
         "(SELECT COUNT(*) FROM imports WHERE company_id = ? AND undone_at = ''), "
         "(SELECT COUNT(*) FROM vendors WHERE company_id = ?)");
  q.bindAll(company, company, company, company);
  RecordCounts n;
  if (q.step()) {
    n.Invoices = q.i64(0);
    n.Payments = q.i64(1);
    n.Imports = q.i64(2);
    n.Vendors = q.i64(3);
  }
  return n;
}

}  // namespace qv::db
