// The company store: one SQLite database file holding companies, mapping
// profiles, import batches (with the rows each replaced), the record tables (with the vendor
// master's bank history), audit runs, findings and the append-only decision trail. Every failure is
// thrown as a Store-kind util::Error carrying the database's own text; so is a row whose stored
// JSON does not decode, named by table and id: a damaged row is never read as an empty one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imp/imp.h"
#include "model/model.h"
#include "util/error.h"
#include "util/json_fwd.h"

namespace qv::db {

// Current UTC time to the second: 2024-03-31T14:05:09Z.
std::string now();

// kind + "-" + the first 8 bytes of SHA-1(kind \0 sorted ids joined by \0) in
// lower-case hex. Independent of the members' order: payments with P2, P1 gives
// payments-c1ee7d5fc3a76caf.
std::string GroupKey(const std::string& kind, const std::vector<std::string>& members);

// A saved column mapping with the exact header row it was made from.
struct Profile {
  std::string Name;
  std::string Kind;
  std::vector<std::string> Headers;
  imp::Mapping Mapping;
  bool operator==(const Profile&) const = default;
};

// Rows of one company counted by Counts.
struct RecordCounts {
  int64_t Invoices = 0, Payments = 0, Imports = 0;
  int64_t Vendors = 0;  // vendor master records
  bool operator==(const RecordCounts&) const = default;
};

// What one stored batch did to the company's records of its kind.
struct ImportCounts {
  int64_t New = 0;       // ids the company did not hold before
  int64_t Replaced = 0;  // records that took the place of one with the same id
  bool operator==(const ImportCounts&) const = default;
};

// What undoing a batch removed.
struct UndoneImport {
  int64_t ID = 0;
  int64_t Company = 0;
  std::string Kind, File;
  int64_t Removed = 0;   // records that still belonged to the batch
  std::string At;        // when the batch was undone
  bool Before = false;   // undone by an earlier request: nothing was removed now
  int64_t Restored = 0;  // of Removed, records put back as they stood before the batch
  // false for a batch stored before replaced records were kept: nothing it
  // replaced could be put back.
  bool KeptReplaced = true;
};

// What deleting a company removed.
struct DeletedCompany {
  int64_t Records = 0;  // of all six kinds
  int64_t Imports = 0;
  int64_t Runs = 0;
  int64_t Decisions = 0;  // rows of its decision trail
  bool operator==(const DeletedCompany&) const = default;
};

// One saved audit run.
struct RunSummary {
  int64_t RunID = 0;
  std::string RanAt;
  int64_t PayGroups = 0, PayPairs = 0, InvGroups = 0, InvPairs = 0, Orphans = 0;
  bool operator==(const RunSummary&) const = default;
};
// {"RunID":..,"RanAt":..,"PayGroups":..,"PayPairs":..,"InvGroups":..,"InvPairs":..,"Orphans":..}
util::Json toJson(const RunSummary& r);

// One stored finding as read back.
struct FindingRow {
  int64_t ID = 0;
  int64_t RunID = 0;
  std::string Kind;
  std::string GroupKey;
  std::vector<std::string> Members;       // in the engine's order
  std::vector<model::FindingPair> Pairs;  // pairs inside the group
  int64_t MaxScore = 0;
  int64_t AmountAtRisk = 0;  // cents
  std::string Vendor;
  std::string InvoiceNos;
  std::string Status;
  std::string Note;
  std::string UpdatedAt;
  std::string Evidence;  // vendor master findings: what was shared or changed
  bool operator==(const FindingRow&) const = default;
};

// One entry of a group's decision trail. An undo is an entry of its own that
// restores the status and note from before the entry it names in Undoes.
struct DispositionRow {
  std::string Status, Note, At;
  int64_t ID = 0;      // the trail's order
  int64_t Undoes = 0;  // 0 for a decision
  bool operator==(const DispositionRow&) const = default;
};
// {"Status":..,"Note":..,"At":..}, plus "Undoes" for an undo
util::Json toJson(const DispositionRow& d);

// A page of the latest run's findings plus the number of all matching rows.
struct FindingsPage {
  std::vector<FindingRow> Rows;
  int64_t Total = 0;
  int64_t RunID = 0;  // the latest run; 0 when the company has none
};

// Which of the latest run's findings to list, and in what order. Empty texts
// do not narrow; Search matches a part of the vendor or invoice-number text,
// ignoring ASCII case. Sort is "risk" (amount at risk, the default), "score"
// or "vendor"; ties fall back to risk, score and finally id, so pages never
// overlap.
struct FindingQuery {
  std::string Kind, Status, Search, Sort;
  int64_t Limit = -1;  // negative: no limit
  int64_t Offset = 0;
};

// Per review status: number of findings and the summed amount at risk (cents)
// of the payment findings among them.
struct StatusCount {
  int64_t Count = 0;
  int64_t RiskCents = 0;
  bool operator==(const StatusCount&) const = default;
};
using StatusTable = std::map<std::string, StatusCount>;

// Per-group inputs to SaveRun, keyed by GroupKey; a missing key stores 0 / "".
using RiskTable = std::map<std::string, int64_t>;
using TextTable = std::map<std::string, std::string>;

// The file an import batch read, and how it was read.
struct Fingerprint {
  std::string Sha256;  // lower-case hex of the file's bytes
  int64_t Bytes = 0;
  std::string Sheet;      // the workbook tab read; "" for CSV
  std::string Delimiter;  // the CSV separator's name; "" for a workbook
  std::string Encoding;   // what CSV text was converted from; "" for UTF-8
  int64_t HeaderRow = 0;  // the header's row number in the file
  std::string Mapping;    // the mapping used, as its JSON text
  bool operator==(const Fingerprint&) const = default;
};
// The fingerprint of a file read into table and imported with mapping.
Fingerprint FingerprintOf(const imp::Table& table, const imp::Mapping& mapping);

// One import batch as stored.
struct ImportBatch {
  int64_t ID = 0;
  std::string Kind, Filename, ProfileName;
  int64_t RowsOK = 0, RowsRejected = 0;
  std::string ImportedAt;
  std::optional<Fingerprint> Print;  // none for batches stored before fingerprints were kept
  std::string UndoneAt;              // when its records were taken back; "" while they stand
  bool operator==(const ImportBatch&) const = default;
};

// Rows of a table read as texts, with its column names.
struct TextRows {
  std::vector<std::string> Columns;
  std::vector<std::vector<std::string>> Rows;
};

// The pairs of f lying inside each of its groups, one list per group in f's
// order: both ids members, each pair (A|B) once, met through the members in
// their order. These are the pairs SaveRun stores with a finding.
std::vector<std::vector<model::FindingPair>> GroupPairs(const model::Findings& f);

// A decision applied to many findings at once, or taken back. ID names the
// batch (its first trail row); Refused lists ids that were not the company's
// findings (then nothing was stored), or, for an undo, findings whose group
// was decided again since and so were left as they are.
struct Batch {
  int64_t ID = 0;
  int64_t Count = 0;
  std::vector<int64_t> Refused;
};

// A decision taken on an earlier run's group that shares members with a
// finding whose own group has no decision yet (its key changed). Status, Note
// and At are the earlier group's newest trail row.
struct EarlierDecision {
  int64_t FindingID = 0;  // the earlier finding, whose trail it is
  std::string GroupKey, Status, Note, At;
  std::vector<std::string> Members;         // of the earlier group
  std::vector<std::string> Added, Removed;  // what the group gained and lost since
};
// "previously decided: <label> on 2026-12-15 for members P1, P2, group changed: +P9".
std::string EarlierText(const EarlierDecision& e, const std::string& statusLabel);

// One row of a company's suppression trail. Kind "pair" names two records of
// RecordKind by their ids (A before B); kind "vendor" a canonical vendor name
// in A (Label: as the reviewer saw it). Action is "suppress" or "lift".
struct Suppression {
  int64_t ID = 0;
  std::string Action, Kind, RecordKind, A, B, Label, Note, Who, At;
  bool operator==(const Suppression&) const = default;
};

// One member record of a finding, as the queue export lists it.
struct MemberRow {
  int64_t FindingID = 0;
  std::string Kind, Status;
  int64_t Score = 0;
  std::vector<std::string> Rules;  // distinct codes of the finding's pairs
  std::string MemberID, Vendor, InvoiceNo, Date;
  int64_t AmountCents = 0;
  bool Found = false;                  // false: the record is no longer stored
  std::string LastDecision, LastNote;  // newest trail row of the group, "" when none
};

// A company as stored.
struct CompanyRow {
  int64_t ID = 0;
  std::string Name;
  bool operator==(const CompanyRow&) const = default;
};

class Companies;
class Imports;
class Records;
class Runs;
class Review;
class EveryCompany;

// Handle on the database file: a pool of connections shared by every caller.
// Safe to use from several threads at once; movable, not copyable. Its
// operations come in views by concern (Companies(), Imports() …), each a
// handle on the same pool: a view is valid while its Store is open, so it is
// made for a call or a short scope, never kept past Close.
class Store {
 public:
  // Opens (creating when absent) the database at path, unchanged, and creates
  // any missing table. Throws util::Error with the database's text.
  static Store Open(const std::string& path);

  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();  // closes when still open

