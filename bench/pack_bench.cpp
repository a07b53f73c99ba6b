// Evidence pack of a large client year: 200,000 paid invoices (the big
// synthetic corpus), each payment on the bank statement, audited once.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "audit/audit.h"
#include "db/db.h"
#include "gen/gen.h"
#include "pack/pack.h"

namespace {

using namespace qv;

void BM_Pack200kPayments(benchmark::State& state) {
  const auto path =
      std::filesystem::temp_directory_path() / ("qvpack-bench-" + std::to_string(getpid()) + ".db");
  std::filesystem::remove(path);
  {
    // The enclosing block ends the store's life before the database file is removed.
    auto store = db::Store::Open(path.string());
    const int64_t co = store.Companies().CompanyID("Bench");
    auto corpus = gen::Generate(7, 400, 200000, true).first;
    imp::Result inv, pay, bank;
    // The bank lines must be made before the payments are moved out of the corpus below. Money
    // paid out is negative on the statement: a payment of 12500 cents becomes a line of -12500.
    for (const auto& p : corpus.Payments)
      bank.BankLines.push_back({"B" + p.ID, p.Date, -p.AmountCents, p.InvoiceNo, p.Vendor});
    inv.Invoices = std::move(corpus.Invoices);
    pay.Payments = std::move(corpus.Payments);
    store.Imports().RecordImport(co, "invoices", "invoices.csv", "", inv);
    store.Imports().RecordImport(co, "payments", "payments.csv", "", pay);
    store.Imports().RecordImport(co, "bank", "bank.csv", "", bank);
    // Audited and saved once before the loop, so the times cover pack::Build alone.
    audit::RunAudit(store, co, true);
    size_t bytes = 0;
    for (auto _ : state) bytes = pack::Build(store, "Bench", std::nullopt).Bytes.size();
    // Size of the last pack built, in units of 1,048,576 bytes: 5,242,880 bytes show as 5.
    state.counters["MiB"] = double(bytes) / (1 << 20);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_Pack200kPayments)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
