// The findings, reconciliation and cash-application reports: data built from
// the company store, laid out as sheets, written as XLSX or PDF.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cashapp/cashapp.h"
#include "db/db.h"
#include "recon/recon.h"
#include "xlsx/xlsx.h"

namespace qv::report {

// Report money text: -$1,234.56.
std::string Money(int64_t cents);

// ---- findings report ----

struct VendorRecovery {
  std::string Vendor;  // as stored, not normalised
  int64_t Findings = 0;
  int64_t AtRisk = 0;     // cents
  int64_t Confirmed = 0;  // cents at risk of findings confirmed as duplicates
  bool operator==(const VendorRecovery&) const = default;
};

struct TrailEntry {
  std::string At;  // UTC stamp as stored
  std::string Kind, Vendor, InvoiceNos, Status, Note;
  bool Undo = false;  // the entry takes an earlier decision back
  bool operator==(const TrailEntry&) const = default;
};

struct FindingsData {
  std::string Company;
  std::string GeneratedAt;
  std::optional<db::RunSummary> Run;  // latest audit run; absent when none
  std::vector<db::FindingRow> Rows;   // findings of that run, in the store's order
  db::StatusTable StatusCounts;
  std::vector<VendorRecovery> Recovery;  // by amount at risk, largest first
  std::vector<TrailEntry> Trail;         // by time, oldest first
  // Earlier decisions of groups that changed since, by finding id.
  std::map<int64_t, std::vector<db::EarlierDecision>> Earlier;
  std::vector<db::MemberRow> Members;  // every member record of Rows, in their order
};

// What a report of a company that does not exist does: creates it, or reads
// it as an empty one and writes nothing (what a download must do).
enum class NewCompany { Create, ReadAsEmpty };

// Reads the company's latest run (creating the company when new, unless told
// otherwise). Store errors are thrown unchanged.
FindingsData BuildFindings(db::Store& store, const std::string& company,
                           NewCompany unknown = NewCompany::Create);
// The report of one given run from all its rows (in any order; laid out by
// amount at risk, then score, both descending, ties in the given order), with
// status counts taken from those rows and a fixed generation text.
FindingsData FindingsOfRun(db::Store& store, int64_t company, const std::string& name,
                           const db::RunSummary& run, std::vector<db::FindingRow> rows,
                           std::string generatedAt);
// "Summary", "Findings", "Vendor master" (only with vendor master findings),
// "Vendor recovery", "Disposition trail", "What the rules mean" (each rule
// code of the findings with its sentence) and last "Members" (MembersSheet;
// the PDF leaves it out).
std::vector<xlsx::Sheet> FindingsSheets(const FindingsData& d);

// One row per member record: finding, kind, status, score, rules in words,
// member id, vendor, invoice number, date, amount, last decision and note.
xlsx::Sheet MembersSheet(const std::vector<db::MemberRow>& rows);
// The same rows as CSV. Texts that a spreadsheet would run as a formula
// (starting with =, +, -, @, tab or CR) get a leading apostrophe.
std::string MembersCSV(const std::vector<db::MemberRow>& rows);

// ---- reconciliation and cash-application reports ----

struct ReconData {
  std::string Company;
  std::string GeneratedAt;
  recon::Report Rep;
};

struct CashData {
  std::string Company;
  std::string GeneratedAt;
  cashapp::Report Rep;
};

ReconData BuildRecon(db::Store& store, const std::string& company,
                     NewCompany unknown = NewCompany::Create);
// "Summary", "Exceptions".
std::vector<xlsx::Sheet> ReconSheets(const ReconData& d);

CashData BuildCash(db::Store& store, const std::string& company,
                   NewCompany unknown = NewCompany::Create);
// "Summary", "Applications", "Unapplied", "Open invoices".
std::vector<xlsx::Sheet> CashSheets(const CashData& d);

// Every rule code with the plain sentence the report and the workbench show
// for it, in reading order; the build writes the page's copy from it.
const std::vector<std::pair<std::string, std::string>>& ruleTexts();

// ---- PDF documents ----

inline constexpr const char* kFindingsTitle = "Duplicate Payment Audit — Findings Report";
inline constexpr const char* kReconTitle = "Close Reconciliation Report";
inline constexpr const char* kCashTitle = "Cash Application Report";

std::string FindingsPDF(const FindingsData& d);
std::string ReconPDF(const ReconData& d);
std::string CashPDF(const CashData& d);

}  // namespace qv::report
