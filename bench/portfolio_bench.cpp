// The portfolio home's computation over 50 client companies of the demo
// company's size: every record loaded, reconciled and cash-applied.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "audit/audit.h"
#include "db/db.h"
#include "gen/gen.h"
#include "portfolio/portfolio.h"

namespace {

using namespace qv;

void BM_Portfolio50Companies(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("qvportfolio-bench-" + std::to_string(getpid()) + ".db");
  std::filesystem::remove(path);
  {
    // The store lives inside this block so that it is gone before its file is removed.
    auto store = db::Store::Open(path.string());
    const gen::Books b = gen::DemoBooks();
    // One Result carries all six record sets and is passed again for each kind, which makes 6
    // imports per company and 300 in all.
    imp::Result r;
    r.Invoices = b.AP.Invoices;
    r.Payments = b.AP.Payments;
    r.BankLines = b.Bank;
    r.GLLines = b.GL;
    r.ARInvoices = b.ARInvoices;
    r.Receipts = b.Receipts;
    for (int i = 0; i < 50; ++i) {
      const int64_t co = store.Companies().CompanyID("Client " + std::to_string(i + 1));
      for (const char* kind : {"invoices", "payments", "bank", "gl", "ar_invoices", "receipts"})
        store.Imports().RecordImport(co, kind, "books.csv", "", r);
      // Each company gets a saved audit run before timing starts, so the loop measures only
      // portfolio::Build over data that is already complete.
      audit::RunAudit(store, co, true);
    }
    for (auto _ : state) benchmark::DoNotOptimize(portfolio::Build(store));
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_Portfolio50Companies)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