  // Releases every connection; the Store and its views are unusable afterwards
  // (their operations throw "sql: database is closed").
  void Close();

  // A number that changes whenever anything is committed to the database, by
  // this process or another: answers read at one value hold while it stays.
  int64_t DataVersion();

  // Companies by name and id, and their deletion.
  db::Companies Companies();
  // Mapping profiles, import batches and taking them back.
  db::Imports Imports();
  // The stored records of one company.
  db::Records Records();
  // Audit runs and their findings.
  db::Runs Runs();
  // The decision trail, review work and suppressions.
  db::Review Review();
  // Reads for every company at once (one query each).
  db::EveryCompany EveryCompany();

  struct Pool;

 private:
  explicit Store(std::unique_ptr<Pool> p);
  std::unique_ptr<Pool> sql_;
};

// Companies by name and id.
class Companies {
 public:
  // The company with exactly this name (case and blanks count); nullopt when none.
  std::optional<int64_t> FindCompany(const std::string& name);
  // Get-or-create by exact name; callers creating one name at once all get
  // the same id. Ids of deleted companies are never given again.
  int64_t CompanyID(const std::string& name);
  // All company names in byte order.
  std::vector<std::string> Names();
  // All companies with their ids, names in byte order.
  std::vector<CompanyRow> CompanyRows();

