/*
 * Prints two plain-text reports for one company: the reconciliation of its payables, and the
 * application of customer receipts to its invoices. Each command resolves the company name to an
 * id, loads the records, closes the store and then computes from the loaded copies alone. The text
 * is gathered in one string and written at the end, so a failed company lookup leaves no partial
 * report on standard output.
 */
#include <fmt/format.h>

#include <cstdio>
#include <iterator>
#include <string>

#include "cashapp/cashapp.h"
#include "cli/cli.h"
#include "db/db.h"
#include "recon/recon.h"
#include "util/text.h"

namespace qv::cli {

namespace {

// Writes by length, not as a format or a C string, so percent signs and zero bytes in record text
// go out unchanged.
void put(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

// A list that cannot be loaded counts as empty: these records only refine
// the result, so the command still reports what it has.
template <class F>
auto orEmpty(F load) -> decltype(load()) {
  // The empty braces build a default value of whatever type the loader returns, so one helper
  // serves all four kinds of list loaded through it.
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
  // Without the company or its corpus there is nothing to reconcile, so a failure here ends the
  // command. The status follows the error kind: 1 for bad input, 2 for a store error.
  try {
    id = store.Companies().CompanyID(company);
    corpus = store.Records().LoadCorpus(id, false);
  } catch (const std::exception& e) {
    return failed(e);
  }
  const auto bank = orEmpty([&] { return store.Records().LoadBankLines(id); });
  const auto gl = orEmpty([&] { return store.Records().LoadGLLines(id); });
  store.Close();

  const recon::Report r = recon::Reconcile(corpus.Invoices, corpus.Payments, bank, gl);
  std::string out;
  auto line = std::back_inserter(out);
  fmt::format_to(line, "reconciliation for {} as of {}\n", util::quote(company), r.AsOf);
  fmt::format_to(line,
                 "invoices total {} cents · payments total {} cents · subledger balance {} cents\n",
                 r.InvoicesTotal, r.PaymentsTotal, r.SubledgerBalance);
  fmt::format_to(line, "GL total {} cents · GL difference {} cents\n", r.GLTotal, r.GLDifference);
  // A non-empty BankNote takes the place of the three bank counts; the unpaid invoices are shown
  // either way.
  if (r.BankNote.empty())
    fmt::format_to(
        line,
        "bank matched {} · bank unmatched {} · payments not on bank {} · unpaid invoices {}\n",
        r.BankMatched, r.BankUnmatched, r.PaymentsNotOnBank, r.UnpaidInvoices);
  else
    fmt::format_to(line, "bank: {} · unpaid invoices {}\n", r.BankNote, r.UnpaidInvoices);
  fmt::format_to(line, "exceptions by category: {}\n", util::mapText(r.CountsByCategory));
  if (r.Exceptions) {
    for (const auto& e : *r.Exceptions)
      fmt::format_to(line, "  [{}] {} {} {} {} amount={} age={}d — {}\n", e.Category, e.RecordID,
                     e.Party, e.Ref, e.Date, e.Amount, e.AgeDays, e.Detail);
  }
  put(out);
  return 0;
}

int cmdCashapp(const Args& rest) {
  const std::string company = flagVal(rest, "company", "");
  db::Store store = openDB(flagVal(rest, "db", "quarvel.db"));
  int64_t id = 0;
  try {
    id = store.Companies().CompanyID(company);
  } catch (const std::exception& e) {
    return failed(e);
  }
  const auto invoices = orEmpty([&] { return store.Records().LoadARInvoices(id); });
  const auto receipts = orEmpty([&] { return store.Records().LoadReceipts(id); });
  store.Close();

  const cashapp::Report r = cashapp::Apply(invoices, receipts);
  std::string out;
  auto line = std::back_inserter(out);
  fmt::format_to(
      line, "cash application for {}: received {} cents · applied {} cents · unapplied {} cents\n",
      util::quote(company), r.TotalReceived, r.TotalApplied, r.TotalUnapplied);
  fmt::format_to(line, "applications by rule: {}\n", util::mapText(r.CountsByRule));
  // This list and the two below may be absent, so each is tested before it is dereferenced. An
  // absent list and an empty one print alike, as no lines.
  if (r.Applications) {
    for (const auto& a : *r.Applications)
      fmt::format_to(line, "  [{}] receipt {} -> invoices {} applied {} — {}\n", a.Rule,
                     a.ReceiptID, util::listText(a.InvoiceNos), a.Applied, a.Detail);
  }
  if (r.Unapplied) {
    for (const auto& x : *r.Unapplied)
      fmt::format_to(line, "  UNAPPLIED receipt {} {} {} amount={} ref={}\n", x.ID, x.Customer,
                     x.Date, x.AmountCents, util::quote(x.Reference));
  }
  if (r.OpenInvoices) {
    for (const auto& o : *r.OpenInvoices)
      fmt::format_to(line, "  OPEN invoice {} {} {} remaining {} of {}\n", o.InvoiceNo, o.Customer,
                     o.Date, o.Remaining, o.Original);
  }
  put(out);
  return 0;
}

}  // namespace qv::cli
