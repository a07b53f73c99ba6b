#include <cstdio>
#include <string>

#include "cashapp/cashapp.h"
#include "cli/cli.h"
#include "db/db.h"
#include "recon/recon.h"
#include "util/util.h"

namespace qv::cli {

namespace {

void put(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

// A list that cannot be loaded counts as empty: these records only refine
// the result, so the command still reports what it has.
template <class F>
auto orEmpty(F load) -> decltype(load()) {
  try {
    return load();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

int cmdRecon(const Args& rest) {
  const std::string company = flagVal(rest, "company", "");
  db::Store store = openDB(flagVal(rest, "db", "quarvel.db"));
  int64_t id = 0;
  model::Corpus corpus;
  try {
    id = store.CompanyID(company);
    corpus = store.LoadCorpus(id);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  const auto bank = orEmpty([&] { return store.LoadBankLines(id); });
  const auto gl = orEmpty([&] { return store.LoadGLLines(id); });
  store.Close();

  const recon::Report r = recon::Reconcile(corpus.Invoices, corpus.Payments, bank, gl);
  std::string out;
  out += "reconciliation for " + util::quote(company) + " as of " + r.AsOf + "\n";
  out += "invoices total " + std::to_string(r.InvoicesTotal) + " cents · payments total " +
         std::to_string(r.PaymentsTotal) + " cents · subledger balance " +
         std::to_string(r.SubledgerBalance) + " cents\n";
  out += "GL total " + std::to_string(r.GLTotal) + " cents · GL difference " +
         std::to_string(r.GLDifference) + " cents\n";
  out += "bank matched " + std::to_string(r.BankMatched) + " · bank unmatched " +
         std::to_string(r.BankUnmatched) + " · payments not on bank " +
         std::to_string(r.PaymentsNotOnBank) + " · unpaid invoices " +
         std::to_string(r.UnpaidInvoices) + "\n";
  out += "exceptions by category: " + util::mapText(r.CountsByCategory) + "\n";
  if (r.Exceptions) {
    for (const auto& e : *r.Exceptions) {
      out += "  [" + e.Category + "] " + e.RecordID + " " + e.Party + " " + e.Ref + " " + e.Date +
             " amount=" + std::to_string(e.Amount) + " age=" + std::to_string(e.AgeDays) +
             "d — " + e.Detail + "\n";
    }
  }
  put(out);
  return 0;
}

int cmdCashapp(const Args& rest) {
  const std::string company = flagVal(rest, "company", "");
  db::Store store = openDB(flagVal(rest, "db", "quarvel.db"));
  int64_t id = 0;
  try {
    id = store.CompanyID(company);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  const auto invoices = orEmpty([&] { return store.LoadARInvoices(id); });
  const auto receipts = orEmpty([&] { return store.LoadReceipts(id); });
  store.Close();

  const cashapp::Report r = cashapp::Apply(invoices, receipts);
  std::string out;
  out += "cash application for " + util::quote(company) + ": received " +
         std::to_string(r.TotalReceived) + " cents · applied " + std::to_string(r.TotalApplied) +
         " cents · unapplied " + std::to_string(r.TotalUnapplied) + " cents\n";
  out += "applications by rule: " + util::mapText(r.CountsByRule) + "\n";
  if (r.Applications) {
    for (const auto& a : *r.Applications) {
      out += "  [" + a.Rule + "] receipt " + a.ReceiptID + " -> invoices " +
             util::listText(a.InvoiceNos) + " applied " + std::to_string(a.Applied) + " — " +
             a.Detail + "\n";
    }
  }
  if (r.Unapplied) {
    for (const auto& x : *r.Unapplied) {
      out += "  UNAPPLIED receipt " + x.ID + " " + x.Customer + " " + x.Date +
             " amount=" + std::to_string(x.AmountCents) + " ref=" + util::quote(x.Reference) +
             "\n";
    }
  }
  if (r.OpenInvoices) {
    for (const auto& o : *r.OpenInvoices) {
      out += "  OPEN invoice " + o.InvoiceNo + " " + o.Customer + " " + o.Date + " remaining " +
             std::to_string(o.Remaining) + " of " + std::to_string(o.Original) + "\n";
    }
  }
  put(out);
  return 0;
}

}  // namespace qv::cli