  // Removes the company and every row it owns in any table (its decision
  // trail included), in one transaction; nullopt when there is no such company.
  std::optional<DeletedCompany> DeleteCompany(int64_t company);

  // The view of an open Store's pool; Store hands them out.
  explicit Companies(Store::Pool* pool) : sql_(pool) {}

 private:
  Store::Pool* sql_;
};

// Mapping profiles and import batches of a company.
class Imports {
 public:
  // Inserts, or replaces headers and mapping of the same company/kind/name
  // (keeping its id and created_at).
  void SaveProfile(int64_t company, const Profile& p);
  // The company's profiles of kind, ordered by name (byte order). A profile
  // whose stored headers or mapping do not decode fails the call, naming it;
  // so do MatchProfile and FindProfile, which read them all.
  std::vector<Profile> Profiles(int64_t company, const std::string& kind);
  // First profile in name order whose headers equal headers exactly.
  std::optional<Profile> MatchProfile(int64_t company, const std::string& kind,
                                      const std::vector<std::string>& headers);
  // The company's profile of kind with exactly this name; nullopt when none.
  std::optional<Profile> FindProfile(int64_t company, const std::string& kind,
                                     const std::string& name);
  // Stores one batch in one transaction: the imports row plus the records of
  // kind (any unknown kind stores Payments), replacing rows with the same
  // (company, id); the rows another batch held are kept as they stood, for
  // UndoImport. Returns the import id; on failure nothing is left behind.
  // print, when given, is kept with the batch. When counts is given it
  // receives how many records were new and how many replaced existing ones.
  int64_t RecordImport(int64_t company, const std::string& kind, const std::string& filename,
                       const std::string& profileName, const imp::Result& result,
                       const std::optional<Fingerprint>& print = std::nullopt,
                       ImportCounts* counts = nullptr);
  // RecordImport for records that come in chunks while they are being made:
  // next gives the next chunk (a Result holding kind's list) or nullopt after
  // the last; result's rejects count once next has given nullopt. A failing
  // next leaves nothing behind. Not for the vendor master.
  int64_t RecordImportChunks(int64_t company, const std::string& kind, const std::string& filename,
                             const std::string& profileName,
                             const std::function<std::optional<imp::Result>()>& next,
                             const imp::Result& result, const std::optional<Fingerprint>& print,
                             ImportCounts* counts);

