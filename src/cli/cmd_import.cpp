// The import, profiles and auditdb commands.
#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "audit/audit.h"
#include "cli/cli.h"
#include "db/db.h"
#include "imp/imp.h"
#include "imp/kinds.h"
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

// Chunks of records on their way from the thread that makes them to the one
// that stores them. At most a few wait, so memory stays bounded.
class ChunkQueue {
 public:
  // Waits for room; false when the reader has stopped taking chunks.
  bool push(imp::Result&& chunk) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return chunks_.size() < kMaxWaiting || abandoned_; });
    if (abandoned_) return false;
    chunks_.push_back(std::move(chunk));
    changed_.notify_all();
    return true;
  }
  // No more chunks; a failure is handed on to the reader.
  void finish(std::exception_ptr failure) {
    const std::lock_guard lock(mu_);
    finished_ = true;
    failure_ = failure;
    changed_.notify_all();
  }
  // The next chunk; nullopt after the last. Rethrows the maker's failure.
  std::optional<imp::Result> pop() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return !chunks_.empty() || finished_; });
    if (chunks_.empty()) {
      if (failure_) std::rethrow_exception(failure_);
      return std::nullopt;
    }
    imp::Result chunk = std::move(chunks_.front());
    chunks_.pop_front();
    changed_.notify_all();
    return chunk;
  }
  // The reader takes no more: a waiting maker is let go.
  void abandon() {
    const std::lock_guard lock(mu_);
    abandoned_ = true;
    chunks_.clear();
    changed_.notify_all();
  }

 private:
  static constexpr size_t kMaxWaiting = 4;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<imp::Result> chunks_;
  bool finished_ = false, abandoned_ = false;
  std::exception_ptr failure_;
};

// Rows converted and handed to the store at a time.
constexpr size_t kChunkRows = 32768;
// Records of a CSV file read before the rest: the header is looked for among them.
constexpr size_t kHeadRecords = 21;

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
    throw StoreFailure{util::UserText(e)};
  }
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
  if (result.Rejected() > 10)
    fmt::format_to(line, "  ... and {} more rejects\n", result.Rejected() - 10);
  return text;
}

// Thrown by the conversion when rows were read and every one was rejected:
// an empty batch would report a failure as an import.
struct NothingImported {};

// The rejects, and the failure, of a file whose every row was rejected.
int nothingImported(const imp::Result& result) {
  out(rejectLines(result));
  std::fflush(stdout);
  errLine(
      fmt::format("nothing imported: all {} rows with data were rejected, so nothing was stored",
                  util::groupedDigits(uint64_t(result.Rejected()))));
  return 1;
}

