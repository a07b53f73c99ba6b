// Shared between building and checking a pack.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pack/pack.h"
#include "util/csv.h"
#include "util/json_fwd.h"

namespace qv::pack {

// The rules and thresholds the audit and the reconciliation run by.
util::Json ruleTable();

// The field of a stored finding that words a vendor master finding's case.
inline constexpr const char* kEvidence = "evidence";

// ---- members.csv ----

// The record kinds a finding's members belong to.
inline constexpr std::string_view kMemberKinds[] = {"invoices", "payments", "vendors"};

// Columns of members.csv: the finding, the member's record kind, then every
// column of the member kinds' records, each once. Cols[k][f] is the column of
// field f of kMemberKinds[k] (none for a kind the layout cannot hold); every
// index is inside Header by construction.
struct MemberColumns {
  std::vector<std::string> Header;
  std::vector<std::vector<size_t>> Cols;
  static constexpr size_t kFinding = 0, kKind = 1, kGroup = 2;
  size_t RecordKind = 3;  // the column naming the member's record kind
  bool Guarded = true;    // text cells written through cell(), as in records/
};
// What this program writes.
const MemberColumns& memberColumns();
// What the previous release wrote, whose packs are still evidence: no
// record_kind column (a member's record kind is its finding's kind), only the
// invoice and payment columns, and every text cell, here and in records/,
// written as it is.
const MemberColumns& previousMemberColumns();
// Index of kind in kMemberKinds, or npos for any other kind.
size_t memberKindIndex(std::string_view kind);

// The record kind of member i of a finding of kind findingKind whose first
// rule is rule. A vendor master finding lists its vendor records, then its
// payments (vendorcheck::Members): a missing payee's finding is payments
// alone, a bank change names one vendor and then its payments.
std::string_view memberKind(std::string_view findingKind, std::string_view rule, size_t i);

// ---- text cells of the pack's CSV files ----

// A text cell as written: one that a spreadsheet would run as a formula
// (first character = + - @ tab or CR) or that begins with the apostrophe
// itself gets one apostrophe in front. Reversible: cellText undoes it.
std::string cell(std::string_view text);
// The text a cell holds: the written cell without its one leading apostrophe.
std::string_view cellText(std::string_view written);
// Every text field of records read with Cells::Written becomes the text its
// cell holds, in place.
void unguard(imp::Result& records);

// ---- reading CSV members within bounds ----

// Calls row with every record of csv and the line it starts on, never holding
// more than about three times maxRecord bytes besides the text. Throws
// util::Error (not naming the file) on malformed CSV or a record longer than
// maxRecord bytes.
void forEachRecord(std::string_view csv,
                   const std::function<void(const util::CsvRecord&, int)>& row,
                   size_t maxRecord = kMaxRecordBytes);

// ---- the archive ----

// One member of the archive as read: its SHA-256 always when it is readable;
// its bytes only when asked for.
struct Inflated {
  std::string Name;
  std::string Error;  // why it cannot be read; empty when it can
  std::string Sha256;
  std::string Data;  // only when kept
};
// What a visit of the archive wants of a member: nothing (not even inflated),
// its hash, or its hash and its bytes.
enum class Want { Skip, Hash, Bytes };
// Visits every member in archive order that want(name) does not skip,
// inflating each within kMaxMemberBytes and all of them together within
// kMaxPackBytes. Throws util::Error when the bytes are no ZIP archive.
void readArchive(const std::string& zipBytes, const std::function<Want(const std::string&)>& want,
                 const std::function<void(Inflated&)>& visit);

}  // namespace qv::pack
