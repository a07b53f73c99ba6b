/*
 * Fills a store with one ready-made company: refuses if the name is taken, generates the books,
 * imports them kind by kind, then audits what was stored. A mutex is held from the name check to
 * the end of the load.
 */
#include "demo/demo.h"

#include <algorithm>
#include <mutex>

#include "audit/audit.h"
#include "gen/gen.h"
#include "imp/imp.h"

namespace qv::demo {

namespace {
// Two loads at once in one process must not both pass the existence check.
std::mutex loading;
constexpr const char* kSource = "generated demo books";
}  // namespace

AlreadyExists::AlreadyExists()
    : util::Error(std::string("company \"") + kCompany + "\" already exists") {}

Loaded Load(db::Store& store) {
  std::lock_guard hold(loading);
  const auto names = store.Companies().Names();
  if (std::find(names.begin(), names.end(), kCompany) != names.end()) throw AlreadyExists();
  gen::Books b = gen::DemoBooks();
  Loaded out;
  out.Company = store.Companies().CompanyID(kCompany);
  // The counts are taken before the imports, which move the lists out of the books and would leave
  // nothing to count.
  out.Invoices = int64_t(b.AP.Invoices.size());
  out.Payments = int64_t(b.AP.Payments.size());
  out.BankLines = int64_t(b.Bank.size());
  out.GLLines = int64_t(b.GL.size());
  out.ARInvoices = int64_t(b.ARInvoices.size());
  out.Receipts = int64_t(b.Receipts.size());

  // The member pointer picks the one list of the result to fill; the others stay empty, so each
  // batch holds a single kind.
  auto store1 = [&](const char* kind, auto member, auto& records) {
    imp::Result r;
    (r.*member) = std::move(records);
    store.Imports().RecordImport(out.Company, kind, kSource, "", r);
  };
  store1("invoices", &imp::Result::Invoices, b.AP.Invoices);
  store1("payments", &imp::Result::Payments, b.AP.Payments);
  store1("bank", &imp::Result::BankLines, b.Bank);
  store1("gl", &imp::Result::GLLines, b.GL);
  store1("ar_invoices", &imp::Result::ARInvoices, b.ARInvoices);
  store1("receipts", &imp::Result::Receipts, b.Receipts);
  // Comes last, so that the audit finds all six kinds stored.
  out.Run = *audit::RunAudit(store, out.Company, true).Saved;
  return out;
}

}  // namespace qv::demo
