// Checking a pack: the manifest's hashes and counts, the member records
// against records/, and the audit of records/ against the pack's findings.
#include <fmt/format.h>

#include <array>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "audit/audit.h"
#include "engine/engine.h"
#include "imp/kinds.h"
#include "pack/internal.h"
#include "pack/pack.h"
#include "pack/shape.h"
#include "util/json.h"
#include "vendorcheck/vendorcheck.h"

namespace qv::pack {

using util::Json;

namespace {

// Kinds of problem, each listed up to kMaxProblemsPerKind times.
enum class Kind {
  File,
  Records,
  Decisions,
  Members,
  MemberMissing,
  MemberDiffers,
  Findings,
  Run,
  Extra,
  Missing,
  Differs,
  // The number of kinds, which sizes the arrays indexed by Kind, so it must stay last.
  Count
};

// What a CSV member gave when it was read as it inflated.
struct Outcome {
  bool read = false;  // it was there and readable
  std::string error;  // why its rows could not be read
  // Data rows without the header; meaningful when read is set and error is empty.
  size_t rows = 0;
};

// Gathers what the check finds. Verify fills entries first, then runs the methods, which report
// through alter (the pack is not what its manifest or its own records say) or differ (the audit or
// a member lookup disagrees). Those two flags become Intact and Reproduce; v.Notes touches
// neither.
struct Checker {
  struct Seen {
    // Error is empty for a member that could be read; Sha256 is what the manifest's hash is
    // compared with.
    std::string Error, Sha256;
  };
  std::map<std::string, Seen> entries;  // first of each name
  Verdict v;
  bool altered = false, differs = false;
  std::vector<std::pair<Kind, std::string>> lines;
  // Counts the problems past the cap as well, which is how problems knows how many lines were held
  // back.
  std::array<size_t, size_t(Kind::Count)> counts{};

  void add(Kind k, std::string line) {
    if (++counts[size_t(k)] <= kMaxProblemsPerKind) lines.emplace_back(k, std::move(line));
  }
  void alter(Kind k, std::string line) {
    // Set before the cap applies, so a problem whose line is dropped still counts against the
    // verdict.
    altered = true;
    add(k, std::move(line));
  }
  void differ(Kind k, std::string line) {
    differs = true;
    add(k, std::move(line));
  }
  // The problem lines, each kind's overflow told after its last line shown.
  std::vector<std::string> problems() {
    // Kept lines still to come, per kind; reaching zero marks the kind's last one. Were the cap 20
    // and a kind had 23 problems, its 20th line would be followed by one telling of 3 more.
    std::array<size_t, size_t(Kind::Count)> left{};
    for (const auto& [k, line] : lines) ++left[size_t(k)];
    std::vector<std::string> out;
    out.reserve(lines.size() + size_t(Kind::Count));
    for (auto& [k, line] : lines) {
      // Moves the lines out, so problems can be called once, after the other checks have reported.
      out.push_back(std::move(line));
      const size_t i = size_t(k);
      if (--left[i] == 0 && counts[i] > kMaxProblemsPerKind)
        out.push_back(fmt::format(fmt::runtime(kMoreProblems), counts[i] - kMaxProblemsPerKind));
    }
    return out;
  }

  bool readable(const std::string& name) const {
    auto it = entries.find(name);
    return it != entries.end() && it->second.Error.empty();
  }

  void hashes(const Manifest& m) {
    // The manifest does not have to list itself: starting with its name here keeps the second loop
    // from reporting it as unlisted.
    std::set<std::string> listed = {kManifest};
    for (const auto& f : m.Files) {
      listed.insert(f.Name);
      auto it = entries.find(f.Name);
      if (it == entries.end())
        alter(Kind::File, "missing: " + f.Name);
      else if (!it->second.Error.empty())
        alter(Kind::File, "unreadable: " + f.Name + " (" + it->second.Error + ")");
      else if (it->second.Sha256 != f.Sha256)
        alter(Kind::File, "changed: " + f.Name);
    }
    // The other direction: members the archive holds and the manifest does not name.
    for (const auto& [name, e] : entries) {
      if (!listed.count(name)) alter(Kind::File, "not in the manifest: " + name);
    }
  }

