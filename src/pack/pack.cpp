// Building an evidence pack from the store.
#include "pack/pack.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "cashapp/cashapp.h"
#include "engine/engine.h"
#include "imp/kinds.h"
#include "pack/internal.h"
#include "recon/recon.h"
#include "report/report.h"
#include "util/csv.h"
#include "util/digest.h"
#include "util/json.h"
#include "xlsx/xlsx.h"

namespace qv::pack {

using util::Json;

// Values come straight from the constants the engine and the reconciliation declare, so a changed
// threshold shows up in the next manifest without an edit here.
Json ruleTable() {
  Json rules = Json::array();
  for (const auto& r : engine::RuleTable)
    rules.push_back(Json{{"code", r.Code}, {"points", r.Points}});
  return Json{{"pairRules", rules},
              {"minimumScore", engine::kMinScore},
              {"overpaidGroupScore", engine::kOverpaidScore},
              {"bankWindowDays", recon::kBankWindowDays},
              {"agedAfterDays", recon::kAgedAfterDays}};
}

namespace {

// "2024-03-31T14:05:09Z" as the reports write times: "2024-03-31 14:05 UTC".
std::string reportTime(const std::string& stamp) {
  // Sixteen characters reach through the minutes; a shorter stamp is returned unchanged rather
  // than cut out of range. Seconds are dropped and no time zone is converted, so the stamp must
  // already be in UTC.
  if (stamp.size() < 16) return stamp;
  return stamp.substr(0, 10) + " " + stamp.substr(11, 5) + " UTC";
}

Json findingJson(const db::FindingRow& f) {
  Json pairs = Json::array();
  for (const auto& p : f.Pairs) pairs.push_back(model::toJson(p));
  return Json{{"id", f.ID},
              {"kind", f.Kind},
              {"groupKey", f.GroupKey},
              {"members", f.Members},
              {"pairs", pairs},
              {"maxScore", f.MaxScore},
              {"amountAtRiskCents", f.AmountAtRisk},
              {"vendor", f.Vendor},
              {"invoiceNos", f.InvoiceNos},
              {"status", f.Status},
              {"note", f.Note},
              {"updatedAt", f.UpdatedAt},
              {kEvidence, f.Evidence}};
}

// The finding's first rule: for a vendor master finding, the one that fired.
std::string_view firstRule(const db::FindingRow& f) {
  // Either list may be empty. The empty view then matches no special rule in memberKind, which
  // treats the members of such a vendor master finding as vendor records.
  return f.Pairs.empty() || f.Pairs[0].Rules.empty() ? std::string_view()
                                                     : std::string_view(f.Pairs[0].Rules[0]);
}

// One row per member of every finding: the finding, then the member record
// as the run saw it, with its kind's columns (only its id when the records
// no longer hold it).
std::string membersCsv(const std::vector<db::FindingRow>& rows, const imp::Result& seen) {
  const MemberColumns& mc = memberColumns();
  std::string out;
  util::writeCsvRecord(out, mc.Header);
  // Per member kind: each member id → its record's position. Only the members
  // are indexed, found in one pass over each kind's records.
  constexpr size_t kAbsent = size_t(-1);
  // The keys are views into the Members strings of rows, so rows must stay untouched while the
  // index is in use.
  std::vector<std::unordered_map<std::string_view, size_t>> index(std::size(kMemberKinds));
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.Members.size(); ++i) {
      const size_t kind = memberKindIndex(memberKind(row.Kind, firstRule(row), i));
      // An id named by several findings gets one entry, since emplace leaves an existing key
      // alone. The kind is worked out by the same memberKind call as in the writing loop, which
      // relies on finding its entry.
      if (kind != std::string_view::npos) index[kind].emplace(row.Members[i], kAbsent);
    }
  }
  for (size_t kind = 0; kind < index.size(); ++kind) {
    auto& at = index[kind];
    if (at.empty()) continue;
    imp::WithKind(kMemberKinds[kind], [&](const auto& k) {
      const auto& list = seen.*k.Rows;
      for (size_t i = 0; i < list.size(); ++i) {
        const auto it = at.find(list[i].ID);
        // When records of a kind repeat an id, the first one wins. Ids still at kAbsent after this
        // pass have no record in what the run saw.
        if (it != at.end() && it->second == kAbsent) it->second = i;
      }
    });
  }
  util::CsvRecord line(mc.Header.size());
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.Members.size(); ++i) {
      const std::string& id = row.Members[i];
      const std::string_view recordKind = memberKind(row.Kind, firstRule(row), i);
      // The line is reused, and a record fills only its own kind's columns. Without clearing, a
      // payment row could carry cells left over from the invoice before it.
      for (auto& c : line) c.clear();
      line[MemberColumns::kFinding] = std::to_string(row.ID);
      line[MemberColumns::kKind] = cell(row.Kind);
      line[MemberColumns::kGroup] = cell(row.GroupKey);
      // This can differ from the finding's kind: a vendor master finding about a changed bank
      // account has one vendor member followed by payments.
      line[mc.RecordKind] = cell(recordKind);
      const size_t kind = memberKindIndex(recordKind);
      if (kind == std::string_view::npos) {
        line[mc.Cols[0][0]] = cell(id);  // every kind's first column is its id
        util::writeCsvRecord(out, line);
        continue;
      }
      imp::WithKind(recordKind, [&](const auto& k) {
        const auto& list = seen.*k.Rows;
        // Cannot miss, because the first pass registered this id under the same kind.
        const size_t pos = index[kind].at(id);
        for (size_t f = 0; f < k.Fields.size(); ++f) {
          const auto& field = k.Fields[f];
          std::string& c = line[mc.Cols[kind][f]];
          // The id comes from the finding, so it is written even when the record is gone. Amounts
          // go out as bare integer cents, bypassing cell(), so a negative one stays -500 and gains
          // no apostrophe; text fields are guarded.
          if (f == 0)
            c = cell(id);
          else if (pos != kAbsent)
            c = field.Cents ? std::to_string(list[pos].*field.Cents) : cell(list[pos].*field.Text);
        }
      });
      util::writeCsvRecord(out, line);
    }
  }
  return out;
}

