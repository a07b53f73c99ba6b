// Checking a pack: the manifest's hashes and counts, the member records
// against records/, and the audit of records/ against the pack's findings.
#include <map>
#include <set>
#include <unordered_map>

#include "audit/audit.h"
#include "engine/engine.h"
#include "imp/kinds.h"
#include "pack/internal.h"
#include "pack/pack.h"
#include "util/csv.h"
#include "util/digest.h"
#include "util/json.h"

namespace qv::pack {

using util::Json;

namespace {

// Gathers the verdict as the checks run. Two flags are kept apart because they answer different
// questions: an extra file that the manifest does not list makes the pack altered, yet its
// findings may still reproduce.
struct Checker {
  // Borrowed pointers: the vector of entries they point into must outlive the Checker and must not
  // grow while it is in use.
  std::map<std::string, const Entry*> entries;
  Verdict v;
  bool altered = false, differs = false;

  // For contradictions inside the pack. The flag it sets becomes Intact in Verify, while differ's
  // becomes Reproduce.
  void alter(std::string line) {
    altered = true;
    v.Problems.push_back(std::move(line));
  }
  void differ(std::string line) {
    differs = true;
    v.Problems.push_back(std::move(line));
  }
  // The member's bytes when it is there and readable.
  const std::string* data(const std::string& name) const {
    // Null stands for both an absent and an unreadable entry. Most callers then return without a
    // word, since an entry that is present but unreadable is already reported by hashes.
    auto it = entries.find(name);
    return it == entries.end() || !it->second->Error.empty() ? nullptr : &it->second->Data;
  }

  void hashes(const Json& manifest) {
    // The manifest does not list itself, so its name is put in beforehand; otherwise the second
    // loop would report it as unlisted.
    std::set<std::string> listed = {kManifest};
    for (const auto& f : manifest.value("files", Json::array())) {
      const std::string name = f.value("name", "");
      listed.insert(name);
      auto it = entries.find(name);
      // Each listed file gives at most one problem, and a read error is tested before the digest
      // because an entry that failed to inflate has no bytes worth hashing.
      if (it == entries.end()) alter("missing: " + name);
      else if (!it->second->Error.empty()) alter("changed: " + name + " (" + it->second->Error + ")");
      else if (util::sha256Hex(it->second->Data) != f.value("sha256", "")) alter("changed: " + name);
    }
    // The opposite direction: the loop above finds what the archive lacks, this one what it holds
    // beyond the list.
    for (const auto& [name, e] : entries) {
      if (!listed.count(name)) alter("not in the manifest: " + name);
    }
  }

  // Every kind's records as the pack holds them; counts checked against the manifest.
  imp::Result records(const Json& manifest) {
    imp::Result out;
    const Json counts = manifest.value("records", Json::object());
    // k.Rows is a pointer to a member of imp::Result, which lets one lambda serve kinds whose
    // record types differ.
    imp::ForEachKind([&](const auto& k) {
      const std::string kind(k.Name), path = RecordsPath(kind);
      const std::string* csv = data(path);
      if (!csv) return;
      try {
        ReadRecordsCsv(*csv, kind, out);
      } catch (const std::exception& e) {
        // The return leaves the lambda for this kind only, so the remaining kinds are still read
        // and checked.
        alter(e.what());
        return;
      }
      const size_t held = (out.*k.Rows).size();
      // With 3 rows held and 4 in the manifest the line reads "3 records, the manifest lists 4"; a
      // kind the manifest leaves out shows as "none".
      if (!counts.contains(kind) || counts[kind] != held)
        alter(path + ": " + std::to_string(held) + " records, the manifest lists " +
              (counts.contains(kind) ? counts[kind].dump() : "none"));
    });
    return out;
  }

  void decisions(const Json& manifest) {
    const std::string* csv = data(kDecisions);
    if (!csv) return;
    try {
      // The header row is not a decision: a file of 6 rows holds 5.
      const size_t held = util::readCsv(*csv, {}).size() - 1;
      // A manifest without the number yields a JSON null, which equals no count and is reported as
      // "null".
      if (manifest.value("decisions", Json()) != held)
        alter(std::string(kDecisions) + ": " + std::to_string(held) + " decisions, the manifest lists " +
              manifest.value("decisions", Json()).dump());
    } catch (const std::exception& e) {
      alter(std::string(kDecisions) + ": " + e.what());
    }
  }

