// The portfolio: one line per client company with what needs attention, for
// an auditor who looks after many companies at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace qv::portfolio {

// One company's standing. Money in cents.
struct Row {
  int64_t CompanyID = 0;
  std::string Company;
  int64_t Records = 0;                        // stored records of every kind
  std::optional<std::string> LastAudit;       // UTC time stamp of the newest run
  int64_t AwaitingReview = 0;                 // pending findings of the newest run
  int64_t AtRisk = 0;                         // pending payment findings' money at risk
  int64_t ConfirmedAtRisk = 0;                // confirmed payment findings' money at risk
  int64_t GLDifference = 0;                   // as the close reconciliation computes it
  int64_t BankUnmatched = 0;                  // bank lines matched to no payment
  int64_t UnappliedReceipts = 0;              // receipts the cash application left unapplied
  int64_t Unapplied = 0;                      // unapplied cash, overpaid excess included
  std::optional<db::ImportBatch> LastImport;  // the newest import batch
  bool operator==(const Row&) const = default;
};

// Every company of the store, by name, reading each table once for all of them.
std::vector<Row> Build(db::Store& store);

}  // namespace qv::portfolio
