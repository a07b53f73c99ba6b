// The vendor master checks on 20000 vendors and the big corpus's 200000 payments.
#include <benchmark/benchmark.h>

#include <set>
#include <string>

#include "gen/gen.h"
#include "norm/norm.h"
#include "vendorcheck/vendorcheck.h"

namespace {

struct Books {
  std::vector<qv::model::Vendor> vendors;
  std::vector<qv::model::BankChange> changes;
  std::vector<qv::model::Payment> payments;
};

// The payees of the payments lead the master; made-up vendors fill it to 20000,
// with a bank change for every tenth and some accounts and tax ids shared.
const Books& books() {
  static const Books b = [] {
    Books b;
    b.payments = qv::gen::Generate(7, 400, 200000, true).first.Payments;
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const auto& p : b.payments) {
      if (seen.insert(qv::norm::CanonVendor(p.Vendor)).second) names.push_back(p.Vendor);
    }
    for (int i = 0; i < 20000; ++i) {
      const std::string n = std::to_string(i);
      qv::model::Vendor v;
      v.ID = "V" + n;
      v.Name = i < int(names.size()) ? names[size_t(i)] : "Vendor " + n + " Trading Co";
      v.BankAccount = (i % 50 == 0 ? "12-000-" : "88-") + std::to_string(i % 50 == 0 ? i / 100 : i);
      v.Routing = "0" + std::to_string(i % 50 == 0 ? 1 : i % 7);
      v.TaxID = "TX-" + std::to_string(i % 97 == 0 ? 1 : i);
      if (i % 10 == 0)
        b.changes.push_back(
            {v.ID, "00", "", v.BankAccount, v.Routing, b.payments[size_t(i) * 7].Date});
      b.vendors.push_back(std::move(v));
    }
    return b;
  }();
  return b;
}

void BM_VendorChecks(benchmark::State& state) {
  const Books& b = books();
  size_t found = 0;
  for (auto _ : state) {
    auto f = qv::vendorcheck::Check(b.vendors, b.changes, b.payments);
    found = f.size();
    benchmark::DoNotOptimize(f);
  }
  state.counters["vendors"] = double(b.vendors.size());
  state.counters["payments"] = double(b.payments.size());
  state.counters["findings"] = double(found);
}
BENCHMARK(BM_VendorChecks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
