// The import, profiles and auditdb commands.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>

#include "audit/audit.h"
#include "cli/cli.h"
#include "db/db.h"
#include "imp/imp.h"
#include "ingest/ingest.h"
#include "util/text.h"

namespace qv::cli {

namespace {

void out(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }
void err(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stderr); }
void errLine(const std::string& s) { err(s + "\n"); }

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
  // A trailing slash is left by now only when it is the whole path: "" gives ".", "//" gives "/"
  // and "a/b/" gives "b".
  if (p.empty()) return ".";
  if (p == "/") return p;
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// What was found out about the file while reading it, one line each; nothing
// for a one-sheet UTF-8 comma file headed in its first row.
std::string readingNotes(const imp::Table& t) {
  std::string s;
  if (t.Sheets.size() > 1) {
    const auto pos = std::find(t.Sheets.begin(), t.Sheets.end(), t.Sheet) - t.Sheets.begin();
    s += "sheet: " + t.Sheet + " (tab " + std::to_string(pos + 1) + " of " +
         std::to_string(t.Sheets.size()) + ")\n";
  }
  if (!t.Encoding.empty()) s += "read as " + t.Encoding + "; text stored as UTF-8\n";
  if (t.Delimiter && t.Delimiter != ',')
    s += "delimiter: " + imp::delimiterName(t.Delimiter) + "\n";
  if (t.HeaderLine != 1)
    s += "header row: " + std::to_string(t.HeaderLine) + " (the rows above it are not data)\n";
  return s;
}

// Up to ten rejected rows, then how many more there were.
std::string rejectLines(const imp::Result& result) {
  std::string text;
  auto line = std::back_inserter(text);
  const size_t shown = std::min<size_t>(result.Rejects.size(), 10);
  for (size_t i = 0; i < shown; ++i) {
    const imp::Reject& r = result.Rejects[i];
    fmt::format_to(line, "  reject row {}: {}={} ({})\n", r.Row, r.Field, util::quote(r.Value),
                   r.Reason);
  }
  // With 13 rejects, ten lines are followed by "... and 3 more rejects"; with exactly ten this
  // closing line is left out.
  if (result.Rejected() > 10)
    fmt::format_to(line, "  ... and {} more rejects\n", result.Rejected() - 10);
  return text;
}

// The rejects, and the failure, of a file whose every row was rejected.
int nothingImported(const imp::Result& result) {
  out(rejectLines(result));
  // The rejects may still sit in the standard output buffer; flushing puts them ahead of the
  // failure line when both streams go to the same place.
  std::fflush(stdout);
  errLine(
      fmt::format("nothing imported: all {} rows with data were rejected, so nothing was stored",
                  util::groupedDigits(uint64_t(result.Rejected()))));
  return 1;
}

// --undo ID: the batch's records that no later batch replaced go, with the
// batch, and the records it replaced come back.
int runUndo(const Args& rest, const std::string& word) {
  // The number is checked before the store is opened, so a mistyped one touches nothing. Zero and
  // negative numbers are refused here as well.
  const auto id = util::parseInt64(word);
  if (!id || *id < 1) {
    errLine("bad --undo: " + util::quote(word) + " (want an import number)");
    return 1;
  }
  db::Store store = openDB(flagVal(rest, "db", "quarvel.db"));
  const auto undone = store.Imports().UndoImport(*id);
  // Three outcomes: no value when the import does not exist, Before set when it had been undone
  // earlier (At is then the time of that undo), otherwise the undo took place just now. The first
  // two end with status 1, so a second undo is reported as such.
  if (!undone) {
    errLine(fmt::format("no import #{}", *id));
    return 1;
  }
  if (undone->Before) {
    errLine(fmt::format("import #{} was undone at {}", *id, undone->At));
    return 1;
  }
  std::string back;
  if (undone->Restored > 0)
    back = fmt::format(", {} of them put back as they were before it", undone->Restored);
  out(fmt::format(
      "import #{} undone: {} {} records of {} removed{} (audit findings and decisions are "
      "kept){}\n",
      undone->ID, undone->Removed, undone->Kind, util::quote(undone->File), back,
      undone->KeptReplaced ? ""
                           : "; records it replaced cannot be put back: it was imported before "
                             "they were kept"));
  return 0;
}

// The line naming where the mapping came from.
std::string mappingSource(const ingest::MappingChoice& c, const std::string& preset) {
  // Synonyms leaves the switch for the return below, the one case whose text names the preset.
  // Having no default lets a compiler warn when an enumerator is added and not handled.
  switch (c.From) {
    case ingest::MappingFrom::Spec: return "explicit --map";
    case ingest::MappingFrom::NamedProfile: return "saved profile " + c.Profile;
    case ingest::MappingFrom::MatchedProfile: return "saved profile (header match) " + c.Profile;
    case ingest::MappingFrom::Synonyms: break;
  }
  return "auto-map preset=" + preset;
}

// The order matters: options are checked before the store opens, the job reads the file before a
// mapping is chosen for it, and the unit and date order need that mapping. Lines go out as the
// steps end, so a later failure still leaves what was found out about the file on display.
int runImport(const Args& rest) {
  // --undo takes over the command: besides --db, the other options are not looked at.
  if (const std::string undo = flagVal(rest, "undo", ""); !undo.empty()) return runUndo(rest, undo);
  const std::string company = flagVal(rest, "company", "");
  const std::string kind = flagVal(rest, "kind", "");
  const std::string file = flagVal(rest, "file", "");
  const std::string preset = flagVal(rest, "preset", "generic");
  const std::string dateOrderWord = flagVal(rest, "date-order", "");
  const std::string delimiterWord = flagVal(rest, "delimiter", "");
  const std::string headerRowWord = flagVal(rest, "header-row", "");
  const std::string profileName = flagVal(rest, "profile", "");
  const std::string saveName = flagVal(rest, "save-profile", "");
  const auto& kinds = imp::Kinds();
  const bool kindOK = std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
  if (company.empty() || file.empty() || !kindOK) {
    err(fmt::format("import requires --company, --kind ({}), --file\n", join(kinds, "|")));
    return 1;
  }

  // The option table has screened both words already.
  const imp::DateOrder dateOrder =
      imp::dateOrderFromWord(dateOrderWord).value_or(imp::DateOrder::Auto);
  ingest::Source src;
  src.Path = file;
  src.Kind = kind;
  // char(0) stands for no delimiter given, and an empty sheet name for no sheet given.
  src.Read = {imp::delimiterFromWord(delimiterWord).value_or(char(0)), flagVal(rest, "sheet", "")};
  src.Preset = preset;
  if (!headerRowWord.empty()) {
    const auto headerRow = util::parseInt64(headerRowWord);
    // The upper bound also keeps the value within int for the cast below; 1 and 1048576 pass, 0
    // and 1048577 are refused.
    if (!headerRow || *headerRow < 1 || *headerRow > 1048576) {
      errLine("bad --header-row: " + util::quote(headerRowWord) + " (want a row number from 1)");
      return 1;
    }
    src.HeaderRow = int(*headerRow);
  }

  db::Store store = openDB(flagVal(rest, "db", "quarvel.db"));
  const int64_t cid = store.Companies().CompanyID(company);

  // Optional because the job is built inside the try but used to the end of the function. It is
  // declared after the store it works on, so it is destroyed first.
  std::optional<ingest::Job> job;
  try {
    job.emplace(store, cid, src);
  } catch (const std::exception& e) {
    errLine(std::string("read file: ") + util::UserText(e));
    return 1;
  }
  const imp::Table& table = job->table();
  out(fmt::format("file: {} ({} data rows, {} columns)\nheaders: {}\n", file, job->dataRows(),
                  table.Headers.size(), join(table.Headers, " | ")));
  out(readingNotes(table));

  ingest::MappingChoice choice;
  try {
    // The --map text and the profile name both go in, and the job decides which source applies.
    // The two failures caught here concern the user's own options and end with status 1; others go
    // on to guarded.
    choice = job->chooseMapping({flagVal(rest, "map", ""), profileName});
  } catch (const ingest::BadMapping& e) {
    errLine(std::string("bad --map: ") + e.what());
    return 1;
  } catch (const ingest::NoSuchProfile& e) {
    errLine(e.what());
    return 1;
  }
  const imp::Mapping& mapping = choice.Mapping;
  // This check stops an incomplete mapping only if it came from the automatic match; one from
  // --map or a saved profile goes on to the job.
  if (choice.From == ingest::MappingFrom::Synonyms && !mapping.CompleteFor(kind)) {
    err(fmt::format(
        "auto-map incomplete for kind {}: mapping is {}\nheaders were: {}\nuse --map to "
        "specify columns\n",
        kind, mapping.String(), join(table.Headers, " | ")));
    return 1;
  }
  out(fmt::format("mapping: {}  [{}]\n", mapping.String(), mappingSource(choice, preset)));

  // When the unit came from the header, mapping.Amount is used as an index into Headers, so
  // FromHeader must go with a mapped amount column.
  const ingest::AmountUnit unit = job->unit(mapping, flagVal(rest, "amount-unit", ""));
  if (unit.FromHeader)
    out("amount unit: " + unit.Word + " (the amount column's header " +
        util::quote(table.Headers[size_t(mapping.Amount)]) + " says so)\n");
  const imp::DateOrderChoice dates = job->dates(mapping.Date, dateOrder);
  if (!dates.Reason.empty()) out("date order: " + dates.Reason + "\n");

  ingest::Outcome done;
  // Holds the failure text until after the try. The catch-all below is needed because guarded
  // handles std::exception alone; anything else would escape it.
  std::optional<std::string> failure;
  try {
    done = job->run({mapping, unit.Word, dates, baseName(file), profileName});
  } catch (const std::exception& e) {
    failure = util::UserText(e);
  } catch (...) {
    failure = "unknown error";
  }
  // Status 1 even for a store failure, where failed() would give 2: the line has the form and
  // status of failedStep.
  if (failure) {
    errLine("store import: " + *failure);
    return 1;
  }
  const imp::Result& result = done.Result;
  // No import number means no batch was stored, so this test must come before *done.ImportID is
  // read.
  if (!done.ImportID) return nothingImported(result);
  std::string report;
  auto line = std::back_inserter(report);
  // The order in brackets is the one recorded in the result; an order other than DayFirst is shown
  // as MM/DD.
  fmt::format_to(line,
                 "import #{}: {} rows stored, {} rejected, {} empty rows skipped, {} ambiguous "
                 "slash-dates (read as {})\n",
                 *done.ImportID, done.stored(), result.Rejected(), result.SkippedEmptyRows,
                 result.AmbiguousDates,
                 result.Dates.Order == imp::DateOrder::DayFirst ? "DD/MM" : "MM/DD");
  fmt::format_to(line, "records: {} new, {} replaced existing ones\n", done.Counts.New,
                 done.Counts.Replaced);
  if (result.SkippedTotalRows)
    fmt::format_to(line, "totals lines skipped: {}\n", result.SkippedTotalRows);
  report += rejectLines(result);
  out(report);

  // Reached only after a stored import, so a failed or fully rejected one leaves no profile
  // behind. An exception from here on ends the command as a failure although the batch is already
  // stored.
  if (!saveName.empty()) {
    job->saveProfile(saveName, mapping);
    out(fmt::format("profile saved: {} for company {} ({})\n", util::quote(saveName),
                    util::quote(company), kind));
  }

  const db::RecordCounts n = store.Records().Counts(cid);
  out(fmt::format("company {} totals: {} invoices, {} payments across {} imports\n",
                  util::quote(company), n.Invoices, n.Payments, n.Imports));
  if (kind == "vendors") {
    const size_t vendors = store.Records().LoadVendors(cid).size();
    const size_t changes = store.Records().LoadBankChanges(cid).size();
    out(fmt::format("vendor master: {} vendors, {} bank detail changes on file\n", vendors,
                    changes));
  }
  return 0;
}

int runProfiles(const Args& rest) {
  const std::string company = flagVal(rest, "company", "");
  db::Store store = openDB(flagVal(rest, "db", "quarvel.db"));
  const int64_t cid = store.Companies().CompanyID(company);
  for (const std::string kind : {"invoices", "payments"}) {
    const auto profiles = store.Imports().Profiles(cid, kind);
    std::string text;
    for (const auto& p : profiles)
      fmt::format_to(std::back_inserter(text), "{} / {}: {} -> {}\n", company, kind,
                     util::quote(p.Name), p.Mapping.String());
    out(text);
  }
  return 0;
}

int runAuditDB(const Args& rest) {
  const std::string company = flagVal(rest, "company", "");
  db::Store store = openDB(flagVal(rest, "db", "quarvel.db"));
  const int64_t cid = store.Companies().CompanyID(company);
  const audit::Run run = audit::RunAudit(store, cid, hasFlag(rest, "save"));

  std::map<std::string, int64_t> rules;
  for (const auto& p : run.Pay.Pairs) {
    // A pair counts under each rule it carries, so the figures can add up to more than the pairs:
    // one pair with rules A and B and another with A alone give A 2 and B 1 for two pairs.
    for (const auto& code : p.Rules) ++rules[code];
  }
  out(fmt::format(
      "company {}: {} invoices, {} payments audited in {}\n"
      "payment findings: {} groups / {} pairs; invoice findings: {} groups / {} pairs; orphan "
      "payments (no register entry): {}\n"
      "payment finding rules: {}\n",
      util::quote(company), run.Invoices, run.Payments, util::duration(run.Elapsed),
      run.Pay.Groups.size(), run.Pay.Pairs.size(), run.Inv.Groups.size(), run.Inv.Pairs.size(),
      run.Pay.OrphanPayments, util::mapText(rules)));
  if (run.Vendors > 0) {
    std::map<std::string, int64_t> vendorRules;
    for (const auto& f : run.VendorFindings) ++vendorRules[f.Rule];
    out(fmt::format("vendor master: {} vendors checked, {} findings: {}\n", run.Vendors,
                    run.VendorFindings.size(), util::mapText(vendorRules)));
  }
  if (run.Saved) out(fmt::format("saved as run #{}\n", run.Saved->RunID));
  return 0;
}

// A company's import batches, newest first; reading names no company into being.
int runImports(const Args& rest) {
  db::Store store = openDB(flagVal(rest, "db", "quarvel.db"));
  const auto cid = store.Companies().FindCompany(flagVal(rest, "company", ""));
  // An unknown company is treated as having no batches: nothing is printed and the status is 0.
  if (!cid) return 0;
  const auto batches = store.Imports().ImportBatches(*cid);
  std::string text;
  const auto line = std::back_inserter(text);
  // Walked backwards to put the newest first, which relies on ImportBatches returning the oldest
  // first.
  for (auto b = batches.rbegin(); b != batches.rend(); ++b) {
    fmt::format_to(line, "import #{} {} {} {}: {} rows stored, {} rejected", b->ID, b->ImportedAt,
                   b->Kind, util::quote(b->Filename), b->RowsOK, b->RowsRejected);
    // An undone batch stays in the list, marked with the time of the undo; an empty UndoneAt adds
    // nothing to the line.
    if (!b->UndoneAt.empty()) fmt::format_to(line, ", undone at {}", b->UndoneAt);
    text += '\n';
  }
  out(text);
  return 0;
}

// Runs a command body; a failure it does not report itself ends it as what
// failed says (a store failure in the middle: its text alone, status 2).
int guarded(int (*body)(const Args&), const Args& rest) {
  // A status the body returns passes through unchanged. A store that will not open does not reach
  // the catch, since openDB ends the process itself.
  try {
    return body(rest);
  } catch (const std::exception& e) {
    return failed(e);
  }
}

}  // namespace

int cmdImport(const Args& rest) { return guarded(runImport, rest); }
int cmdProfiles(const Args& rest) { return guarded(runProfiles, rest); }
int cmdImports(const Args& rest) { return guarded(runImports, rest); }
int cmdAuditDB(const Args& rest) { return guarded(runAuditDB, rest); }

}  // namespace qv::cli