  // Each member row of members.csv must equal its record in records/.
  void members(const imp::Result& recs) {
    const std::string* csv = data(kMembers);
    if (!csv) return;
    std::vector<util::CsvRecord> rows;
    try {
      rows = util::readCsv(*csv, {});
    } catch (const std::exception& e) {
      alter(std::string(kMembers) + ": " + e.what());
      return;
    }
    const std::vector<std::string> header = membersHeader();
    // The columns below are located by their place in membersHeader(), not in the file, so the
    // file's header must be equal in names and order or the wrong cells would be compared.
    if (rows.empty() || rows[0] != header) {
      alter(std::string(kMembers) + ": header does not name the member columns");
      return;
    }
    imp::ForEachKind([&](const auto& k) {
      const auto& list = recs.*k.Rows;
      // The keys are views into the records' own ID strings, so recs must stay unchanged while the
      // index lives. emplace keeps the first of several records with the same ID.
      std::unordered_map<std::string_view, size_t> byID;
      for (size_t i = 0; i < list.size(); ++i) byID.emplace(list[i].ID, i);
      // Starts at 1 to skip the header. Every pass walks all the rows and takes those whose second
      // column names the pass's kind.
      for (size_t i = 1; i < rows.size(); ++i) {
        const auto& row = rows[i];
        if (row[1] != k.Name) continue;
        const std::string& id = row[size_t(std::find(header.begin(), header.end(), "id") - header.begin())];
        auto it = byID.find(id);
        if (it == byID.end()) {
          // A member without its record counts against reproduction, not against intactness,
          // unlike a record whose fields disagree.
          differ("member " + id + " of finding " + row[2] + " is not in " + RecordsPath(row[1]));
          continue;
        }
        for (const auto& field : k.Fields) {
          const auto& r = list[it->second];
          // A field points either at an amount or at a text. Amounts are compared as plain
          // integers in cents, so 1250 must stand in the file as "1250".
          const std::string want = field.Cents ? std::to_string(r.*field.Cents) : r.*field.Text;
          const size_t c = size_t(std::find(header.begin(), header.end(), field.Column) - header.begin());
          if (row[c] != want) {
            alter("record " + id + " of " + RecordsPath(row[1]) + " differs from " + kMembers + " in " +
                  field.Column);
            // One differing column is enough: a row yields at most one problem however many of its
            // cells disagree.
            break;
          }
        }
      }
    });
  }

  // A different rule table adds a note and sets neither flag, because the rules belong to the
  // program that does the checking. It can help to explain findings that fail to reproduce.
  void rules(const Json& manifest) {
    const Json mine = ruleTable(), theirs = manifest.value("rules", Json::object());
    for (const auto& [key, value] : mine.items()) {
      if (theirs.value(key, Json()) != value)
        v.Notes.push_back("rule table differs from this program's in " + key + ": " +
                          theirs.value(key, Json()).dump() + " in the pack, " + value.dump() + " here");
    }
  }

