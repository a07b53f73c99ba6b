/*
 * Produces the two closing reports, reconciliation and cash application, in two steps. A Build
 * function resolves the company to an id, loads its records from the store, runs the calculation
 * and keeps the result with the company name and a timestamp. The matching Sheets function then
 * lays that data out as worksheets without touching the store or recalculating, so figures shown
 * on several sheets come from the same run.
 */
#include "report/report.h"
#include "report/shared.h"

namespace qv::report {

namespace {
using xlsx::Cell;
using xlsx::numCell;
using xlsx::textCell;

// For counts and ages; money goes through moneyCell instead. A double holds whole numbers exactly
// up to 2^53, far above what these reach.
Cell number(int64_t n) { return numCell(static_cast<double>(n)); }

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    out += v[i];
  }
  return out;
}
}  // namespace

// Unless unknown is Create, a name that FindCompany does not find gives id 0. The builders pass
// that 0 on to the loads like any other id, so they do not stop at an unknown company.
int64_t companyFor(db::Store& store, const std::string& company, NewCompany unknown) {
  if (unknown == NewCompany::Create) return store.Companies().CompanyID(company);
  return store.Companies().FindCompany(company).value_or(0);
}

ReconData BuildRecon(db::Store& store, const std::string& company, NewCompany unknown) {
  const int64_t id = companyFor(store, company, unknown);
  model::Corpus corpus = store.Records().LoadCorpus(id);
  const auto bank = store.Records().LoadBankLines(id);
  const auto gl = store.Records().LoadGLLines(id);
  ReconData d;
  d.Company = company;
  // This is the time of the run. The reconciliation date is separate: Reconcile derives it from
  // the newest record, so rebuilding later from the same records changes only this stamp.
  d.GeneratedAt = localNow();
  d.Rep = recon::Reconcile(corpus.Invoices, corpus.Payments, bank, gl);
  return d;
}

CashData BuildCash(db::Store& store, const std::string& company, NewCompany unknown) {
  const int64_t id = companyFor(store, company, unknown);
  const auto invoices = store.Records().LoadARInvoices(id);
  const auto receipts = store.Records().LoadReceipts(id);
  CashData d;
  d.Company = company;
  d.GeneratedAt = localNow();
  d.Rep = cashapp::Apply(invoices, receipts);
  return d;
}

std::vector<xlsx::Sheet> ReconSheets(const ReconData& d) {
  const recon::Report& r = d.Rep;
  xlsx::Sheet summary{"Summary", {38, 60}, {}, std::nullopt};
  summary.Rows = {
      {xlsx::boldCell(kReconTitle)},
      {textCell("Company"), textCell(d.Company)},
      {textCell("Generated"), textCell(d.GeneratedAt)},
      {textCell("Reconciliation date (newest record)"), xlsx::dateCell(r.AsOf)},
      {textCell("Invoices total"), moneyCell(r.InvoicesTotal)},
      {textCell("Payments total"), moneyCell(r.PaymentsTotal)},
      {textCell("Subledger balance"), moneyCell(r.SubledgerBalance)},
      {textCell("GL control total"), moneyCell(r.GLTotal)},
      {textCell("GL difference"), moneyCell(r.GLDifference)},
      {textCell("Note"), textCell(r.GLNote)},
  };
  // An empty note means that there were bank lines to match. Otherwise the three counts are zero
  // because matching was not attempted, and printing them would look like a result, so the note
  // takes their place.
  if (r.BankNote.empty()) {
    summary.Rows.push_back({textCell("Bank lines matched"), number(r.BankMatched)});
    summary.Rows.push_back({textCell("Bank lines unmatched"), number(r.BankUnmatched)});
    summary.Rows.push_back(
        {textCell("Payments not on bank statement"), number(r.PaymentsNotOnBank)});
  } else {
    summary.Rows.push_back({textCell("Bank statement"), textCell(r.BankNote)});
  }

  // The number list, the headings and the cells of each row run in parallel, seven of each; a new
  // column needs an entry in all three. The sheet is returned even when there are no exceptions.
  xlsx::Sheet exceptions = tableSheet(
      "Exceptions", {26, 30, 14, 12, 14, 10, 60},
      {"Category", "Party / description", "Ref", "Date", "Amount", "Age (days)", "Detail"});
  if (r.Exceptions) {
    for (const auto& e : *r.Exceptions) {
      exceptions.Rows.push_back({textCell(categoryName(e.Category)), textCell(e.Party),
                                 textCell(e.Ref), xlsx::dateCell(e.Date), moneyCell(e.Amount),
                                 number(e.AgeDays), textCell(e.Detail)});
    }
  }
  // Readers get the sheets in this order. Both locals are moved from here and must not be used
  // afterwards.
  return {std::move(summary), std::move(exceptions)};
}

std::vector<xlsx::Sheet> CashSheets(const CashData& d) {
  const cashapp::Report& r = d.Rep;
  xlsx::Sheet summary{"Summary", {24, 20}, {}, std::nullopt};
  summary.Rows = {
      {xlsx::boldCell(kCashTitle)},
      {textCell("Company"), textCell(d.Company)},
      {textCell("Generated"), textCell(d.GeneratedAt)},
      {textCell("Total received"), moneyCell(r.TotalReceived)},
      {textCell("Total applied"), moneyCell(r.TotalApplied)},
      {textCell("Total unapplied"), moneyCell(r.TotalUnapplied)},
  };

  xlsx::Sheet apps = tableSheet(
      "Applications", {12, 24, 24, 14, 18, 60},
      {"Receipt", "Customer", "Applied to invoice(s)", "Applied", "Rule", "Explanation"});
  if (r.Applications) {
    for (const auto& a : *r.Applications) {
      // One row per application, not per invoice: a receipt applied to invoices A and B shows "A,
      // B" beside a single applied amount.
      apps.Rows.push_back({textCell(a.ReceiptID), textCell(a.Customer),
                           textCell(joined(a.InvoiceNos)), moneyCell(a.Applied), textCell(a.Rule),
                           textCell(a.Detail)});
    }
  }

  xlsx::Sheet unapplied = tableSheet("Unapplied", {12, 24, 12, 14, 16},
                                     {"Receipt", "Customer", "Date", "Amount", "Reference"});
  if (r.Unapplied) {
    for (const auto& u : *r.Unapplied) {
      unapplied.Rows.push_back({textCell(u.ID), textCell(u.Customer), xlsx::dateCell(u.Date),
                                moneyCell(u.AmountCents), textCell(u.Reference)});
    }
  }

  xlsx::Sheet open = tableSheet("Open invoices", {16, 24, 12, 14, 14},
                                {"Invoice", "Customer", "Date", "Original", "Remaining"});
  // Like the two lists above, this one is optional; when it is absent the sheet stays without data
  // rows but is still returned, so the result has four sheets either way.
  if (r.OpenInvoices) {
    for (const auto& o : *r.OpenInvoices) {
      open.Rows.push_back({textCell(o.InvoiceNo), textCell(o.Customer), xlsx::dateCell(o.Date),
                           moneyCell(o.Original), moneyCell(o.Remaining)});
    }
  }
  return {std::move(summary), std::move(apps), std::move(unapplied), std::move(open)};
}

}  // namespace qv::report