  void records(const Manifest& m, const std::map<std::string, Outcome>& read) {
    imp::ForEachKind([&](const auto& k) {
      const std::string kind(k.Name), path = RecordsPath(kind);
      auto it = read.find(path);
      // A file that was absent or unreadable gave no row count to compare; hashes deals with
      // those.
      if (it == read.end() || !it->second.read) return;
      if (!it->second.error.empty()) {
        alter(Kind::Records, it->second.error);
        return;
      }
      const size_t held = it->second.rows;
      auto listed = m.Records.find(kind);
      if (listed == m.Records.end() || listed->second != held)
        alter(Kind::Records,
              path + ": " + std::to_string(held) + " records, the manifest lists " +
                  (listed == m.Records.end() ? "none" : std::to_string(listed->second)));
    });
  }

  void decisions(const Manifest& m, const Outcome& read) {
    // As in records, an absent or unreadable file has no count to hold against the manifest.
    if (!read.read) return;
    if (!read.error.empty())
      alter(Kind::Decisions, std::string(kDecisions) + ": " + read.error);
    else if (m.Decisions != read.rows)
      alter(Kind::Decisions, std::string(kDecisions) + ": " + std::to_string(read.rows) +
                                 " decisions, the manifest lists " + std::to_string(m.Decisions));
  }

  // Each member row of members.csv must equal its record, in the records of
  // its own kind, both as written. Returns the layout of members.csv, or
  // nothing when its header names neither this program's nor the previous
  // release's columns.
  const MemberColumns* members(std::string_view csv, const imp::Result& recs) {
    // Stays null when the header is refused. A fault in a later record leaves it set, so Verify
    // still learns how the texts were written.
    const MemberColumns* layout = nullptr;
    // Per member kind: id → position in its records, made when first wanted.
    std::vector<std::optional<std::unordered_map<std::string_view, size_t>>> byID(
        std::size(kMemberKinds));
    bool first = true;
    try {
      forEachRecord(csv, [&](const util::CsvRecord& row, int line) {
        if (first) {
          first = false;
          for (const MemberColumns* known : {&memberColumns(), &previousMemberColumns()})
            if (row == known->Header) layout = known;
          if (!layout) throw util::Error("header does not name the member columns");
          return;
        }
        const MemberColumns& mc = *layout;
        // Takes the guard off for the kind lookup and for messages. The comparisons with the
        // records use the cells as written instead.
        const auto text = [&](std::string_view written) {
          return mc.Guarded ? cellText(written) : written;
        };
        const std::string at = std::string(kMembers) + ": line " + std::to_string(line) + ": ";
        // A row of the wrong width is reported and skipped, and reading goes on with the next.
        // Past this test, the column positions of the layout can index the row.
        if (row.size() != mc.Header.size()) {
          alter(Kind::Members, at + std::to_string(row.size()) + " fields, the header names " +
                                   std::to_string(mc.Header.size()));
          return;
        }
        const std::string recordKind(text(row[mc.RecordKind]));
        const size_t kind = memberKindIndex(recordKind);
        // npos must be tested first, since it would index far outside Cols. A kind without columns
        // in this layout cannot be compared either.
        if (kind == std::string_view::npos || mc.Cols[kind].empty()) {
          alter(Kind::Members,
                at + mc.Header[mc.RecordKind] + " " + recordKind + " is no kind of finding member");
          return;
        }
        // The first column of a kind holds the record's ID, the key of the index built below.
        const std::string_view written = row[mc.Cols[kind][0]];
        const std::string id(text(written));
        const std::string_view group = text(row[MemberColumns::kGroup]);
        imp::WithKind(recordKind, [&](const auto& k) {
          const auto& list = recs.*k.Rows;
          auto& index = byID[kind];
          // Built at the first row of the kind and reused for the later ones. The keys are views
          // of the ID strings in recs, so recs must not change while members runs. When an ID
          // occurs twice, emplace keeps the first position.
          if (!index) {
            index.emplace();
            index->reserve(list.size());
            for (size_t i = 0; i < list.size(); ++i) index->emplace(list[i].ID, i);
          }
          // Looks up the written form rather than id, because recs still holds its guards at this
          // point.
          auto it = index->find(written);
          if (it == index->end()) {
            // Reported through differ, so a member without a record leaves Intact as it was and
            // clears Reproduce.
            differ(Kind::MemberMissing, "member " + id + " of finding " + std::string(group) +
                                            " is not in " + RecordsPath(recordKind));
            return;
          }
          const auto& r = list[it->second];
          for (size_t f = 0; f < k.Fields.size(); ++f) {
            const auto& field = k.Fields[f];
            // f steps through k.Fields and the kind's columns together, so both must keep the same
            // order.
            const std::string& got = row[mc.Cols[kind][f]];
            // Cents are compared as std::to_string writes them, so 07 in members.csv differs from
            // a record of 7.
            const bool same =
                field.Cents ? got == std::to_string(r.*field.Cents) : got == r.*field.Text;
            if (!same) {
              alter(Kind::MemberDiffers, "record " + id + " of " + RecordsPath(recordKind) +
                                             " differs from " + kMembers + " in " + field.Column);
              // One problem per row is enough; the fields after the first difference are not
              // looked at.
              break;
            }
          }
        });
      });
      // No record came at all, so the header test inside the callback did not run.
      if (first) throw util::Error("header does not name the member columns");
    } catch (const util::Error& e) {
      alter(Kind::Members, std::string(kMembers) + ": " + e.what());
    }
    return layout;
  }