std::string decisionsCsv(const db::TextRows& trail) {
  std::string out;
  util::CsvRecord line;
  const auto write = [&](const std::vector<std::string>& r) {
    line.resize(r.size());
    // Headings and values alike go through cell(), so a note beginning with "=" is written with an
    // apostrophe in front.
    for (size_t i = 0; i < r.size(); ++i) line[i] = cell(r[i]);
    util::writeCsvRecord(out, line);
  };
  write(trail.Columns);
  for (const auto& r : trail.Rows) write(r);
  return out;
}

Json batchJson(const db::ImportBatch& b) {
  // A batch without a stored fingerprint gets the kNotRecorded marker in place of the object, so a
  // reader must accept both forms. The mapping is stored as JSON text and parsed here so that it
  // nests as a value instead of a quoted string.
  Json j{{"id", b.ID},
         {"kind", b.Kind},
         {"file", b.Filename},
         {"profile", b.ProfileName},
         {"importedAt", b.ImportedAt},
         {"rowsOk", b.RowsOK},
         {"rowsRejected", b.RowsRejected},
         {"fingerprint", b.Print ? Json{{"sha256", b.Print->Sha256},
                                        {"bytes", b.Print->Bytes},
                                        {"sheet", b.Print->Sheet},
                                        {"delimiter", b.Print->Delimiter},
                                        {"encoding", b.Print->Encoding},
                                        {"headerRow", b.Print->HeaderRow},
                                        {"mapping", Json::parse(b.Print->Mapping, nullptr, false)}}
                                 : Json(kNotRecorded)}};
  // Its records were taken back after the import; the batch stays as evidence.
  if (!b.UndoneAt.empty()) j["undoneAt"] = b.UndoneAt;
  return j;
}

}  // namespace