  // In one transaction, takes back the records that still belong to the batch
  // (those a later batch replaced stay as that batch has them): each record
  // the batch replaced comes back as it stood, under the batch it belonged to,
  // and the others go. The company's records are then as before the batch,
  // except where later batches replaced them; a later batch's undo then puts
  // back what stood before this one. A vendor master batch's bank changes
  // leave the history, and a later batch's change to one of its vendors then
  // counts from the details before it. A batch stored before replaced records
  // were kept (KeptReplaced false) only has its records removed. The batch
  // stays listed, marked undone, as evidence of what was imported; findings
  // and decisions are not touched. nullopt, with nothing removed, when there
  // is no such batch, or when company is given and the batch is another's.
  std::optional<UndoneImport> UndoImport(int64_t importID,
                                         std::optional<int64_t> company = std::nullopt);
  // The company's import batches, oldest first, undone ones included.
  std::vector<ImportBatch> ImportBatches(int64_t company);
  // A number that changes whenever the company's records do: the id of its
  // newest import batch (0 when it has none) plus, from bit 32 up, how many of
  // its batches were undone. Records change only by new batches and by undos.
  int64_t ImportStamp(int64_t company);

  // The view of an open Store's pool; Store hands them out.
  explicit Imports(Store::Pool* pool) : sql_(pool) {}

 private:
  Store::Pool* sql_;
};

// The stored records of a company.
class Records {
 public:
  // Invoices and payments, each ordered by id (byte order). Without methods
  // the payments' Method stays empty (the audits and the reconciliation do
  // not read it).
  model::Corpus LoadCorpus(int64_t company, bool methods = true);
  // Ordered by date, then id.
  std::vector<model::BankLine> LoadBankLines(int64_t company);
  std::vector<model::GLLine> LoadGLLines(int64_t company);
  std::vector<model::Receipt> LoadReceipts(int64_t company);
  std::vector<model::ARInvoice> LoadARInvoices(int64_t company);
  // The vendor master, ordered by id.
  std::vector<model::Vendor> LoadVendors(int64_t company);
  // Bank details that vendor re-imports replaced, oldest first.
  std::vector<model::BankChange> LoadBankChanges(int64_t company);
  // The records of kind, in its list of the Result and in its load order (any
  // unknown kind loads Payments, as RecordImport stores them).
  imp::Result LoadRecords(int64_t company, const std::string& kind);
  // The records of kind with these ids, in the order of ids, each looked up
  // by its key; ids the company does not hold are left out.
  imp::Result FindRecords(int64_t company, const std::string& kind,
                          const std::vector<std::string>& ids);
  // The records of kind stored by batches imported at or before the time
  // stamp at (a batch's records as they stand now), in the kind's load order.
  imp::Result LoadRecordsAsOf(int64_t company, const std::string& kind, const std::string& at);
  // Stored invoices, payments and import batches (undone ones left out) of
  // the company (one query).
  RecordCounts Counts(int64_t company);

  // The view of an open Store's pool; Store hands them out.
  explicit Records(Store::Pool* pool) : sql_(pool) {}

 private:
  Store::Pool* sql_;
};

// Audit runs and their findings.
class Runs {
 public:
  // Stores a run and one finding per group in one transaction, then the other
  // findings given whole (kind, group key, members, pairs, score, risk, vendor,
  // invoice numbers, evidence); each finding starts with the newest trail
  // decision of its group key (or "pending").
  RunSummary SaveRun(int64_t company, const model::Findings& pay, const model::Findings& inv,
                     const RiskTable& atRisk, const TextTable& vendors, const TextTable& invoiceNos,
                     const std::vector<FindingRow>& more = {});
  // The company's newest run; nullopt when none or when reading fails.
  std::optional<RunSummary> LatestRun(int64_t company);
  // The company's run with this id; nullopt when it has none such.
  std::optional<RunSummary> FindRun(int64_t company, int64_t runID);
  // Every finding of a run, in the order the run stored them.
  std::vector<FindingRow> RunFindings(int64_t runID);
  // The latest run's findings, filtered by kind/status when not empty, ordered
  // by amount at risk then max score (both descending). A negative limit means
  // no limit; a negative offset counts as 0. No run: empty page, total 0.
  FindingsPage Findings(int64_t company, const std::string& kind, const std::string& status,
                        int64_t limit, int64_t offset);
  FindingsPage Findings(int64_t company, const FindingQuery& q);
  // The same page for the queue's list: the rows leave their pairs empty.
  FindingsPage QueuePage(int64_t company, const FindingQuery& q);
  // The ids of every finding the query matches (limit and offset ignored), in its order.
  std::vector<int64_t> FindingIDs(int64_t company, const FindingQuery& q);
  // A finding by id alone; nullopt when there is none.
  std::optional<FindingRow> Finding(int64_t id);
  // Per status of the latest run's findings; empty when there is no run.
  StatusTable StatusCounts(int64_t company);

