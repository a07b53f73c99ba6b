/*
 * Gathers one company's findings from the store and lays them out as sheets, with a CSV form of
 * the member records. BuildFindings reads the latest run itself, while FindingsOfRun takes a run
 * and its rows from the caller. Both fill Rows first, because addRecoveryAndTrail derives the
 * money per vendor and the decision history from them. FindingsSheets, MembersSheet and MembersCSV
 * only format what they are given and do not touch the store. Amounts stay integer cents until a
 * cell or CSV field is written.
 */
#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>

#include "report/report.h"
#include "report/shared.h"
#include "util/csv.h"

namespace qv::report {

namespace {
using xlsx::Cell;
using xlsx::numCell;
using xlsx::textCell;

// Row order of the summary's status table. A status missing here gets no row in that table, though
// its findings still appear on the other sheets.
const char* const kStatusOrder[] = {"pending", "confirmed", "vendor_contact", "valid"};

// A finding of a payee missing from the master may name thousands of payments.
constexpr size_t kRecordsShown = 10;

// Twelve members give ten ids followed by " and 2 more"; ten or fewer are listed in full, and none
// gives an empty string.
std::string recordsOf(const db::FindingRow& r) {
  std::string s;
  for (size_t i = 0; i < r.Members.size() && i < kRecordsShown; ++i) {
    if (i) s += ", ";
    s += r.Members[i];
  }
  // The size test also keeps the unsigned subtraction below from wrapping around.
  if (r.Members.size() > kRecordsShown)
    s += " and " + std::to_string(r.Members.size() - kRecordsShown) + " more";
  return s;
}
}  // namespace

namespace {

// Money at risk per vendor and the decision trail of the rows' groups.
void addRecoveryAndTrail(db::Store& store, int64_t company, FindingsData& d) {
  // Maps a vendor's text to its index in d.Recovery. An index stays valid when push_back
  // reallocates the vector; a pointer to the element would not.
  std::unordered_map<std::string, size_t> byVendor;
  for (const auto& row : d.Rows) {
    // Runs before the vendors check below, so decisions on vendor master findings reach the trail
    // as well.
    for (auto& h : store.Review().History(company, row.GroupKey)) {
      d.Trail.push_back(TrailEntry{std::move(h.At), row.Kind, row.Vendor, row.InvoiceNos,
                                   std::move(h.Status), std::move(h.Note), h.Undoes != 0});
    }
    // Recovery is money paid twice; vendor master findings are not.
    if (row.Kind == "vendors") continue;
    // The size before push_back is the index the new element will get. For a vendor already seen,
    // try_emplace changes nothing and returns the stored index.
    auto [it, fresh] = byVendor.try_emplace(row.Vendor, d.Recovery.size());
    if (fresh) d.Recovery.push_back(VendorRecovery{row.Vendor, 0, 0, 0});
    VendorRecovery& v = d.Recovery[it->second];
    v.Findings++;
    v.AtRisk += row.AmountAtRisk;
    // Confirmed is a part of AtRisk, not an addition to it: 50000 confirmed and 25000 pending give
    // AtRisk 75000 and Confirmed 50000.
    if (row.Status == "confirmed") v.Confirmed += row.AmountAtRisk;
  }
  // Stable, so vendors with equal risk stay in the order in which the rows first named them.
  std::stable_sort(
      d.Recovery.begin(), d.Recovery.end(),
      [](const VendorRecovery& a, const VendorRecovery& b) { return a.AtRisk > b.AtRisk; });
  // Stamps compare as text, which equals time order for a fixed-width form such as
  // 2024-03-01T08:00:00Z. Entries with the same stamp keep the order of their rows.
  std::stable_sort(d.Trail.begin(), d.Trail.end(),
                   [](const TrailEntry& a, const TrailEntry& b) { return a.At < b.At; });
}

}  // namespace

FindingsData BuildFindings(db::Store& store, const std::string& company, NewCompany unknown) {
  const int64_t id = companyFor(store, company, unknown);
  FindingsData d;
  d.Run = store.Runs().LatestRun(id);
  d.GeneratedAt = localNow();
  d.Company = company;
  // Without a run, Rows, Earlier and Members stay empty, and addRecoveryAndTrail then has nothing
  // to walk.
  if (d.Run) {
    d.Rows = store.Runs().Findings(id, "", "", 100000, 0).Rows;
    d.Earlier = store.Review().EarlierDecisions(d.Run->RunID, 0);
    db::FindingQuery all;
    // Members has to cover the same findings as Rows, so change this limit together with the one
    // passed to Findings above.
    all.Limit = 100000;
    d.Members = store.Review().FindingMembers(id, all);
  }
  d.StatusCounts = store.Runs().StatusCounts(id);
  addRecoveryAndTrail(store, id, d);
  return d;
}

FindingsData FindingsOfRun(db::Store& store, int64_t company, const std::string& name,
                           const db::RunSummary& run, std::vector<db::FindingRow> rows,
                           std::string generatedAt) {
  FindingsData d;
  d.Company = name;
  d.GeneratedAt = std::move(generatedAt);
  d.Run = run;
  std::stable_sort(rows.begin(), rows.end(), [](const db::FindingRow& a, const db::FindingRow& b) {
    if (a.AmountAtRisk != b.AmountAtRisk) return a.AmountAtRisk > b.AmountAtRisk;
    return a.MaxScore > b.MaxScore;
  });
  d.Rows = std::move(rows);
  for (const auto& r : d.Rows) {
    db::StatusCount& c = d.StatusCounts[r.Status];
    c.Count++;
    // Count takes in every kind, the money only payments, which is what the summary's column
    // heading "Money at risk (payments)" promises.
    if (r.Kind == "payments") c.RiskCents += r.AmountAtRisk;
  }
  d.Earlier = store.Review().EarlierDecisions(run.RunID, 0);
  addRecoveryAndTrail(store, company, d);
  return d;
}

std::vector<xlsx::Sheet> FindingsSheets(const FindingsData& d) {
  // The summary opens with a title and label-value pairs, so it names no header row; tableSheet
  // marks row 0 for the other sheets.
  xlsx::Sheet summary{"Summary", {42, 22, 22}, {}, std::nullopt};
  auto& s = summary.Rows;
  s.push_back({xlsx::boldCell(kFindingsTitle)});
  s.push_back({textCell("Company"), textCell(d.Company)});
  s.push_back({textCell("Generated"), textCell(d.GeneratedAt)});
  if (d.Run) {
    s.push_back({textCell("Audit run at"), textCell(d.Run->RanAt)});
    s.push_back(
        {textCell("Payment duplicate groups"), numCell(static_cast<double>(d.Run->PayGroups))});
    s.push_back(
        {textCell("Invoice duplicate groups"), numCell(static_cast<double>(d.Run->InvGroups))});
    s.push_back({textCell("Payments with no register invoice"),
                 numCell(static_cast<double>(d.Run->Orphans))});
    const auto vendorRows = std::count_if(
        d.Rows.begin(), d.Rows.end(), [](const db::FindingRow& r) { return r.Kind == "vendors"; });
    if (vendorRows > 0)
      s.push_back({textCell("Vendor master findings"), numCell(static_cast<double>(vendorRows))});
  }
  s.push_back({Cell{}, Cell{}});
  s.push_back({xlsx::boldCell("Review status"), xlsx::boldCell("Findings"),
               xlsx::boldCell("Money at risk (payments)")});
  for (const char* status : kStatusOrder) {
    auto it = d.StatusCounts.find(status);
    // A known status without an entry is left out rather than shown as zero.
    if (it == d.StatusCounts.end()) continue;
    s.push_back({textCell(statusName(status)), numCell(static_cast<double>(it->second.Count)),
                 moneyCell(it->second.RiskCents)});
  }

  xlsx::Sheet findings = tableSheet("Findings", {12, 30, 22, 8, 16, 24, 40, 50},
                                    {"Kind", "Vendor", "Invoice(s)", "Score", "Amount at risk",
                                     "Status", "Rules fired", "Earlier decision"});
  xlsx::Sheet vendors =
      tableSheet("Vendor master", {26, 28, 30, 60, 16, 24, 50},
                 {"Rule", "Vendor", "Records", "Evidence", "Amount", "Status", "Earlier decision"});
  // Collects the codes of all rows, vendor master ones included, for the closing sheet. The set
  // keeps them unique and sorted.
  std::set<std::string> codes;
  for (const auto& r : d.Rows) {
    for (const auto& p : r.Pairs) codes.insert(p.Rules.begin(), p.Rules.end());
    if (r.Kind == "vendors") {
      vendors.Rows.push_back({textCell(rulesOf(r)), textCell(r.Vendor), textCell(recordsOf(r)),
                              textCell(r.Evidence), moneyCell(r.AmountAtRisk),
                              textCell(statusName(r.Status)), textCell(earlierOf(d, r.ID))});
      continue;
    }
    findings.Rows.push_back({textCell(r.Kind), textCell(r.Vendor), textCell(r.InvoiceNos),
                             numCell(static_cast<double>(r.MaxScore)), moneyCell(r.AmountAtRisk),
                             textCell(statusName(r.Status)), textCell(rulesOf(r)),
                             textCell(earlierOf(d, r.ID))});
  }

  xlsx::Sheet recovery = tableSheet("Vendor recovery", {30, 12, 18, 18},
                                    {"Vendor", "Findings", "Amount at risk", "Confirmed at risk"});
  for (const auto& v : d.Recovery) {
    recovery.Rows.push_back({textCell(v.Vendor), numCell(static_cast<double>(v.Findings)),
                             moneyCell(v.AtRisk), moneyCell(v.Confirmed)});
  }

  xlsx::Sheet trail = tableSheet("Disposition trail", {20, 12, 30, 22, 24, 50},
                                 {"When", "Kind", "Vendor", "Invoice(s)", "Decision", "Note"});
  for (const auto& t : d.Trail) {
    trail.Rows.push_back(
        {textCell(t.At), textCell(t.Kind), textCell(t.Vendor), textCell(t.InvoiceNos),
         textCell((t.Undo ? "Undo: " : "") + statusName(t.Status)), textCell(t.Note)});
  }

  // Known codes in the table's order, then any others by name.
  xlsx::Sheet rules = tableSheet("What the rules mean", {28, 72}, {"Rule", "What it means"});
  for (const auto& [code, text] : ruleTexts()) {
    // erase returns 1 when the code was fired, so one step both selects the known codes and leaves
    // only those without a sentence in the set.
    if (codes.erase(code)) rules.Rows.push_back({textCell(code), textCell(text)});
  }
  for (const auto& code : codes) rules.Rows.push_back({textCell(code), textCell(code)});
  // The vendor sheet's row count includes its header, so more than one row means at least one
  // finding. When it is present the sheets after it move up by one index, so find them by name.
  std::vector<xlsx::Sheet> out;
  out.push_back(std::move(summary));
  out.push_back(std::move(findings));
  // The vendor master's own section, when the run checked one that gave findings.
  if (vendors.Rows.size() > 1) out.push_back(std::move(vendors));
  out.push_back(std::move(recovery));
  out.push_back(std::move(trail));
  out.push_back(std::move(rules));
  out.push_back(MembersSheet(d.Members));
  return out;
}

// Joins the finding's earlier decisions with "; ", or gives an empty text when it has none.
std::string earlierOf(const FindingsData& d, int64_t findingID) {
  auto it = d.Earlier.find(findingID);
  if (it == d.Earlier.end()) return "";
  std::string out;
  for (const auto& e : it->second)
    out += (out.empty() ? "" : "; ") + db::EarlierText(e, statusName(e.Status));
  return out;
}

namespace {

// Fixes the column order for both MembersSheet and MembersCSV. A new column needs a value in each
// of them and a width in MembersSheet.
const std::vector<std::string> kMemberHeader = {"Finding", "Kind",   "Status",        "Score",
                                                "Rules",   "Member", "Vendor",        "Invoice no.",
                                                "Date",    "Amount", "Last decision", "Note"};

std::string ruleWords(const std::vector<std::string>& codes) {
  std::string out;
  for (const auto& c : codes) out += (out.empty() ? "" : "; ") + ruleText(c);
  return out;
}

std::string lastDecision(const db::MemberRow& r) {
  return r.LastDecision.empty() ? "" : statusName(r.LastDecision);
}

// Cents as a plain decimal number for CSV: -5 → -0.05.
std::string decimal(int64_t cents) {
  // Negating as unsigned gives the right magnitude even for INT64_MIN. The sign is written
  // separately, since -5 / 100 is 0 and would lose it.
  const uint64_t m = cents < 0 ? 0 - uint64_t(cents) : uint64_t(cents);
  std::string frac = std::to_string(m % 100);
  if (frac.size() < 2) frac = "0" + frac;
  return (cents < 0 ? "-" : "") + std::to_string(m / 100) + "." + frac;
}

// The apostrophe makes a spreadsheet read the field as text. Amounts do not pass through here, so
// -1234.56 stays a number.
std::string safeText(std::string s) {
  if (util::StartsFormula(s)) s.insert(0, "'");
  return s;
}

}  // namespace

xlsx::Sheet MembersSheet(const std::vector<db::MemberRow>& rows) {
  xlsx::Sheet sheet =
      tableSheet("Members", {10, 10, 22, 8, 50, 16, 30, 18, 12, 14, 22, 40}, kMemberHeader);
  for (const auto& r : rows) {
    // When Found is false the amount cell is blank, because $0.00 would read as a real amount.
    sheet.Rows.push_back({numCell(static_cast<double>(r.FindingID)), textCell(r.Kind),
                          textCell(statusName(r.Status)), numCell(static_cast<double>(r.Score)),
                          textCell(ruleWords(r.Rules)), textCell(r.MemberID), textCell(r.Vendor),
                          textCell(r.InvoiceNo), textCell(r.Date),
                          r.Found ? moneyCell(r.AmountCents) : Cell{}, textCell(lastDecision(r)),
                          textCell(r.LastNote)});
  }
  return sheet;
}

std::string MembersCSV(const std::vector<db::MemberRow>& rows) {
  std::string out;
  util::writeCsvRecord(out, kMemberHeader);
  for (const auto& r : rows) {
    util::writeCsvRecord(
        out,
        {std::to_string(r.FindingID), r.Kind, statusName(r.Status), std::to_string(r.Score),
         ruleWords(r.Rules), safeText(r.MemberID), safeText(r.Vendor), safeText(r.InvoiceNo),
         r.Date, r.Found ? decimal(r.AmountCents) : "", lastDecision(r), safeText(r.LastNote)});
  }
  return out;
}

}  // namespace qv::report