// --undo ID: the batch's records that no later batch replaced go, with the
// batch, and the records it replaced come back.
int runUndo(const Args& rest, const std::string& word) {
  const auto id = util::parseInt64(word);
  if (!id || *id < 1) {
    errLine("bad --undo: " + util::quote(word) + " (want an import number)");
    return 1;
  }
  db::Store store = openDB(flagVal(rest, "db", "quarvel.db"));
  const auto undone = storeStep([&] { return store.Imports().UndoImport(*id); });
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

int runImport(const Args& rest) {
  if (const std::string undo = flagVal(rest, "undo", ""); !undo.empty()) return runUndo(rest, undo);
  const std::string company = flagVal(rest, "company", "");
  const std::string kind = flagVal(rest, "kind", "");
  const std::string file = flagVal(rest, "file", "");
  const std::string preset = flagVal(rest, "preset", "generic");
  std::string unit = flagVal(rest, "amount-unit", "");
  const std::string dateOrderWord = flagVal(rest, "date-order", "");
  const std::string delimiterWord = flagVal(rest, "delimiter", "");
  const std::string headerRowWord = flagVal(rest, "header-row", "");
  const std::string mapSpec = flagVal(rest, "map", "");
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
  const char delimiter = imp::delimiterFromWord(delimiterWord).value_or(char(0));
  std::optional<int64_t> headerRow;
  if (!headerRowWord.empty()) {
    headerRow = util::parseInt64(headerRowWord);
    if (!headerRow || *headerRow < 1 || *headerRow > 1048576) {
      errLine("bad --header-row: " + util::quote(headerRowWord) + " (want a row number from 1)");
      return 1;
    }
  }

  db::Store store = openDB(flagVal(rest, "db", "quarvel.db"));
  const int64_t cid = storeStep([&] { return store.Companies().CompanyID(company); });

  // A large CSV file is not held as a table of text: its head is, and the
  // data rows are counted now and read again a part at a time while the
  // records are stored. A workbook, a vendor master and a header row below
  // the head are read whole.
  std::optional<imp::CsvSource> csv;
  imp::Table whole;
  size_t dataRows = 0;
  try {
    const imp::ReadOptions opts{delimiter, flagVal(rest, "sheet", "")};
    if (!imp::IsWorkbookName(file) && kind != imp::kVendors.Name)
      csv.emplace(file, opts, kHeadRecords);
    if (!csv) whole = imp::ReadTable(file, opts);
    imp::Table& read = csv ? csv->head() : whole;
    std::optional<int> line = headerRow ? std::optional<int>(int(*headerRow)) : std::nullopt;
    if (!line) {
      std::vector<db::Profile> saved;
      try {
        saved = store.Imports().Profiles(cid, kind);
      } catch (const std::exception&) {
        // Without saved profiles the header row is found by automatic mapping alone.
      }
      line = imp::FindHeaderRow(read, kind, preset, [&](const auto& headers) {
        return std::any_of(saved.begin(), saved.end(),
                           [&](const auto& p) { return p.Headers == headers; });
      });
    }
    if (csv && line && !csv->useHeaderRow(*line)) {
      csv.reset();
      whole = imp::ReadTable(file, opts);
    }
    if (!csv && line) imp::UseHeaderRow(whole, *line);
    dataRows = csv ? csv->count() : whole.rowCount();
  } catch (const std::exception& e) {
    errLine(std::string("read file: ") + util::UserText(e));
    return 1;
  }
  imp::Table& table = csv ? csv->head() : whole;
  out(fmt::format("file: {} ({} data rows, {} columns)\nheaders: {}\n", file, dataRows,
                  table.Headers.size(), join(table.Headers, " | ")));
  out(readingNotes(table));

  imp::Mapping mapping;
  std::string source;
  if (!mapSpec.empty()) {
    try {
      mapping = imp::ParseMappingSpec(mapSpec);
    } catch (const std::exception& e) {
      errLine(std::string("bad --map: ") + util::UserText(e));
      return 1;
    }
    source = "explicit --map";
  } else if (!profileName.empty()) {
    const auto found =
        storeStep([&] { return store.Imports().FindProfile(cid, kind, profileName); });
    if (!found) {
      errLine("profile not found: " + profileName);
      return 1;
    }
    mapping = found->Mapping;
    source = "saved profile " + profileName;
  } else {
    const imp::MappingChoice choice = imp::ChooseMapping(
        table.Headers, preset,
        [&]() -> std::optional<imp::SavedMapping> {
          if (auto p = store.Imports().MatchProfile(cid, kind, table.Headers))
            return imp::SavedMapping{p->Name, p->Mapping};
          return std::nullopt;
        },
        kind);
    mapping = choice.Mapping;
    if (choice.Profile) {
      source = "saved profile (header match) " + *choice.Profile;
    } else {
      source = "auto-map preset=" + preset;
      if (!mapping.CompleteFor(kind)) {
        err(fmt::format(
            "auto-map incomplete for kind {}: mapping is {}\nheaders were: {}\nuse --map to "
            "specify columns\n",
            kind, mapping.String(), join(table.Headers, " | ")));
        return 1;
      }
    }
  }
  out(fmt::format("mapping: {}  [{}]\n", mapping.String(), source));

  if (unit.empty()) {
    unit = imp::unitFromHeader(table, mapping);
    if (unit.empty()) {
      unit = "dollars";
    } else {
      out("amount unit: " + unit + " (the amount column's header " +
          util::quote(table.Headers[size_t(mapping.Amount)]) + " says so)\n");
    }
  }
  imp::Result result;
  int64_t importID = 0, stored = 0;
  db::ImportCounts counts;
  const db::Fingerprint print = db::FingerprintOf(table, mapping);
  if (kind == imp::kVendors.Name) {
    // The vendor master is stored whole: its bank history is taken first.
    result = imp::ConvertTaking(table, mapping, kind, unit, imp::kRowIDPrefix, dateOrder);
    if (!result.Dates.Reason.empty()) out("date order: " + result.Dates.Reason + "\n");
    if (result.Total() == 0 && result.Rejected() > 0) return nothingImported(result);
    try {
      importID = store.Imports().RecordImport(cid, kind, baseName(file), profileName, result, print,
                                              &counts);
    } catch (const std::exception& e) {
      errLine(std::string("store import: ") + util::UserText(e));
      return 1;
    }
    stored = result.Total();
  } else {
    const imp::DateOrderChoice dates = csv ? csv->dateOrder(mapping.Date, dateOrder)
                                           : imp::ChooseDateOrder(table, mapping.Date, dateOrder);
    if (!dates.Reason.empty()) out("date order: " + dates.Reason + "\n");
    // Records are stored chunk by chunk while the next ones are made, so
    // converting and storing share the machine's cores.
    ChunkQueue chunks;
    std::thread maker([&] {
      try {
        int64_t made = 0;
        const auto push = [&](imp::Result&& chunk) {
          made += chunk.Total();
          chunks.push(std::move(chunk));
        };
        if (csv) {
          imp::PartConverter converter(mapping, kind, unit, imp::kRowIDPrefix, dates, result);
          imp::CsvSource::Parts parts = csv->rows();
          imp::Table part;
          while (parts.next(part, kChunkRows)) converter.convert(part, push);
        } else {
          imp::ConvertInChunks(table, mapping, kind, unit, imp::kRowIDPrefix, dates, kChunkRows,
                               result, push);
        }
        if (made == 0 && result.Rejected() > 0) throw NothingImported{};
        chunks.finish(nullptr);
      } catch (...) {
        chunks.finish(std::current_exception());
      }
    });
    std::optional<std::string> failure;
    bool nothing = false;
    try {
      importID = store.Imports().RecordImportChunks(
          cid, kind, baseName(file), profileName, [&] { return chunks.pop(); }, result, print,
          &counts);
    } catch (const NothingImported&) {
      nothing = true;  // the batch went with the transaction
    } catch (const std::exception& e) {
      failure = util::UserText(e);
    } catch (...) {
      failure = "unknown error";
    }
    chunks.abandon();
    maker.join();
    // The rows are no longer needed; only the headers are kept for the profile.
    table.releaseRows();
    if (nothing) return nothingImported(result);
    if (failure) {
      errLine("store import: " + *failure);
      return 1;
    }
    stored = counts.New + counts.Replaced;
  }
  std::string report;
  auto line = std::back_inserter(report);
  fmt::format_to(line,
                 "import #{}: {} rows stored, {} rejected, {} empty rows skipped, {} ambiguous "
                 "slash-dates (read as {})\n",
                 importID, stored, result.Rejected(), result.SkippedEmptyRows,
                 result.AmbiguousDates,
                 result.Dates.Order == imp::DateOrder::DayFirst ? "DD/MM" : "MM/DD");
  fmt::format_to(line, "records: {} new, {} replaced existing ones\n", counts.New, counts.Replaced);
  if (result.SkippedTotalRows)
    fmt::format_to(line, "totals lines skipped: {}\n", result.SkippedTotalRows);
  report += rejectLines(result);
  out(report);

  if (!saveName.empty()) {
    storeStep([&] {
      store.Imports().SaveProfile(cid, db::Profile{saveName, kind, table.Headers, mapping});
    });
    out(fmt::format("profile saved: {} for company {} ({})\n", util::quote(saveName),
                    util::quote(company), kind));
  }

  const db::RecordCounts n = storeStep([&] { return store.Records().Counts(cid); });
  out(fmt::format("company {} totals: {} invoices, {} payments across {} imports\n",
                  util::quote(company), n.Invoices, n.Payments, n.Imports));
  if (kind == "vendors") {
    const size_t vendors = storeStep([&] { return store.Records().LoadVendors(cid).size(); });
    const size_t changes = storeStep([&] { return store.Records().LoadBankChanges(cid).size(); });
    out(fmt::format("vendor master: {} vendors, {} bank detail changes on file\n", vendors,
                    changes));
  }
  return 0;
}

int runProfiles(const Args& rest) {
  const std::string company = flagVal(rest, "company", "");
  db::Store store = openDB(flagVal(rest, "db", "quarvel.db"));
  const int64_t cid = storeStep([&] { return store.Companies().CompanyID(company); });
  for (const std::string kind : {"invoices", "payments"}) {
    const auto profiles = storeStep([&] { return store.Imports().Profiles(cid, kind); });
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
  const int64_t cid = storeStep([&] { return store.Companies().CompanyID(company); });
  const audit::Run run =
      storeStep([&] { return audit::RunAudit(store, cid, hasFlag(rest, "save")); });

  std::map<std::string, int64_t> rules;
  for (const auto& p : run.Pay.Pairs) {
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
  const auto cid =
      storeStep([&] { return store.Companies().FindCompany(flagVal(rest, "company", "")); });
  if (!cid) return 0;
  const auto batches = storeStep([&] { return store.Imports().ImportBatches(*cid); });
  std::string text;
  const auto line = std::back_inserter(text);
  for (auto b = batches.rbegin(); b != batches.rend(); ++b) {
    fmt::format_to(line, "import #{} {} {} {}: {} rows stored, {} rejected", b->ID, b->ImportedAt,
                   b->Kind, util::quote(b->Filename), b->RowsOK, b->RowsRejected);
    if (!b->UndoneAt.empty()) fmt::format_to(line, ", undone at {}", b->UndoneAt);
    text += '\n';
  }
  out(text);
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
int cmdImports(const Args& rest) { return guarded(runImports, rest); }
int cmdAuditDB(const Args& rest) { return guarded(runAuditDB, rest); }

}  // namespace qv::cli