// Gathers what the run saw, renders every file in memory, hashes them into a manifest and zips the
// lot. An unknown company or run throws before anything is rendered.
Pack Build(db::Store& store, const std::string& company, std::optional<int64_t> runID) {
  const auto id = store.Companies().FindCompany(company);
  if (!id) throw util::Error("no company named " + company);
  const auto run = runID ? store.Runs().FindRun(*id, *runID) : store.Runs().LatestRun(*id);
  if (!run) {
    throw util::Error(runID ? "company " + company + " has no run " + std::to_string(*runID)
                            : "company " + company + " has no audit run");
  }

  // What the run saw: the batches imported up to its time, and their records.
  Json batches = Json::array();
  // Batches imported after the run are only counted, which tells a reader that the store has moved
  // on since.
  int64_t later = 0;
  for (const auto& b : store.Imports().ImportBatches(*id)) {
    if (b.ImportedAt <= run->RanAt)
      batches.push_back(batchJson(b));
    else
      ++later;
  }
  imp::Result seen;
  Json counts = Json::object();
  // The order of insertion is also the order of the manifest's file list and of the list handed to
  // the archiver.
  std::vector<std::pair<std::string, std::string>> files;
  imp::ForEachKind([&](const auto& k) {
    const std::string kind(k.Name);
    // Each load is asked for one kind, and only that kind's list is moved into seen, leaving the
    // lists filled by other turns intact.
    seen.*k.Rows = std::move(store.Records().LoadRecordsAsOf(*id, kind, run->RanAt).*k.Rows);
    counts[kind] = (seen.*k.Rows).size();
  });

  // Not const because the list is moved into the findings report further down; findings.json and
  // members.csv have to be built before that.
  std::vector<db::FindingRow> rows = store.Runs().RunFindings(run->RunID);
  // Asked for by company alone, so the decisions are not narrowed to this run.
  const db::TextRows trail = store.Review().Trail(*id);

  Json findings = Json::array();
  for (const auto& f : rows) findings.push_back(findingJson(f));
  files.emplace_back(
      kFindings,
      util::toJSONIndent(Json{{"run", db::toJson(*run)}, {"findings", findings}}) + "\n");
  files.emplace_back(kMembers, membersCsv(rows, seen));
  files.emplace_back(kDecisions, decisionsCsv(trail));

  const std::string at = reportTime(run->RanAt);
  const report::FindingsData fd =
      report::FindingsOfRun(store, *id, company, *run, std::move(rows), at);
  // The reconciliation and the cash application are computed afresh from the records in seen, so
  // these reports rest on the same data as the record files. The time they show is the run's, not
  // that of the build.
  const report::ReconData rd{
      company, at, recon::Reconcile(seen.Invoices, seen.Payments, seen.BankLines, seen.GLLines)};
  const report::CashData cd{company, at, cashapp::Apply(seen.ARInvoices, seen.Receipts)};
  files.emplace_back("reports/findings.pdf", report::FindingsPDF(fd));
  files.emplace_back("reports/findings.xlsx", xlsx::WriteWorkbook(report::FindingsSheets(fd)));
  files.emplace_back("reports/recon.pdf", report::ReconPDF(rd));
  files.emplace_back("reports/recon.xlsx", xlsx::WriteWorkbook(report::ReconSheets(rd)));
  files.emplace_back("reports/cashapp.pdf", report::CashPDF(cd));
  files.emplace_back("reports/cashapp.xlsx", xlsx::WriteWorkbook(report::CashSheets(cd)));
  imp::ForEachKind([&](const auto& k) {
    const std::string kind(k.Name);
    files.emplace_back(RecordsPath(kind), RecordsCsv(seen, kind));
  });

  // Taken once every other file is final. The manifest is not in the list, as it could not contain
  // its own hash.
  Json hashes = Json::array();
  for (const auto& [name, bytes] : files)
    hashes.push_back(
        Json{{"name", name}, {"bytes", bytes.size()}, {"sha256", util::sha256Hex(bytes)}});
  const Json manifest{
      {"program", Json{{"name", kProgram}, {"version", kVersion}}},
      {"company", company},
      {"run", db::toJson(*run)},
      {"rules", ruleTable()},
      // A batch belongs to the run when it was imported at or before the run's time.
      {"recordsAsOf", run->RanAt},
      {"imports", batches},
      {"laterImports", later},
      {"records", counts},
      {"decisions", trail.Rows.size()},
      {"files", hashes},
  };
  // Goes in front so that the manifest leads the archive; the digest below relies on finding it
  // there.
  files.emplace(files.begin(), kManifest, util::toJSONIndent(manifest) + "\n");

  Pack p;
  p.RunID = run->RunID;
  p.RanAt = run->RanAt;
  // Hashing the manifest alone covers the other files too, because it holds their hashes: one
  // changed byte in a report alters its entry and with it the digest. The ZIP container's own
  // bytes are not part of it.
  p.Digest = util::sha256Hex(files.front().second);
  p.Bytes = xlsx::Zip(files);
  return p;
}

}  // namespace qv::pack
