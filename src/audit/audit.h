// The audit of a company's stored records: both duplicate audits, the money at
// risk of every finding group and, when asked, the run stored for review.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "model/model.h"
#include "vendorcheck/vendorcheck.h"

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
  int64_t Vendors = 0;                               // vendor records checked
  std::vector<vendorcheck::Finding> VendorFindings;  // none without a vendor master
  std::optional<db::RunSummary> Saved;               // the stored run, when saving was asked for
};

// Leaves out of the findings the pairs that a suppression in force covers
// (the pair itself, or a record whose canonical vendor is excluded); a group
// falls apart into what its remaining pairs still join, and a record left on
// its own is no finding any more.
void ApplySuppressions(const model::Corpus& corpus, const std::vector<db::Suppression>& active,
                       model::Findings& pay, model::Findings& inv);

// The account the workbench runs under: who made a suppression.
std::string Reviewer();
// "Never flag this pair again" for two records of kind ("payments" or
// "invoices"), and "exclude this vendor from duplicate checks" by the
// canonical form of the vendor text; each returns the suppression's id.
int64_t SuppressPair(db::Store& store, int64_t company, const std::string& kind,
                     const std::string& a, const std::string& b, const std::string& note);
int64_t SuppressVendor(db::Store& store, int64_t company, const std::string& vendor,
                       const std::string& note);
// Lifts the suppression in force with this id; false when there is none.
bool LiftSuppression(db::Store& store, int64_t company, int64_t id, const std::string& note);

// Vendor master findings in their stored form: kind "vendors", the rule as
// the single pair's only code, keyed by the rule and the records together so
// one record set under two rules gives two findings.
std::vector<db::FindingRow> VendorRows(const std::vector<vendorcheck::Finding>& found);

// Loads the company's invoices and payments, audits them, leaves out what the
// company's suppressions cover, checks the vendor master against them and,
// when save is set, stores the run and all its findings (SaveRun). Store
// failures are thrown.
Run RunAudit(db::Store& store, int64_t company, bool save);

}  // namespace qv::audit
