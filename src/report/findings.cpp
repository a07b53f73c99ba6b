#include <algorithm>
#include <set>
#include <unordered_map>

#include "report/report.h"

namespace qv::report {

namespace {
using xlsx::Cell;
using xlsx::numCell;
using xlsx::textCell;

const char* const kStatusOrder[] = {"pending", "confirmed", "vendor_contact", "valid"};
}  // namespace

namespace {

// Money at risk per vendor and the decision trail of the rows' groups.
void addRecoveryAndTrail(db::Store& store, int64_t company, FindingsData& d) {
  std::unordered_map<std::string, size_t> byVendor;
  for (const auto& row : d.Rows) {
    auto [it, fresh] = byVendor.try_emplace(row.Vendor, d.Recovery.size());
    if (fresh) d.Recovery.push_back(VendorRecovery{row.Vendor, 0, 0, 0});
    VendorRecovery& v = d.Recovery[it->second];
    v.Findings++;
    v.AtRisk += row.AmountAtRisk;
    if (row.Status == "confirmed") v.Confirmed += row.AmountAtRisk;

    for (auto& h : store.History(company, row.GroupKey)) {
      d.Trail.push_back(TrailEntry{std::move(h.At), row.Kind, row.Vendor, row.InvoiceNos,
                                   std::move(h.Status), std::move(h.Note)});
    }
  }
  std::stable_sort(d.Recovery.begin(), d.Recovery.end(),
                   [](const VendorRecovery& a, const VendorRecovery& b) { return a.AtRisk > b.AtRisk; });
  std::stable_sort(d.Trail.begin(), d.Trail.end(),
                   [](const TrailEntry& a, const TrailEntry& b) { return a.At < b.At; });
}

}  // namespace

FindingsData BuildFindings(db::Store& store, const std::string& company) {
  const int64_t id = store.CompanyID(company);
  FindingsData d;
  d.Run = store.LatestRun(id);
  d.GeneratedAt = localNow();
  d.Company = company;
  if (d.Run) d.Rows = store.Findings(id, "", "", 100000, 0).Rows;
  d.StatusCounts = store.StatusCounts(id);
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
    if (r.Kind == "payments") c.RiskCents += r.AmountAtRisk;
  }
  addRecoveryAndTrail(store, company, d);
  return d;
}

std::vector<xlsx::Sheet> FindingsSheets(const FindingsData& d) {
  xlsx::Sheet summary{"Summary", {42, 22, 22}, {}, std::nullopt};
  auto& s = summary.Rows;
  s.push_back({xlsx::boldCell(kFindingsTitle)});
  s.push_back({textCell("Company"), textCell(d.Company)});
  s.push_back({textCell("Generated"), textCell(d.GeneratedAt)});
  if (d.Run) {
    s.push_back({textCell("Audit run at"), textCell(d.Run->RanAt)});
    s.push_back({textCell("Payment duplicate groups"), numCell(static_cast<double>(d.Run->PayGroups))});
    s.push_back({textCell("Invoice duplicate groups"), numCell(static_cast<double>(d.Run->InvGroups))});
    s.push_back({textCell("Payments with no register invoice"), numCell(static_cast<double>(d.Run->Orphans))});
  }
  s.push_back({Cell{}, Cell{}});
  s.push_back({xlsx::boldCell("Review status"), xlsx::boldCell("Findings"),
               xlsx::boldCell("Money at risk (payments)")});
  for (const char* status : kStatusOrder) {
    auto it = d.StatusCounts.find(status);
    if (it == d.StatusCounts.end()) continue;
    s.push_back({textCell(statusName(status)), numCell(static_cast<double>(it->second.Count)),
                 moneyCell(it->second.RiskCents)});
  }

  xlsx::Sheet findings = tableSheet("Findings", {12, 30, 22, 8, 16, 24, 40},
                                    {"Kind", "Vendor", "Invoice(s)", "Score", "Amount at risk", "Status", "Rules fired"});
  std::set<std::string> codes;
  for (const auto& r : d.Rows) {
    findings.Rows.push_back({textCell(r.Kind), textCell(r.Vendor), textCell(r.InvoiceNos),
                             numCell(static_cast<double>(r.MaxScore)), moneyCell(r.AmountAtRisk),
                             textCell(statusName(r.Status)), textCell(rulesOf(r))});
    for (const auto& p : r.Pairs) codes.insert(p.Rules.begin(), p.Rules.end());
  }

  xlsx::Sheet recovery =
      tableSheet("Vendor recovery", {30, 12, 18, 18}, {"Vendor", "Findings", "Amount at risk", "Confirmed at risk"});
  for (const auto& v : d.Recovery) {
    recovery.Rows.push_back({textCell(v.Vendor), numCell(static_cast<double>(v.Findings)), moneyCell(v.AtRisk),
                             moneyCell(v.Confirmed)});
  }

  xlsx::Sheet trail = tableSheet("Disposition trail", {20, 12, 30, 22, 24, 50},
                                 {"When", "Kind", "Vendor", "Invoice(s)", "Decision", "Note"});
  for (const auto& t : d.Trail) {
    trail.Rows.push_back({textCell(t.At), textCell(t.Kind), textCell(t.Vendor), textCell(t.InvoiceNos),
                          textCell(statusName(t.Status)), textCell(t.Note)});
  }

  // Known codes in the table's order, then any others by name.
  xlsx::Sheet rules = tableSheet("What the rules mean", {28, 72}, {"Rule", "What it means"});
  for (const auto& [code, text] : ruleTexts()) {
    if (codes.erase(code)) rules.Rows.push_back({textCell(code), textCell(text)});
  }
  for (const auto& code : codes) rules.Rows.push_back({textCell(code), textCell(code)});
  return {std::move(summary), std::move(findings), std::move(recovery), std::move(trail), std::move(rules)};
}

}  // namespace qv::report
