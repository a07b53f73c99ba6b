// What the report files share and callers of the package do not need: labels,
// workbook cells and sheets, the PDF rendering of sheets.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "db/db.h"
#include "report/report.h"
#include "xlsx/xlsx.h"

namespace qv::report {

// Dollars as a workbook number: cents / 100.
double dollars(int64_t cents);
// Label of a review status ("Awaiting review" …), or the status itself.
std::string statusName(const std::string& status);
// Label of a reconciliation exception category, or the category itself.
std::string categoryName(const std::string& category);
// Distinct rule codes of a finding's pairs in first-seen order, joined by ", ".
std::string rulesOf(const db::FindingRow& f);
// The sentence of a rule code, or the code itself when it has none.
std::string ruleText(const std::string& code);
// A workbook money cell: dollars of the cents, shown in a currency format.
xlsx::Cell moneyCell(int64_t cents);
// A sheet whose first row is the bold header row that stays in view and
// carries the filter.
xlsx::Sheet tableSheet(std::string name, std::vector<double> widths,
                       const std::vector<std::string>& header);
// Current local time as 2024-03-31 14:05.
std::string localNow();
// The company's id; 0, which no company has, for an unknown one read as empty.
int64_t companyFor(db::Store& store, const std::string& company, NewCompany unknown);
// "previously decided: …" for each earlier decision, joined by "; ".
std::string earlierOf(const FindingsData& d, int64_t findingID);
// Renders sheets as a PDF document: title, one section per sheet, closing
// line, and "Page N of M" at the foot of every page.
std::string sheetsToPDF(const std::string& docTitle, const std::vector<xlsx::Sheet>& sheets);

}  // namespace qv::report
