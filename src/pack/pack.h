// Evidence packs: one ZIP file holding what an audit run examined, with which
// rules, what it found and what was decided, and the check that re-proves it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/db.h"
#include "imp/imp.h"
#include "util/version.h"

namespace qv::pack {

inline constexpr const char* kProgram = "Quarvel";
inline constexpr const char* kVersion = util::kVersion;

// The pack's member names besides records/<kind>.csv.
inline constexpr const char* kManifest = "manifest.json";
inline constexpr const char* kFindings = "findings.json";
inline constexpr const char* kMembers = "members.csv";
inline constexpr const char* kDecisions = "decisions.csv";
// What an import batch shows where its file was not fingerprinted.
inline constexpr const char* kNotRecorded = "not recorded";

struct Pack {
  std::string Bytes;  // the ZIP file
  int64_t RunID = 0;
  std::string RanAt;
  std::string Digest;  // SHA-256 of manifest.json, to be noted apart from the pack
};

// The pack of the company's run runID, or of its latest run. It holds only
// the batches imported at or before the run's time and their records. Throws
// util::Error "no company named X", "company X has no audit run" or
// "company X has no run N"; store failures pass up unchanged. The same run and
// store contents always give the same bytes.
Pack Build(db::Store& store, const std::string& company, std::optional<int64_t> runID);

// Outcome of checking a pack with this program.
struct Verdict {
  bool Intact = false;                // every file present and as the manifest hashed it
  bool Reproduce = false;             // the audit of records/ gives the pack's findings
  std::vector<std::string> Problems;  // one line each: which file, record or finding
  std::vector<std::string> Notes;     // differences that need not be faults (rule table)
  std::string Digest;                 // SHA-256 of manifest.json
};
// Checks the bytes of a pack; throws util::Error only when they are no ZIP
// archive with a readable manifest.
Verdict Verify(const std::string& zipBytes);
// "pack intact; findings reproduce", or what failed.
std::string VerdictLine(const Verdict& v);

// ---- pieces, shared by building and checking ----

// The pack's CSV files (records, members.csv, decisions.csv) are safe to open
// in a spreadsheet and give back exactly what was written: a text cell that
// would run as a formula (first character = + - @ tab or CR) or that begins
// with an apostrophe is written with one apostrophe in front, which reading
// removes. Cents columns are whole numbers and written as they are.

// The records of every kind as CSV: header of the kind's stored columns, one
// row per record (amounts in cents), in the kind's load order.
std::string RecordsCsv(const imp::Result& records, const std::string& kind);
// How reading takes a text cell: as the text it holds, or as written (its
// guard kept), to compare with another of the pack's files written alike.
enum class Cells { Text, Written };
// Reads what RecordsCsv wrote into out; throws util::Error naming the file
// when the header or a value does not fit the kind.
void ReadRecordsCsv(const std::string& csv, const std::string& kind, imp::Result& out,
                    Cells cells = Cells::Text);
// "records/<kind>.csv".
std::string RecordsPath(const std::string& kind);
// One entry of an archive; Error is set (and Data empty) when it cannot be
// inflated, such as on a checksum mismatch or past a bound below.
struct Entry {
  std::string Name, Data, Error;
};
// A small file must not take the machine's memory however much it claims to
// inflate to: each member is inflated only up to kMaxMemberBytes and all of
// them together up to kMaxPackBytes, counted while inflating whatever the
// header declares. A member past either bound is unreadable. Set so the
// records of a large company (millions of records) still fit.
inline constexpr uint64_t kMaxMemberBytes = uint64_t{256} << 20;
inline constexpr uint64_t kMaxPackBytes = uint64_t{512} << 20;
// The longest CSV record of a pack's CSV files: the check's working copy of a
// record stays this small, far beyond any real note or address.
inline constexpr size_t kMaxRecordBytes = size_t{16} << 20;
// The JSON members (manifest.json, findings.json) are refused past this many
// values or levels: a value takes some tens of bytes once parsed, so a small
// hostile text cannot become gigabytes; a real run's findings stay far below.
inline constexpr size_t kMaxJsonValues = size_t{4} << 20;
inline constexpr size_t kMaxJsonDepth = 64;
// Problems of one kind listed before the rest are only counted, so a pack
// with every row changed still gives a readable verdict.
inline constexpr size_t kMaxProblemsPerKind = 20;
// The line that stands for the problems of a kind left out ({} their number).
inline constexpr const char* kMoreProblems = "... and {} more like the line above";
// The entries of a ZIP archive, in archive order, within the bounds above.
// Throws util::Error when the bytes are no archive.
std::vector<Entry> Unzip(const std::string& zipBytes);

}  // namespace qv::pack
