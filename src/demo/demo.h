// The demonstration company: a newcomer's first look at every view without
// preparing a single export.
#pragma once

#include <cstdint>

#include "db/db.h"
#include "util/error.h"

namespace qv::demo {

inline constexpr const char* kCompany = "Demo Co";

// Thrown when the store already has a company of the demonstration name.
class AlreadyExists : public util::Error {
 public:
  AlreadyExists();
};

// Records stored and the audit run saved for the demonstration company.
struct Loaded {
  int64_t Company = 0;
  int64_t Invoices = 0, Payments = 0, BankLines = 0, GLLines = 0, ARInvoices = 0, Receipts = 0;
  db::RunSummary Run;
};

// Creates "Demo Co" from the demonstration books (one import batch per record
// kind), audits it and stores the run. Throws AlreadyExists ("company
// \"Demo Co\" already exists") when the store has a company of that name,
// and store failures unchanged.
Loaded Load(db::Store& store);

}  // namespace qv::demo
