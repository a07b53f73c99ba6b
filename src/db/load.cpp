#include "db/db.h"
#include "db/sqlite.h"

namespace qv::db {

using detail::Conn;
using detail::Stmt;

namespace {

// Lines of bank_lines or gl_lines (same columns), by date then id.
std::vector<model::BankLine> loadLines(Store::Pool* pool, const char* sql, int64_t company) {
  Conn c(pool);
  Stmt q(c, sql);
  q.bind(1, company);
  std::vector<model::BankLine> out;
  while (q.step()) {
    model::BankLine l;
    l.ID = q.text(0);
    l.Date = q.text(1);
    l.AmountCents = q.i64(2);
    l.Reference = q.text(3);
    l.Description = q.text(4);
    out.push_back(std::move(l));
  }
  return out;
}

}  // namespace

model::Corpus Store::LoadCorpus(int64_t company) {
  Conn c(sql.get());
  model::Corpus corpus;
  {
    Stmt q(c,
           "SELECT id, vendor, invoice_no, date, amount_cents FROM invoices "
           "WHERE company_id = ? ORDER BY id");
    q.bind(1, company);
    while (q.step()) {
      model::Invoice r;
      r.ID = q.text(0);
      r.Vendor = q.text(1);
      r.InvoiceNo = q.text(2);
      r.Date = q.text(3);
      r.AmountCents = q.i64(4);
      corpus.Invoices.push_back(std::move(r));
    }
  }
  Stmt q(c,
         "SELECT id, vendor, invoice_no, date, amount_cents, method FROM payments "
         "WHERE company_id = ? ORDER BY id");
  q.bind(1, company);
  while (q.step()) {
    model::Payment r;
    r.ID = q.text(0);
    r.Vendor = q.text(1);
    r.InvoiceNo = q.text(2);
    r.Date = q.text(3);
    r.AmountCents = q.i64(4);
    r.Method = q.text(5);
    corpus.Payments.push_back(std::move(r));
  }
  return corpus;
}

std::vector<model::BankLine> Store::LoadBankLines(int64_t company) {
  return loadLines(sql.get(),
                   "SELECT id, date, amount_cents, reference, description FROM bank_lines "
                   "WHERE company_id = ? ORDER BY date, id",
                   company);
}

std::vector<model::GLLine> Store::LoadGLLines(int64_t company) {
  return loadLines(sql.get(),
                   "SELECT id, date, amount_cents, reference, description FROM gl_lines "
                   "WHERE company_id = ? ORDER BY date, id",
                   company);
}

std::vector<model::Receipt> Store::LoadReceipts(int64_t company) {
  Conn c(sql.get());
  Stmt q(c,
         "SELECT id, customer, date, amount_cents, reference FROM receipts "
         "WHERE company_id = ? ORDER BY date, id");
  q.bind(1, company);
  std::vector<model::Receipt> out;
  while (q.step()) {
    model::Receipt r;
    r.ID = q.text(0);
    r.Customer = q.text(1);
    r.Date = q.text(2);
    r.AmountCents = q.i64(3);
    r.Reference = q.text(4);
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<model::ARInvoice> Store::LoadARInvoices(int64_t company) {
  Conn c(sql.get());
  Stmt q(c,
         "SELECT id, customer, invoice_no, date, amount_cents FROM ar_invoices "
         "WHERE company_id = ? ORDER BY date, id");
  q.bind(1, company);
  std::vector<model::ARInvoice> out;
  while (q.step()) {
    model::ARInvoice r;
    r.ID = q.text(0);
    r.Customer = q.text(1);
    r.InvoiceNo = q.text(2);
    r.Date = q.text(3);
    r.AmountCents = q.i64(4);
    out.push_back(std::move(r));
  }
  return out;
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
