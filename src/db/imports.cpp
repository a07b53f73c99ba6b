#include "db/db.h"
#include "db/sqlite.h"

namespace qv::db {

using detail::Conn;
using detail::Stmt;
using detail::Tx;

namespace {

std::vector<std::string> decodeHeaders(const std::string& text) {
  try {
    return util::Json::parse(text).get<std::vector<std::string>>();
  } catch (const std::exception&) {
    return {};
  }
}

// A role that cannot be decoded stays 0 while the others keep their values;
// text that is not JSON at all gives every role 0.
imp::Mapping decodeMapping(const std::string& text) {
  try {
    std::string ignored;
    return imp::mappingFromJson(util::Json::parse(text), &ignored);
  } catch (const std::exception&) {
    return imp::Mapping{0, 0, 0, 0, 0, 0};
  }
}

// Binds the columns after id, company_id and import_id, and runs the insert.
void put(Stmt& s, const model::Invoice& r) {
  s.bind(4, r.Vendor).bind(5, r.InvoiceNo).bind(6, r.Date).bind(7, r.AmountCents);
}
void put(Stmt& s, const model::Payment& r) {
  s.bind(4, r.Vendor).bind(5, r.InvoiceNo).bind(6, r.Date).bind(7, r.AmountCents).bind(8, r.Method);
}
void put(Stmt& s, const model::BankLine& r) {
  s.bind(4, r.Date).bind(5, r.AmountCents).bind(6, r.Reference).bind(7, r.Description);
}
void put(Stmt& s, const model::Receipt& r) {
  s.bind(4, r.Customer).bind(5, r.Date).bind(6, r.AmountCents).bind(7, r.Reference);
}
void put(Stmt& s, const model::ARInvoice& r) {
  s.bind(4, r.Customer).bind(5, r.InvoiceNo).bind(6, r.Date).bind(7, r.AmountCents);
}

template <class R>
void insertAll(Conn& c, const char* sql, int64_t company, int64_t importID,
               const std::vector<R>& records) {
  Stmt s(c, sql);
  for (const R& r : records) {
    s.reset();
    s.bind(1, r.ID).bind(2, company).bind(3, importID);
    put(s, r);
    s.run();
  }
}

}  // namespace

void Store::SaveProfile(int64_t company, const Profile& p) {
  util::Json headers = util::Json::array();
  for (const auto& h : p.Headers) headers.push_back(h);
  Conn c(sql.get());
  Stmt s(c,
         "INSERT INTO profiles (company_id, kind, name, headers_json, mapping_json, created_at) "
         "VALUES (?, ?, ?, ?, ?, ?) "
         "ON CONFLICT(company_id, kind, name) DO UPDATE SET "
         "headers_json = excluded.headers_json, mapping_json = excluded.mapping_json");
  s.bindAll(company, p.Kind, p.Name, util::toJSON(headers), util::toJSON(imp::toJson(p.Mapping)),
            now());
  s.run();
}

std::vector<Profile> Store::Profiles(int64_t company, const std::string& kind) {
  Conn c(sql.get());
  Stmt q(c,
         "SELECT name, kind, headers_json, mapping_json FROM profiles "
         "WHERE company_id = ? AND kind = ? ORDER BY name");
  q.bindAll(company, kind);
  std::vector<Profile> out;
  while (q.step()) {
    Profile p;
    p.Name = q.text(0);
    p.Kind = q.text(1);
    p.Headers = decodeHeaders(q.text(2));
    p.Mapping = decodeMapping(q.text(3));
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<Profile> Store::MatchProfile(int64_t company, const std::string& kind,
                                           const std::vector<std::string>& headers) {
  for (auto& p : Profiles(company, kind)) {
    if (p.Headers == headers) return std::move(p);
  }
  return std::nullopt;
}

int64_t Store::RecordImport(int64_t company, const std::string& kind, const std::string& filename,
                            const std::string& profileName, const imp::Result& result) {
  Conn c(sql.get());
  Tx tx(c);
  Stmt batch(c,
             "INSERT INTO imports (company_id, kind, filename, profile_name, rows_ok, "
             "rows_rejected, imported_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
  batch.bindAll(company, kind, filename, profileName, result.Total(),
                int64_t(result.Rejects.size()), now());
  batch.run();
  const int64_t id = c.lastInsertId();

  if (kind == "invoices") {
    insertAll(c,
              "INSERT OR REPLACE INTO invoices (id, company_id, import_id, vendor, invoice_no, "
              "date, amount_cents) VALUES (?, ?, ?, ?, ?, ?, ?)",
              company, id, result.Invoices);
  } else if (kind == "bank") {
    insertAll(c,
              "INSERT OR REPLACE INTO bank_lines (id, company_id, import_id, date, amount_cents, "
              "reference, description) VALUES (?, ?, ?, ?, ?, ?, ?)",
              company, id, result.BankLines);
  } else if (kind == "gl") {
    insertAll(c,
              "INSERT OR REPLACE INTO gl_lines (id, company_id, import_id, date, amount_cents, "
              "reference, description) VALUES (?, ?, ?, ?, ?, ?, ?)",
              company, id, result.GLLines);
  } else if (kind == "receipts") {
    insertAll(c,
              "INSERT OR REPLACE INTO receipts (id, company_id, import_id, customer, date, "
              "amount_cents, reference) VALUES (?, ?, ?, ?, ?, ?, ?)",
              company, id, result.Receipts);
  } else if (kind == "ar_invoices") {
    insertAll(c,
              "INSERT OR REPLACE INTO ar_invoices (id, company_id, import_id, customer, "
              "invoice_no, date, amount_cents) VALUES (?, ?, ?, ?, ?, ?, ?)",
              company, id, result.ARInvoices);
  } else {
    insertAll(c,
              "INSERT OR REPLACE INTO payments (id, company_id, import_id, vendor, invoice_no, "
              "date, amount_cents, method) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
              company, id, result.Payments);
  }
  tx.commit();
  return id;
}

}  // namespace qv::db
