/*
 * Loads the demonstration company into the store and prints what was created and what its audit
 * run found. A failure while loading is reported as the step "demo" with status 1. Both summaries
 * use the counts demo::Load returns, so they appear only once it has finished.
 */
#include <cstdio>

#include "cli/cli.h"
#include "demo/demo.h"

namespace qv::cli {

int cmdDemo(const Args& rest) {
  db::Store store = openDB(flagVal(rest, "db", "quarvel.db"));
  demo::Loaded l;
  try {
    l = demo::Load(store);
  } catch (const std::exception& e) {
    return failedStep("demo", e);
  }
  std::printf(
      "created \"%s\": %lld invoices, %lld payments, %lld bank lines, %lld GL lines, %lld AR "
      "invoices, "
      "%lld receipts\n",
      demo::kCompany, (long long)l.Invoices, (long long)l.Payments, (long long)l.BankLines,
      (long long)l.GLLines, (long long)l.ARInvoices, (long long)l.Receipts);
  std::printf(
      "audit run #%lld: %lld payment groups, %lld invoice groups, %lld payments with no register "
      "invoice\n",
      (long long)l.Run.RunID, (long long)l.Run.PayGroups, (long long)l.Run.InvGroups,
      (long long)l.Run.Orphans);
  return 0;
}

}  // namespace qv::cli
