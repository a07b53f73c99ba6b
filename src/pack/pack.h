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

namespace qv::pack {

inline constexpr const char* kProgram = "Quarvel";
inline constexpr const char* kVersion = "1.0.0";

// The pack's member names besides records/<kind>.csv.
inline constexpr const char* kManifest = "manifest.json";
inline constexpr const char* kFindings = "findings.json";
inline constexpr const char* kMembers = "members.csv";
inline constexpr const char* kDecisions = "decisions.csv";
// What an import batch shows where its file was not fingerprinted.
inline constexpr const char* kNotRecorded = "not recorded";

struct Pack {
  std::string Bytes;   // the ZIP file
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
  bool Intact = false;     // every file present and as the manifest hashed it
  bool Reproduce = false;  // the audit of records/ gives the pack's findings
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

// The records of every kind as CSV: header of the kind's stored columns, one
// row per record (amounts in cents), in the kind's load order.
std::string RecordsCsv(const imp::Result& records, const std::string& kind);
// Reads what RecordsCsv wrote into out; throws util::Error naming the file
// when the header or a value does not fit the kind.
void ReadRecordsCsv(const std::string& csv, const std::string& kind, imp::Result& out);
// "records/<kind>.csv".
std::string RecordsPath(const std::string& kind);
// One entry of an archive; Error is set (and Data empty) when it cannot be
// inflated, such as on a checksum mismatch.
struct Entry {
  std::string Name, Data, Error;
};
// The entries of a ZIP archive, in archive order; each entry is held to
// kMaxMember bytes however large its header says it is. Throws util::Error
// when the bytes are no archive.
inline constexpr uint64_t kMaxMember = uint64_t{1} << 30;
std::vector<Entry> Unzip(const std::string& zipBytes);

}  // namespace qv::pack
