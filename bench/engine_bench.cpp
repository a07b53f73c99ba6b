// The payment audit, the generator and the corpus writer on the big corpus
// (seed 7, 400 vendors, 200000 paid invoices).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "engine/engine.h"
#include "gen/gen.h"
#include "store/store.h"

namespace {

// Built once, on the first call, and then shared read-only. The benchmarks that use it call it
// before their timed loop, so generating the corpus does not count in their times.
const std::pair<qv::model::Corpus, qv::model::Truth>& bigCorpus() {
  static const auto big = qv::gen::Generate(7, 400, 200000, true);
  return big;
}

void BM_AuditPaymentsBig(benchmark::State& state) {
  const auto& c = bigCorpus().first;
  for (auto _ : state) {
    auto f = qv::engine::AuditPayments(c);
    benchmark::DoNotOptimize(f);
  }
  state.counters["payments"] = double(c.Payments.size());
}
// Real time makes the wall clock the measure, so work on other threads counts as the caller waits
// for it.
BENCHMARK(BM_AuditPaymentsBig)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AuditInvoicesBig(benchmark::State& state) {
  const auto& c = bigCorpus().first;
  for (auto _ : state) {
    auto f = qv::engine::AuditInvoices(c);
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_AuditInvoicesBig)->Unit(benchmark::kMillisecond)->UseRealTime();

// Calls Generate directly, because bigCorpus would hand back its stored result and leave nothing
// to measure.
void BM_GenerateBig(benchmark::State& state) {
  for (auto _ : state) {
    auto g = qv::gen::Generate(7, 400, 200000, true);
    benchmark::DoNotOptimize(g);
  }
}
BENCHMARK(BM_GenerateBig)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteCorpusBig(benchmark::State& state) {
  const auto& [c, t] = bigCorpus();
  const auto dir =
      std::filesystem::temp_directory_path() / ("qv-bench-corpus-" + std::to_string(getpid()));
  // Passes after the first write over the files of the one before; the folder is removed only once
  // timing has ended.
  for (auto _ : state) qv::store::WriteCorpus(dir.string(), c, t);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WriteCorpusBig)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
