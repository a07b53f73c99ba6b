// Synthetic AP ledgers with lifelike noise and, on request, planted
// duplicates of seven known classes recorded as ground truth.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "model/model.h"

namespace qv::gen {

// A register of invoices and the payments that settle them. The same seed
// gives the same vendors, dates, amounts and IDs; invoice numbers also depend
// on the corpora generated before in the same process. vendors must lie in
// 1..450 and paidInvoices be at least 1. The truth has no group list when
// plant is false.
std::pair<model::Corpus, model::Truth> Generate(int64_t seed, int vendors, int paidInvoices,
                                                bool plant);

// A vendor master for a generated corpus: one record per payee, and, when
// plant is set, planted cases of every vendor master rule with their truth
// (class = the rule code; the vendor records and payments it should name).
struct VendorMaster {
  std::vector<model::Vendor> Vendors;
  model::Truth Truth;
};
VendorMaster GenerateVendors(int64_t seed, const model::Corpus& corpus, bool plant);

// One company's records of every kind.
struct Books {
  model::Corpus AP;  // the AP register and its payments
  std::vector<model::BankLine> Bank;
  std::vector<model::GLLine> GL;
  std::vector<model::ARInvoice> ARInvoices;
  std::vector<model::Receipt> Receipts;
};

// The demonstration company, always the same records: AP invoices and
// payments with a few planted duplicates of every class, recurring bills and
// instalments, the bank statement and GL control lines that go with them, and
// AR invoices with receipts that every cash-application rule applies. A few
// items of every reconciliation exception are left in on purpose.
Books DemoBooks();

}  // namespace qv::gen