  // The audit of the pack's records against its stored findings.
  void reproduce(const imp::Result& recs) {
    const std::string* text = data(kFindings);
    if (!text) {
      // Without stored findings nothing can be shown to reproduce, so here a missing file is a
      // problem and not a silent return.
      differ(std::string("no readable ") + kFindings + " to compare with");
      return;
    }
    Json stored;
    try {
      stored = Json::parse(*text);
    } catch (const std::exception& e) {
      differ(std::string(kFindings) + ": " + e.what());
      return;
    }
    const model::Corpus corpus{recs.Invoices, recs.Payments};
    const engine::Audits found = engine::AuditAll(corpus);
    const audit::RiskTables risk = audit::AtRisk(corpus, found.Payments, found.Invoices);

    const Json run = stored.value("run", Json::object());
    const std::pair<const char*, int64_t> counts[] = {
        {"PayGroups", int64_t(found.Payments.Groups.size())},
        {"PayPairs", int64_t(found.Payments.Pairs.size())},
        {"InvGroups", int64_t(found.Invoices.Groups.size())},
        {"InvPairs", int64_t(found.Invoices.Pairs.size())},
        {"Orphans", found.Payments.OrphanPayments}};
    for (const auto& [name, now] : counts) {
      // A count missing from the stored run is null and therefore differs from any number, zero
      // included.
      if (run.value(name, Json()) != now)
        differ(std::string("run ") + name + " differs: " + run.value(name, Json()).dump() +
               " in the pack, " + std::to_string(now) + " on re-audit");
    }

    // The stored findings still waiting for a match. Each one that the re-audit finds is erased,
    // so what remains after both compare calls exists in the pack alone.
    std::map<std::string, Json> byKey;
    for (const auto& f : stored.value("findings", Json::array())) byKey[f.value("groupKey", "")] = f;
    const auto compare = [&](const model::Findings& f, const std::string& kind) {
      // Parallel to f.Groups: pairs[g] holds the pairs of group g.
      const auto pairs = db::GroupPairs(f);
      for (size_t g = 0; g < f.Groups.size(); ++g) {
        const std::string key = db::GroupKey(kind, f.Groups[g]);
        auto it = byKey.find(key);
        if (it == byKey.end()) {
          std::string ids;
          for (const auto& m : f.Groups[g]) ids += (ids.empty() ? "" : ", ") + m;
          differ("finding " + key + " (" + ids + ") is found on re-audit but not in the pack");
          continue;
        }
        const Json& s = it->second;
        // Rebuilt in the order of the re-audit; JSON arrays compare element by element, so the
        // stored pairs must have the same order too.
        Json pj = Json::array();
        int64_t maxScore = 0;
        for (const auto& p : pairs[g]) {
          pj.push_back(model::toJson(p));
          maxScore = std::max<int64_t>(maxScore, p.Score);
        }
        // A key without an entry gives the value type's empty value, such as 0 for an amount, and
        // that is what the stored field must then equal.
        const auto at = [](const auto& table, const std::string& k) {
          auto i = table.find(k);
          return i == table.end() ? decltype(i->second){} : i->second;
        };
        const std::pair<const char*, Json> fields[] = {
            {"pairs", pj},
            {"maxScore", maxScore},
            {"amountAtRiskCents", at(risk.Amounts, key)},
            {"vendor", at(risk.Vendors, key)},
            {"invoiceNos", at(risk.InvoiceNos, key)}};
        // Unlike the member rows, every differing field gets its own line.
        for (const auto& [name, now] : fields) {
          if (s.value(name, Json()) != now)
            differ("finding " + key + " differs in " + name + ": " + s.value(name, Json()).dump() +
                   " in the pack, " + now.dump() + " on re-audit");
        }
        // Last, because s refers into the erased node.
        byKey.erase(it);
      }
    };
    // Both kinds draw on the same byKey, so the leftovers can be judged only after the second
    // call.
    compare(found.Payments, "payments");
    compare(found.Invoices, "invoices");
    for (const auto& [key, f] : byKey)
      differ("finding " + key + " of the pack is not found on re-audit");
  }
};

}  // namespace

// Throws util::Error when the archive or its manifest cannot be read, since there is then nothing
// to check against; later mismatches go into the Verdict. records must run before members and
// reproduce, which both work on its result.
Verdict Verify(const std::string& zipBytes) {
  const std::vector<Entry> all = Unzip(zipBytes);
  Checker c;
  for (const auto& e : all) {
    // emplace keeps the first entry of a name, so the later checks see that one and the repeat is
    // only reported.
    if (!c.entries.emplace(e.Name, &e).second) c.alter("held twice: " + e.Name);
  }
  const std::string* text = c.data(kManifest);
  if (!text) throw util::Error(std::string("not a pack: no readable ") + kManifest);
  Json manifest;
  try {
    manifest = Json::parse(*text);
  } catch (const std::exception& e) {
    throw util::Error(std::string("not a pack: ") + kManifest + ": " + e.what());
  }
  if (!manifest.is_object()) throw util::Error(std::string("not a pack: ") + kManifest + " is no object");
  // Taken over the manifest's bytes as stored, not over the parsed JSON, so even a change of white
  // space gives another digest.
  c.v.Digest = util::sha256Hex(*text);

  c.hashes(manifest);
  c.decisions(manifest);
  const imp::Result recs = c.records(manifest);
  c.members(recs);
  c.rules(manifest);
  c.reproduce(recs);
  c.v.Intact = !c.altered;
  c.v.Reproduce = !c.differs;
  // A member of a local is not moved implicitly on return; without std::move the Verdict would be
  // copied.
  return std::move(c.v);
}

// The halves vary independently, as in "pack intact; findings do not reproduce".
std::string VerdictLine(const Verdict& v) {
  return std::string(v.Intact ? "pack intact" : "pack altered") + "; " +
         (v.Reproduce ? "findings reproduce" : "findings do not reproduce");
}

}  // namespace qv::pack