  void rules(const Manifest& m) {
    const Json mine = ruleTable();
    for (const auto& [key, value] : mine.items()) {
      // A key the pack lacks comes out as null. Differences become notes, because a changed rule
      // table may explain a failed re-audit without being a fault of the pack.
      const Json theirs = m.Rules.value(key, Json());
      if (theirs != value)
        v.Notes.push_back("rule table differs from this program's in " + key + ": " +
                          shown(theirs) + " in the pack, " + shown(value) + " here");
    }
  }

  // The audit of the pack's records against its stored findings.
  void reproduce(const std::optional<StoredFindings>& stored, const std::string& unreadable,
                 const imp::Result& recs) {
    // An unparsable findings.json also leaves stored empty, so this test comes first to give the
    // precise reason.
    if (!unreadable.empty()) {
      differ(Kind::Findings, unreadable);
      return;
    }
    if (!stored) {
      differ(Kind::Findings, std::string("no readable ") + kFindings + " to compare with");
      return;
    }
    // The records must have gone through unguard by now, or the audit would work on texts that
    // still carry their guards.
    const model::Corpus corpus{recs.Invoices, recs.Payments};
    const engine::Audits found = engine::AuditAll(corpus);
    const audit::RiskTables risk = audit::AtRisk(corpus, found.Payments, found.Invoices);

    const std::pair<const char*, int64_t> counts[] = {
        {"PayGroups", int64_t(found.Payments.Groups.size())},
        {"PayPairs", int64_t(found.Payments.Pairs.size())},
        {"InvGroups", int64_t(found.Invoices.Groups.size())},
        {"InvPairs", int64_t(found.Invoices.Pairs.size())},
        {"Orphans", found.Payments.OrphanPayments}};
    for (const auto& [name, now] : counts) {
      // A count missing from the stored run is read as null, which equals no number and is
      // therefore reported.
      const Json was = stored->Run.value(name, Json());
      if (was != now)
        differ(Kind::Run, std::string("run ") + name + " differs: " + shown(was) +
                              " in the pack, " + std::to_string(now) + " on re-audit");
    }

    // The stored findings still waiting to be found again. Keys and pointers refer into stored,
    // which outlives the map.
    std::map<std::string_view, const Json*> byKey;
    for (const Json& f : stored->Findings)
      byKey[f.at("groupKey").get_ref<const std::string&>()] = &f;
    // The finding found again: compared field by field, then no longer awaited.
    const auto check = [&](const std::string& key, const std::vector<std::string>& members,
                           const std::vector<std::pair<const char*, Json>>& fields,
                           bool bankHistory) {
      auto it = byKey.find(key);
      if (it == byKey.end()) {
        std::string ids;
        for (const auto& m : members) ids += (ids.empty() ? "" : ", ") + m;
        differ(Kind::Extra,
               "finding " + key + " (" + ids + ") is found on re-audit but not in the pack");
        return;
      }
      const Json& s = *it->second;
      for (const auto& [name, now] : fields) {
        // The previous release kept no evidence; findings.json's hash guards what it did keep.
        if (std::string_view(name) == kEvidence && !s.contains(name)) continue;
        // A field the stored finding lacks counts as null and differs from any value the re-audit
        // gives.
        const Json was = s.value(name, Json());
        if (was == now) continue;
        const std::string line = "finding " + key + " differs in " + name + ": " + shown(was) +
                                 " in the pack, " + shown(now) + " on re-audit";
        // The bank history of re-imports words a change its own way.
        if (bankHistory && std::string_view(name) == kEvidence)
          v.Notes.push_back(line + bankHistoryNote);
        else
          differ(Kind::Differs, line);
      }
      // Whatever is left in byKey after all the audits was not found again, and the last loop
      // reports it.
      byKey.erase(it);
    };
    // Rebuilds each group's stored form from the fresh audit; pairs[g] holds the pairs of
    // f.Groups[g]. The score starts at 0, so a group without pairs gets 0.
    const auto compare = [&](const model::Findings& f, const std::string& kind) {
      const auto pairs = db::GroupPairs(f);
      for (size_t g = 0; g < f.Groups.size(); ++g) {
        const std::string key = db::GroupKey(kind, f.Groups[g]);
        Json pj = Json::array();
        int64_t maxScore = 0;
        for (const auto& p : pairs[g]) {
          pj.push_back(model::toJson(p));
          maxScore = std::max<int64_t>(maxScore, p.Score);
        }
        // A group missing from a risk table gets the type's empty value, such as 0 for an amount,
        // instead of an exception.
        const auto at = [](const auto& table, const std::string& k) {
          auto i = table.find(k);
          return i == table.end() ? decltype(i->second){} : i->second;
        };
        check(key, f.Groups[g],
              {{"pairs", pj},
               {"maxScore", maxScore},
               {"amountAtRiskCents", at(risk.Amounts, key)},
               {"vendor", at(risk.Vendors, key)},
               {"invoiceNos", at(risk.InvoiceNos, key)}},
              false);
      }
    };
    compare(found.Payments, "payments");
    compare(found.Invoices, "invoices");
    // The vendor master checks, on the master and payments the pack holds;
    // the bank history of re-imports is not in the pack.
    if (!recs.Vendors.empty()) {
      for (const auto& r : audit::VendorRows(vendorcheck::Check(recs.Vendors, {}, recs.Payments))) {
        Json pj = Json::array();
        for (const auto& p : r.Pairs) pj.push_back(model::toJson(p));
        // The last argument reads the first rule of the first pair without a test, so each row
        // must have a pair with at least one rule. It picks the findings whose evidence may differ
        // with a mere note.
        check(r.GroupKey, r.Members,
              {{"pairs", pj},
               {"maxScore", r.MaxScore},
               {"amountAtRiskCents", r.AmountAtRisk},
               {"vendor", r.Vendor},
               {"invoiceNos", r.InvoiceNos},
               {kEvidence, r.Evidence}},
              r.Pairs[0].Rules[0] == vendorcheck::kBankChangedBeforePayment);
      }
    }
    for (const auto& [key, f] : byKey) {
      const std::string line =
          "finding " + std::string(key) + " of the pack is not found on re-audit";
      // The same rule test as for the rows above, made on stored JSON through firstRule, which
      // gives an empty text when the shape does not fit.
      if (firstRule(*f) == vendorcheck::kBankChangedBeforePayment)
        v.Notes.push_back(line + bankHistoryNote);
      else
        differ(Kind::Missing, line);
    }
  }
  static constexpr const char* bankHistoryNote =
      " (a bank change may come from the bank history of re-imports, which the pack does not hold)";
};

}  // namespace

// A missing, unreadable or malformed manifest throws, while faults in the other members go into
// the verdict. The order matters: the first pass fills entries and recs, members compares the
// records while they are as written, unguard strips them, and reproduce audits the result.
// problems comes last, once everything has reported.
Verdict Verify(const std::string& zipBytes) {
  Checker c;
  std::string manifestText, findingsText;
  std::map<std::string, Outcome> records;
  Outcome decisions;
  imp::Result recs;
  std::set<std::string> recordPaths;
  imp::ForEachKind([&](const auto& k) { recordPaths.insert(RecordsPath(std::string(k.Name))); });

  // First pass: every member hashed; the CSV members read as they come and
  // let go, so only one member's bytes are held at a time. members.csv waits
  // for a second pass, once the records it is checked against are in.
  std::set<std::string> taken;
  readArchive(
      zipBytes,
      [&](const std::string& name) {
        const bool wanted =
            name == kManifest || name == kFindings || name == kDecisions || recordPaths.count(name);
        // A second member of the same name is hashed without asking for its bytes; the first one
        // counts.
        return wanted && !taken.count(name) ? Want::Bytes : Want::Hash;
      },
      [&](Inflated& e) {
        // emplace fails on a repeated name, so the first entry and its hash stay, and the data is
        // not read twice into recs.
        if (!c.entries.emplace(e.Name, Checker::Seen{e.Error, e.Sha256}).second) {
          c.alter(Kind::File, "held twice: " + e.Name);
          return;
        }
        taken.insert(e.Name);
        // The error is already kept in entries, where hashes and readable find it.
        if (!e.Error.empty()) return;
        if (e.Name == kManifest)
          manifestText = std::move(e.Data);
        else if (e.Name == kFindings)
          findingsText = std::move(e.Data);
        else if (e.Name == kDecisions) {
          decisions.read = true;
          try {
            // Counts the header too, hence the decrement below: a header and 4 decisions give 5,
            // then 4.
            forEachRecord(e.Data, [&](const util::CsvRecord&, int) { ++decisions.rows; });
            // The first record is the header.
            if (decisions.rows == 0)
              decisions.error = "no header";
            else
              --decisions.rows;
          } catch (const util::Error& err) {
            // rows may hold a partial count here; Checker::decisions looks at error first and
            // leaves it unused.
            decisions.error = err.what();
          }
        } else if (recordPaths.count(e.Name)) {
          Outcome& o = records[e.Name];
          o.read = true;
          // The prefix takes 8 bytes and the suffix 4, so records/abc.csv, 15 bytes long, leaves
          // the 3 of abc.
          const std::string kind = e.Name.substr(8, e.Name.size() - 8 - 4);  // records/<kind>.csv
          imp::WithKind(kind, [&](const auto& k) {
            auto& list = recs.*k.Rows;
            try {
              // Kept as written, since the layout that tells whether texts carry guards is known
              // after the second pass.
              ReadRecordsCsv(e.Data, kind, recs, Cells::Written);
              o.rows = list.size();
            } catch (const util::Error& err) {
              o.error = err.what();
              // Drops the rows read before the fault, so the audit does not run on part of a file,
              // and gives up their memory, which clear would keep.
              std::vector<typename std::decay_t<decltype(list)>::value_type>().swap(list);
            }
          });
        }
      });

  auto it = c.entries.find(kManifest);
  if (it == c.entries.end()) throw util::Error(std::string("not a pack: no ") + kManifest);
  if (!it->second.Error.empty())
    throw util::Error(std::string("not a pack: ") + kManifest + " " + it->second.Error);
  const Manifest manifest = ReadManifest(manifestText);
  std::string().swap(manifestText);
  // The manifest's own hash can stand for the whole pack, as it lists the hashes of the other
  // members.
  c.v.Digest = it->second.Sha256;

  std::optional<StoredFindings> stored;
  std::string findingsFault;
  if (c.readable(kFindings)) {
    try {
      stored = ReadFindings(findingsText);
    } catch (const util::Error& e) {
      // Kept for reproduce, which reports it as the reason nothing could be compared.
      findingsFault = e.what();
    }
    std::string().swap(findingsText);
  }

  c.hashes(manifest);
  c.decisions(manifest, decisions);
  c.records(manifest, records);
  // The records stay as written until members.csv tells how they were
  // written: the previous release wrote every text as it is.
  const MemberColumns* layout = nullptr;
  if (c.readable(kMembers)) {
    bool done = false;
    readArchive(
        zipBytes,
        [&](const std::string& name) {
          // done limits this to the first members.csv, the same one whose hash is in entries.
          return name == kMembers && !done ? Want::Bytes : Want::Skip;
        },
        [&](Inflated& e) {
          done = true;
          if (e.Error.empty()) layout = c.members(e.Data, recs);
        });
  }
  // Without a known layout the records are taken as guarded, the way RecordsCsv writes them. This
  // must follow members, which compares written forms, and precede reproduce.
  if (!layout || layout->Guarded) unguard(recs);
  c.rules(manifest);
  c.reproduce(stored, findingsFault, recs);
  c.v.Problems = c.problems();
  c.v.Intact = !c.altered;
  c.v.Reproduce = !c.differs;
  // c.v is a member of a local, not a local itself, so without the move the return would copy it.
  return std::move(c.v);
}

// Notes do not show in this line; it tells the two flags alone.
std::string VerdictLine(const Verdict& v) {
  return std::string(v.Intact ? "pack intact" : "pack altered") + "; " +
         (v.Reproduce ? "findings reproduce" : "findings do not reproduce");
}

}  // namespace qv::pack
