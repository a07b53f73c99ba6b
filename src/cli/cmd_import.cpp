// The import, profiles and auditdb commands.
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include "audit/audit.h"
#include "cli/cli.h"
#include "db/db.h"
#include "imp/imp.h"
#include "util/util.h"

namespace qv::cli {

namespace {

void out(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }
void errLine(const std::string& s) {
  const std::string line = s + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string join(const std::vector<std::string>& v, const std::string& sep) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += sep;
    s += v[i];
  }
  return s;
}

// The last element of a slash-separated path ("a/b.csv" → "b.csv", "dir/" → "dir").
std::string baseName(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return ".";
  if (p == "/") return p;
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Thrown to end a command with the store's error text alone (exit status 2).
struct StoreFailure {
  std::string text;
};

template <class F>
auto storeStep(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    throw StoreFailure{e.what()};
  }
}

int runImport(const Args& rest) {
  const std::string company = flagVal(rest, "company", "");
  const std::string kind = flagVal(rest, "kind", "");
  const std::string file = flagVal(rest, "file", "");
  const std::string preset = flagVal(rest, "preset", "generic");
  const std::string unit = flagVal(rest, "amount-unit", "dollars");
  const std::string mapSpec = flagVal(rest, "map", "");
  const std::string profileName = flagVal(rest, "profile", "");
  const std::string saveName = flagVal(rest, "save-profile", "");
  const auto& kinds = imp::Kinds();
  const bool kindOK = std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
  if (company.empty() || file.empty() || !kindOK) {
    const std::string msg = "import requires --company, --kind (" + join(kinds, "|") + "), --file\n";
    std::fwrite(msg.data(), 1, msg.size(), stderr);
    return 1;
  }

  db::Store store = openDB(flagVal(rest, "db", "quarvel.db"));
  const int64_t cid = storeStep([&] { return store.CompanyID(company); });

  imp::Table table;
  try {
    table = imp::ReadTable(file);
  } catch (const std::exception& e) {
    errLine(std::string("read file: ") + e.what());
    return 1;
  }
  out("file: " + file + " (" + std::to_string(table.Rows.size()) + " data rows, " +
      std::to_string(table.Headers.size()) + " columns)\nheaders: " + join(table.Headers, " | ") +
      "\n");

  imp::Mapping mapping;
  std::string source;
  if (!mapSpec.empty()) {
    try {
      mapping = imp::ParseMappingSpec(mapSpec);
    } catch (const std::exception& e) {
      errLine(std::string("bad --map: ") + e.what());
      return 1;
    }
    source = "explicit --map";
  } else if (!profileName.empty()) {
    const auto found = storeStep([&] { return store.FindProfile(cid, kind, profileName); });
    if (!found) {
      errLine("profile not found: " + profileName);
      return 1;
    }
    mapping = found->Mapping;
    source = "saved profile " + profileName;
  } else {
    const imp::MappingChoice choice =
        imp::ChooseMapping(table.Headers, preset, [&]() -> std::optional<imp::SavedMapping> {
          if (auto p = store.MatchProfile(cid, kind, table.Headers)) return imp::SavedMapping{p->Name, p->Mapping};
          return std::nullopt;
        });
    mapping = choice.Mapping;
    if (choice.Profile) {
      source = "saved profile (header match) " + *choice.Profile;
    } else {
      source = "auto-map preset=" + preset;
      if (!mapping.CompleteFor(kind)) {
        const std::string msg = "auto-map incomplete for kind " + kind + ": mapping is " +
                                mapping.String() + "\nheaders were: " +
                                join(table.Headers, " | ") + "\nuse --map to specify columns\n";
        std::fwrite(msg.data(), 1, msg.size(), stderr);
        return 1;
      }
    }
  }
  out("mapping: " + mapping.String() + "  [" + source + "]\n");

  imp::Result result = imp::Convert(table, mapping, kind, unit, "IMP");
  // The rows are no longer needed; only the headers are kept for the profile.
  std::vector<std::vector<std::string>>().swap(table.Rows);

  int64_t importID = 0;
  try {
    importID = store.RecordImport(cid, kind, baseName(file), profileName, result);
  } catch (const std::exception& e) {
    errLine(std::string("store import: ") + e.what());
    return 1;
  }
  std::string report = "import #" + std::to_string(importID) + ": " +
                       std::to_string(result.Total()) + " rows stored, " +
                       std::to_string(result.Rejects.size()) + " rejected, " +
                       std::to_string(result.SkippedEmptyRows) + " empty rows skipped, " +
                       std::to_string(result.AmbiguousDates) +
                       " ambiguous slash-dates (read as MM/DD)\n";
  const size_t shown = std::min<size_t>(result.Rejects.size(), 10);
  for (size_t i = 0; i < shown; ++i) {
    const imp::Reject& r = result.Rejects[i];
    report += "  reject row " + std::to_string(r.Row) + ": " + r.Field + "=" + util::quote(r.Value) +
              " (" + r.Reason + ")\n";
  }
  if (result.Rejects.size() > 10) {
    report += "  ... and " + std::to_string(result.Rejects.size() - 10) + " more rejects\n";
  }
  out(report);

  if (!saveName.empty()) {
    storeStep([&] { store.SaveProfile(cid, db::Profile{saveName, kind, table.Headers, mapping}); });
    out("profile saved: " + util::quote(saveName) + " for company " + util::quote(company) + " (" +
        kind + ")\n");
  }

  const db::RecordCounts n = storeStep([&] { return store.Counts(cid); });
  out("company " + util::quote(company) + " totals: " + std::to_string(n.Invoices) + " invoices, " +
      std::to_string(n.Payments) + " payments across " + std::to_string(n.Imports) + " imports\n");
  return 0;
}

int runProfiles(const Args& rest) {
  const std::string company = flagVal(rest, "company", "");
  db::Store store = openDB(flagVal(rest, "db", "quarvel.db"));
  const int64_t cid = storeStep([&] { return store.CompanyID(company); });
  for (const std::string kind : {"invoices", "payments"}) {
    const auto profiles = storeStep([&] { return store.Profiles(cid, kind); });
    std::string text;
    for (const auto& p : profiles) {
      text += company + " / " + kind + ": " + util::quote(p.Name) + " -> " + p.Mapping.String() + "\n";
    }
    out(text);
  }
  return 0;
}

int runAuditDB(const Args& rest) {
  const std::string company = flagVal(rest, "company", "");
  db::Store store = openDB(flagVal(rest, "db", "quarvel.db"));
  const int64_t cid = storeStep([&] { return store.CompanyID(company); });
  const audit::Run run = storeStep([&] { return audit::RunAudit(store, cid, hasFlag(rest, "save")); });

  std::map<std::string, int64_t> rules;
  for (const auto& p : run.Pay.Pairs) {
    for (const auto& code : p.Rules) ++rules[code];
  }
  out("company " + util::quote(company) + ": " + std::to_string(run.Invoices) + " invoices, " +
      std::to_string(run.Payments) + " payments audited in " + util::duration(run.Elapsed) + "\n" +
      "payment findings: " + std::to_string(run.Pay.Groups.size()) + " groups / " +
      std::to_string(run.Pay.Pairs.size()) + " pairs; invoice findings: " +
      std::to_string(run.Inv.Groups.size()) + " groups / " + std::to_string(run.Inv.Pairs.size()) +
      " pairs; orphan payments (no register entry): " + std::to_string(run.Pay.OrphanPayments) +
      "\n" + "payment finding rules: " + util::mapText(rules) + "\n");
  if (run.Saved) out("saved as run #" + std::to_string(run.Saved->RunID) + "\n");
  return 0;
}

// Runs a command body; a store failure in the middle prints its text alone.
int guarded(int (*body)(const Args&), const Args& rest) {
  try {
    return body(rest);
  } catch (const StoreFailure& f) {
    std::fflush(stdout);
    errLine(f.text);
    return 2;
  }
}

}  // namespace

int cmdImport(const Args& rest) { return guarded(runImport, rest); }
int cmdProfiles(const Args& rest) { return guarded(runProfiles, rest); }
int cmdAuditDB(const Args& rest) { return guarded(runAuditDB, rest); }

}  // namespace qv::cli
