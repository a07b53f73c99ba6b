#include "portfolio/portfolio.h"

#include <future>

#include "cashapp/cashapp.h"
#include "recon/recon.h"

namespace qv::portfolio {

namespace {

// The figures computed from a company's records.
void fromRecords(Row& row, const imp::Result& r) {
  row.Records = r.Total();
  const recon::Report rec = recon::Reconcile(r.Invoices, r.Payments, r.BankLines, r.GLLines);
  row.GLDifference = rec.GLDifference;
  row.BankUnmatched = rec.BankUnmatched;
  const cashapp::Report cash = cashapp::Apply(r.ARInvoices, r.Receipts);
  row.UnappliedReceipts = cash.Unapplied ? int64_t(cash.Unapplied->size()) : 0;
  row.Unapplied = cash.TotalUnapplied;
}

}  // namespace

std::vector<Row> Build(db::Store& store) {
  // The register and its payments are half the rows: they load on a second
  // connection while this one reads everything else.
  auto ap = std::async(std::launch::async, [&store] {
    return store.EveryCompany().LoadEveryCompany({"invoices", "payments"});
  });
  auto records = store.EveryCompany().LoadEveryCompany({"bank", "gl", "receipts", "ar_invoices"});
  const auto companies = store.Companies().CompanyRows();
  const auto runs = store.EveryCompany().LatestRuns();
  const auto statuses = store.EveryCompany().LatestStatusCounts();
  const auto imports = store.EveryCompany().LatestImports();
  for (auto& [id, r] : ap.get()) {
    imp::Result& into = records[id];
    into.Invoices = std::move(r.Invoices);
    into.Payments = std::move(r.Payments);
  }

  std::vector<Row> rows(companies.size());
  for (size_t i = 0; i < companies.size(); ++i) {
    Row& row = rows[i];
    const db::CompanyRow& co = companies[i];
    row.CompanyID = co.ID;
    row.Company = co.Name;
    if (auto it = runs.find(co.ID); it != runs.end()) row.LastAudit = it->second.RanAt;
    if (auto it = statuses.find(co.ID); it != statuses.end()) {
      const db::StatusTable& t = it->second;
      if (auto p = t.find("pending"); p != t.end()) {
        row.AwaitingReview = p->second.Count;
        row.AtRisk = p->second.RiskCents;
      }
      if (auto c = t.find("confirmed"); c != t.end()) row.ConfirmedAtRisk = c->second.RiskCents;
    }
    if (auto it = imports.find(co.ID); it != imports.end()) row.LastImport = it->second;
  }

  // Each company's reconciliation and cash application are independent: the
  // companies are shared between two threads, every other one each.
  const auto compute = [&](size_t first) {
    for (size_t i = first; i < rows.size(); i += 2) {
      if (auto it = records.find(rows[i].CompanyID); it != records.end())
        fromRecords(rows[i], it->second);
    }
  };
  auto odd = std::async(std::launch::async, compute, size_t(1));
  compute(0);
  odd.get();
  return rows;
}

}  // namespace qv::portfolio