  // The view of an open Store's pool; Store hands them out.
  explicit Runs(Store::Pool* pool) : sql_(pool) {}

 private:
  FindingsPage findingsPage(int64_t company, const FindingQuery& q, bool withPairs);
  Store::Pool* sql_;
};

// Decisions on findings, the trail they leave, and suppressions (one
// transaction each unless said otherwise).
class Review {
 public:
  // The company's whole decision trail, oldest first: every column but the
  // company's id, as text.
  TextRows Trail(int64_t company);
  // Appends the decision to the trail under the finding's group key, then
  // updates the finding (two statements). Missing id: false, nothing written.
  bool SetDisposition(int64_t company, int64_t findingID, const std::string& status,
                      const std::string& note);
  // The company's decisions for a group key, oldest first.
  std::vector<DispositionRow> History(int64_t company, const std::string& groupKey);
  // One status and note for many findings of the company, each with its own
  // trail row. Any id that is not a finding of the company refuses the whole
  // request: nothing is stored and those ids come back in Refused.
  Batch DecideMany(int64_t company, const std::vector<int64_t>& ids, const std::string& status,
                   const std::string& note);
  // Takes back the newest decision of the finding's group that is neither an
  // undo nor undone, appending a trail row with the status and note from
  // before it (Count 0: nothing to take back). nullopt when the finding is
  // not the company's.
  std::optional<Batch> UndoLast(int64_t company, int64_t findingID);
  // Takes back every decision of a batch that is still its group's newest;
  // the others go to Refused. nullopt when the company has no such batch.
  std::optional<Batch> UndoBatch(int64_t company, int64_t batch);
  // Earlier decisions by finding id, for the findings of run (0: any) or the
  // one finding (0: any), newest earlier finding first.
  std::map<int64_t, std::vector<EarlierDecision>> EarlierDecisions(int64_t runID,
                                                                   int64_t findingID);
  // Suppressions in force, newest first; the whole trail, newest first.
  std::vector<Suppression> Suppressions(int64_t company);
  std::vector<Suppression> SuppressionTrail(int64_t company);
  // Appends a suppression (Kind, RecordKind, A, B, Label, Note, Who) and
  // returns its id; one already in force is returned as it is.
  int64_t Suppress(int64_t company, Suppression s);
  // Appends the lifting of the suppression in force with this id; false when none.
  bool Lift(int64_t company, int64_t id, const std::string& note, const std::string& who);
  // Every member record of the findings the query matches (limit and offset
  // ignored), finding by finding in the query's order, members in stored order.
  std::vector<MemberRow> FindingMembers(int64_t company, FindingQuery q);

  // The view of an open Store's pool; Store hands them out.
  explicit Review(Store::Pool* pool) : sql_(pool) {}

 private:
  Store::Pool* sql_;
};

// Reads for every company at once (one query each).
class EveryCompany {
 public:
  // Each company's newest run; companies without one are absent.
  std::map<int64_t, RunSummary> LatestRuns();
  // StatusCounts of each company's newest run; companies without one are absent.
  std::map<int64_t, StatusTable> LatestStatusCounts();
  // Each company's newest import batch not undone; companies without one are absent.
  std::map<int64_t, ImportBatch> LatestImports();

  // Every company's records of these kinds, keyed by company id: one query per
  // kind, each company's lists in the order its own loads return.
  std::map<int64_t, imp::Result> LoadEveryCompany(const std::vector<std::string>& kinds);

  // The view of an open Store's pool; Store hands them out.
  explicit EveryCompany(Store::Pool* pool) : sql_(pool) {}

 private:
  Store::Pool* sql_;
};

inline db::Companies Store::Companies() { return db::Companies(sql_.get()); }
inline db::Imports Store::Imports() { return db::Imports(sql_.get()); }
inline db::Records Store::Records() { return db::Records(sql_.get()); }
inline db::Runs Store::Runs() { return db::Runs(sql_.get()); }
inline db::Review Store::Review() { return db::Review(sql_.get()); }
inline db::EveryCompany Store::EveryCompany() { return db::EveryCompany(sql_.get()); }

}  // namespace qv::db
