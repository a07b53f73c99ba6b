#include "db/db.h"
#include "db/sqlite.h"
#include "imp/kinds.h"

namespace qv::db {

using detail::Conn;
using detail::Stmt;

namespace {

// Appends the company's records of kind to out, in the kind's load order.
// "SELECT <the kind's first n columns> FROM <its table>".
template <class R, size_t N>
std::string selectKind(const imp::RecordKind<R, N>& kind, size_t n = N) {
  std::string sql = "SELECT ";
  for (size_t f = 0; f < n; ++f) {
    if (f) sql += ", ";
    sql += kind.Fields[f].Column;
  }
  sql += " FROM ";
  sql += kind.Table;
  return sql;
}

// The record of the row q stands on, selected with selectKind (n columns).
template <class R, size_t N>
R readRecord(const Stmt& q, const imp::RecordKind<R, N>& kind, size_t n = N) {
  R r;
  for (size_t f = 0; f < n; ++f) {
    const imp::Field<R>& field = kind.Fields[f];
    if (field.Cents) r.*field.Cents = q.i64(int(f));
    else r.*field.Text = q.text(int(f));
  }
  return r;
}

// Appends the company's records of kind to out, in the kind's load order,
// filling the first n fields. With asOf, only the records of batches imported
// at or before that stamp.
template <class R, size_t N>
void loadKind(Conn& c, const imp::RecordKind<R, N>& kind, int64_t company, std::vector<R>& out,
              const std::string* asOf = nullptr, size_t n = N) {
  if (!asOf) {
    // Counting first saves growing the list, which at this size costs more.
    Stmt count(c, "SELECT COUNT(*) FROM " + std::string(kind.Table) + " WHERE company_id = ?");
    count.bind(1, company);
    if (count.step()) out.reserve(out.size() + size_t(count.i64(0)));
  }
  std::string sql = selectKind(kind, n) + " WHERE company_id = ?";
  if (asOf)
    sql += " AND import_id IN (SELECT id FROM imports WHERE company_id = ? AND imported_at <= ?)";
  sql += kind.Order == imp::LoadOrder::ByID ? " ORDER BY id" : " ORDER BY date, id";
  Stmt q(c, sql);
  q.bind(1, company);
  if (asOf) q.bind(2, company).bind(3, *asOf);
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

model::Corpus Store::LoadCorpus(int64_t company, bool methods) {
  Conn c(sql.get());
  model::Corpus corpus;
  loadKind(c, imp::kInvoices, company, corpus.Invoices);
  static_assert(std::string_view(imp::kPayments.Fields.back().Column) == "method",
                "the method is the payments' last column");
  loadKind(c, imp::kPayments, company, corpus.Payments, nullptr,
           methods ? imp::kPayments.Fields.size() : imp::kPayments.Fields.size() - 1);
  return corpus;
}

std::vector<model::BankLine> Store::LoadBankLines(int64_t company) {
  return load(sql.get(), imp::kBankLines, company);
}

std::vector<model::GLLine> Store::LoadGLLines(int64_t company) {
  return load(sql.get(), imp::kGLLines, company);
}

std::vector<model::Receipt> Store::LoadReceipts(int64_t company) {
  return load(sql.get(), imp::kReceipts, company);
}

std::vector<model::ARInvoice> Store::LoadARInvoices(int64_t company) {
  return load(sql.get(), imp::kARInvoices, company);
}

imp::Result Store::LoadRecords(int64_t company, const std::string& kind) {
  Conn c(sql.get());
  imp::Result r;
  imp::WithKind(kind, [&](const auto& k) { loadKind(c, k, company, r.*k.Rows); });
  return r;
}

imp::Result Store::LoadRecordsAsOf(int64_t company, const std::string& kind,
                                   const std::string& at) {
  Conn c(sql.get());
  imp::Result r;
  imp::WithKind(kind, [&](const auto& k) { loadKind(c, k, company, r.*k.Rows, &at); });
  return r;
}

std::vector<ImportBatch> Store::ImportBatches(int64_t company) {
  Conn c(sql.get());
  Stmt q(c,
         "SELECT id, kind, filename, profile_name, rows_ok, rows_rejected, imported_at, file_sha256, "
         "file_bytes, sheet, delimiter, encoding, header_row, mapping_json FROM imports "
         "WHERE company_id = ? ORDER BY id");
  q.bind(1, company);
  std::vector<ImportBatch> out;
  while (q.step()) {
    ImportBatch b{q.i64(0), q.text(1), q.text(2), q.text(3), q.i64(4), q.i64(5), q.text(6), std::nullopt};
    // A batch stored before files were fingerprinted has no digest.
    if (!q.text(7).empty())
      b.Print = Fingerprint{q.text(7), q.i64(8), q.text(9), q.text(10), q.text(11), q.i64(12), q.text(13)};
    out.push_back(std::move(b));
  }
  return out;
}

imp::Result Store::FindRecords(int64_t company, const std::string& kind,
                               const std::vector<std::string>& ids) {
  Conn c(sql.get());
  imp::Result r;
  imp::WithKind(kind, [&](const auto& k) {
    // One primary-key probe per id: a finding names a handful of records.
    Stmt q(c, selectKind(k) + " WHERE company_id = ? AND id = ?");
    for (const auto& id : ids) {
      q.reset();
      q.bindAll(company, id);
      if (q.step()) (r.*k.Rows).push_back(readRecord(q, k));
    }
  });
  return r;
}

RecordCounts Store::Counts(int64_t company) {
  Conn c(sql.get());
  Stmt q(c,
         "SELECT (SELECT COUNT(*) FROM invoices WHERE company_id = ?), "
         "(SELECT COUNT(*) FROM payments WHERE company_id = ?), "
         "(SELECT COUNT(*) FROM imports WHERE company_id = ?)");
  q.bindAll(company, company, company);
  RecordCounts n;
  if (q.step()) {
    n.Invoices = q.i64(0);
    n.Payments = q.i64(1);
    n.Imports = q.i64(2);
  }
  return n;
}

}  // namespace qv::db
