// The company store at the size of a large client year: one 200,000-record
// import batch, loading it back, saving an audit run of 5,000 groups, and a
// decision on 1,000 findings at once.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "db/db.h"

namespace {

using namespace qv;

// The tag keeps this file's benchmarks apart and the process id keeps parallel runs apart.
// Removing a leftover file first means Open does not meet data from an earlier run. Tag "load" in
// process 42 gives qvdb-bench-load-42.db.
std::string benchPath(const char* tag) {
  const auto p = std::filesystem::temp_directory_path() /
                 ("qvdb-bench-" + std::string(tag) + "-" + std::to_string(getpid()) + ".db");
  std::filesystem::remove(p);
  return p.string();
}

// Ids and invoice numbers are unique while vendors repeat every 2,000 records. Days stay between
// 10 and 27, so each date is valid and needs no zero padding. Record i = 2000 becomes IMP002001,
// Vendor 0, INV-2000, 2024-03-12, 3000 cents.
imp::Result payments(size_t n) {
  imp::Result r;
  r.Payments.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "IMP%06zu", i + 1);
    r.Payments.push_back({id, "Vendor " + std::to_string(i % 2000), "INV-" + std::to_string(i),
                          "2024-03-" + std::to_string(10 + i % 18), int64_t(1000 + i), "ACH"});
  }
  return r;
}

void BM_RecordImport200k(benchmark::State& state) {
  const auto path = benchPath("import");
  auto store = db::Store::Open(path);
  const int64_t co = store.Companies().CompanyID("Bench");
  // Built ahead of the loop so that only RecordImport is timed. Each pass hands the same batch to
  // the same store, so later passes run on a file that already holds the earlier ones.
  const auto r = payments(200000);
  for (auto _ : state)
    benchmark::DoNotOptimize(store.Imports().RecordImport(co, "payments", "p.csv", "", r));
  store.Close();
  std::filesystem::remove(path);
}
// The count is fixed because the passes share one store: it decides how much data the last pass
// meets.
BENCHMARK(BM_RecordImport200k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadCorpus200k(benchmark::State& state) {
  const auto path = benchPath("load");
  auto store = db::Store::Open(path);
  const int64_t co = store.Companies().CompanyID("Bench");
  // The import is setup and stays outside the timed loop, which measures LoadCorpus alone.
  store.Imports().RecordImport(co, "payments", "p.csv", "", payments(200000));
  for (auto _ : state) benchmark::DoNotOptimize(store.Records().LoadCorpus(co));
  store.Close();
  std::filesystem::remove(path);
}
BENCHMARK(BM_LoadCorpus200k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SaveRun5kGroups(benchmark::State& state) {
  const auto path = benchPath("run");
  auto store = db::Store::Open(path);
  const int64_t co = store.Companies().CompanyID("Bench");
  model::Findings pay{"payments", {}, {}, 0};
  db::RiskTable risk;
  for (int i = 0; i < 5000; ++i) {
    // No two groups share a member: i = 3 gives P6 and P7.
    const std::string a = "P" + std::to_string(2 * i), b = "P" + std::to_string(2 * i + 1);
    pay.Groups.push_back({a, b});
    pay.Pairs.push_back({a, b, 90, {"INV_EXACT", "AMT_EXACT"}});
    // The key is taken from the group just added, under the same kind as the findings, so that
    // each amount belongs to one group.
    risk[db::GroupKey("payments", pay.Groups.back())] = 1000 + i;
  }
  for (auto _ : state) benchmark::DoNotOptimize(store.Runs().SaveRun(co, pay, {}, risk, {}, {}));
  store.Close();
  std::filesystem::remove(path);
}
BENCHMARK(BM_SaveRun5kGroups)->Unit(benchmark::kMillisecond)->Iterations(3);

// One reviewer decision applied to 1,000 findings at once, each with its own trail row.
void BM_BulkDecision1k(benchmark::State& state) {
  const auto path = benchPath("bulk");
  auto store = db::Store::Open(path);
  const int64_t co = store.Companies().CompanyID("Bench");
  model::Findings pay{"payments", {}, {}, 0};
  for (int i = 0; i < 1000; ++i) {
    const std::string a = "P" + std::to_string(2 * i), b = "P" + std::to_string(2 * i + 1);
    pay.Groups.push_back({a, b});
    pay.Pairs.push_back({a, b, 90, {"INV_EXACT", "AMT_EXACT"}});
  }
  // The run has to be saved first: the decisions below need the ids the store gave its findings.
  store.Runs().SaveRun(co, pay, {}, {}, {}, {});
  std::vector<int64_t> ids;
  for (const auto& f : store.Runs().Findings(co, "", "", -1, 0).Rows) ids.push_back(f.ID);
  // Alternating the decision makes each pass change what the one before left, instead of repeating
  // a decision already in place.
  bool confirm = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        store.Review().DecideMany(co, ids, confirm ? "confirmed" : "valid", "bulk"));
    confirm = !confirm;
  }
  store.Close();
  std::filesystem::remove(path);
}
BENCHMARK(BM_BulkDecision1k)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
