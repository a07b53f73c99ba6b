// Reconciliation and cash application at the sizes of a large client year.
#include <benchmark/benchmark.h>

#include <random>

#include "cashapp/cashapp.h"
#include "recon/recon.h"
#include "util/date.h"

namespace {

using namespace qv;

// The four inputs of recon::Reconcile, held together so that they can be built once and passed by
// reference.
struct ReconInput {
  std::vector<model::Invoice> invoices;
  std::vector<model::Payment> payments;
  std::vector<model::BankLine> bank, gl;
};

// 200,000 invoices, payments and bank lines over 2,000 vendors and one year:
// most payments clear the bank within a week, some lines are unmatched.
const ReconInput& reconInput() {
  // The lambda runs on the first call only. The fixed seed repeats the same data from run to run;
  // adding or moving a call to rng() changes the records that follow it.
  static const ReconInput in = [] {
    ReconInput r;
    std::mt19937_64 rng(11);
    const int64_t start = util::parseDate("2024-01-01").value();
    const size_t n = 200000;
    for (size_t i = 0; i < n; ++i) {
      // The suffix follows the record number and not the vendor, so one vendor number turns up
      // both as Inc and as LLC.
      const std::string vendor =
          "Vendor " + std::to_string(rng() % 2000) + (i % 3 ? " Inc" : " LLC");
      const std::string no = "INV-" + std::to_string(100000 + i);
      const int64_t day = start + int64_t(rng() % 365);
      const int64_t amount = int64_t(rng() % 50000) * 100 + int64_t(rng() % 100);
      r.invoices.push_back({"I" + std::to_string(i), vendor, no, util::formatDate(day), amount});
      // About one payment in ten pays half the invoice, rounded down to a cent: 4501 becomes 2250.
      const int64_t paid = rng() % 10 ? amount : amount / 2;
      const int64_t payDay = day + int64_t(rng() % 40);
      // About one payment in twenty names a payee of its own, while its bank line below still
      // carries the invoice's vendor.
      r.payments.push_back({"P" + std::to_string(i),
                            rng() % 20 ? vendor : "Other " + std::to_string(i), no,
                            util::formatDate(payDay), paid, "ACH"});
      // Nine lines in ten carry the exact amount paid, negated; the rest get a random outflow. The
      // line is dated 0 to 7 days after the payment.
      const bool clears = rng() % 10 != 0;
      r.bank.push_back({"B" + std::to_string(i), util::formatDate(payDay + int64_t(rng() % 8)),
                        clears ? -paid : -int64_t(rng() % 5000000), "REF " + std::to_string(i),
                        vendor});
    }
    for (size_t i = 0; i < 500; ++i) {
      r.gl.push_back({"G" + std::to_string(i), util::formatDate(start + int64_t(rng() % 365)),
                      int64_t(rng() % 10000000), "", "AP control"});
    }
    return r;
  }();
  return in;
}

void BM_Reconcile(benchmark::State& state) {
  const ReconInput& in = reconInput();
  for (auto _ : state) {
    auto r = recon::Reconcile(in.invoices, in.payments, in.bank, in.gl);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Reconcile)->Unit(benchmark::kMillisecond)->UseRealTime();

struct CashInput {
  std::vector<model::ARInvoice> invoices;
  std::vector<model::Receipt> receipts;
};

// 100,000 AR invoices of 2,000 customers and 100,000 receipts: references,
// exact amounts, two-invoice sums, near amounts and strays.
const CashInput& cashInput() {
  static const CashInput in = [] {
    CashInput c;
    std::mt19937_64 rng(23);
    const int64_t start = util::parseDate("2024-01-01").value();
    const size_t n = 100000;
    for (size_t i = 0; i < n; ++i) {
      c.invoices.push_back(
          {"A" + std::to_string(i), "Customer " + std::to_string(i % 2000) + " Inc",
           "AR-" + std::to_string(500000 + i), util::formatDate(start + int64_t(rng() % 365)),
           int64_t(rng() % 20000) * 100 + 100});
    }
    for (size_t i = 0; i < n; ++i) {
      // These references stay valid because the invoice list no longer grows in this loop.
      const auto& a = c.invoices[rng() % n];
      // Customers repeat every 2,000 invoices and n is a multiple of 2,000, so wrapping round
      // keeps the customer: index 99500 leads to 1500, and both belong to Customer 1500.
      const auto& b = c.invoices[(&a - c.invoices.data() + 2000) % n];  // same customer
      // Half the receipts spell the customer differently. Cutting 9 leading characters and 4
      // trailing ones turns "Customer 17 Inc" into "CUSTOMER 17".
      const std::string cust =
          rng() % 2 ? a.Customer : "CUSTOMER " + a.Customer.substr(9, a.Customer.size() - 13);
      model::Receipt r{"R" + std::to_string(i), cust,
                       util::formatDate(start + 30 + int64_t(rng() % 365)), a.AmountCents, ""};
      // Case 1 keeps the exact amount with no reference. Case 3 falls half a percent short, 10000
      // becoming 9950, but an invoice under 200 cents keeps its full amount because the division
      // gives 0.
      switch (rng() % 5) {
        case 0: r.Reference = a.InvoiceNo; break;
        case 1: break;
        case 2: r.AmountCents = a.AmountCents + b.AmountCents; break;
        case 3: r.AmountCents = a.AmountCents - a.AmountCents / 200; break;
        default: r.AmountCents = int64_t(rng() % 3000000); break;
      }
      c.receipts.push_back(std::move(r));
    }
    return c;
  }();
  return in;
}

void BM_Apply(benchmark::State& state) {
  const CashInput& in = cashInput();
  for (auto _ : state) {
    auto r = cashapp::Apply(in.invoices, in.receipts);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Apply)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
