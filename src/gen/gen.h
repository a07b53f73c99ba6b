// Synthetic AP ledgers with lifelike noise and, on request, planted
// duplicates of seven known classes recorded as ground truth.
#pragma once

#include <cstdint>
#include <utility>

#include "model/model.h"

namespace qv::gen {

// A register of invoices and the payments that settle them. The same seed
// gives the same vendors, dates, amounts and IDs; invoice numbers also depend
// on the corpora generated before in the same process. vendors must lie in
// 1..450 and paidInvoices be at least 1. The truth has no group list when
// plant is false.
std::pair<model::Corpus, model::Truth> Generate(int64_t seed, int vendors, int paidInvoices, bool plant);

}  // namespace qv::gen
