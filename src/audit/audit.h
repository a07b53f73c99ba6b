// The audit of a company's stored records: both duplicate audits, the money at
// risk of every finding group and, when asked, the run stored for review.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "db/db.h"
#include "model/model.h"

namespace qv::audit {

// Amount at risk (cents), vendor text and invoice-number text of every
// finding group, keyed by its group key.
struct RiskTables {
  db::RiskTable Amounts;
  db::TextTable Vendors;
  db::TextTable InvoiceNos;
};

// A group risks everything beyond its largest record; a payment group whose
// first member's vendor and invoice number name register invoices risks
// instead what it paid beyond the largest positive one of them.
RiskTables AtRisk(const model::Corpus& corpus, const model::Findings& pay,
                  const model::Findings& inv);

// One audit of the stored records.
struct Run {
  int64_t Invoices = 0, Payments = 0;  // records audited
  std::chrono::nanoseconds Load{};     // reading the records
  std::chrono::nanoseconds Elapsed{};  // the two audits alone, not loading or saving
  std::chrono::nanoseconds Save{};     // the amounts at risk and, when asked, storing the run
  model::Findings Pay, Inv;
  RiskTables Risk;
  std::optional<db::RunSummary> Saved;  // the stored run, when saving was asked for
};

// Loads the company's invoices and payments, audits them and, when save is
// set, stores the run and its findings (SaveRun). Store failures are thrown.
Run RunAudit(db::Store& store, int64_t company, bool save);

}  // namespace qv::audit
