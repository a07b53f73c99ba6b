/*
 * Holds the wording and formatting the reports share: labels for statuses and categories,
 * sentences for rule codes, cents as text or cells, and the table a sheet starts from. Label and
 * sentence lookups return the code itself when they do not know it, so new codes still show up in
 * a report.
 */
#include "report/report.h"
#include "report/shared.h"

#include <cmath>
#include <map>
#include <set>

#include "engine/engine.h"
#include "util/date.h"
#include "vendorcheck/vendorcheck.h"

namespace qv::report {

namespace {

// Keys are the stored codes. A new status also needs a place in kStatusOrder to get a row in the
// findings summary.
const std::map<std::string, std::string> kStatusLabels = {
    {"pending", "Awaiting review"},
    {"confirmed", "Confirmed duplicate"},
    {"valid", "Reviewed — valid payment"},
    {"vendor_contact", "Needs vendor contact"},
};

const std::map<std::string, std::string> kCategoryLabels = {
    {"payment_without_invoice", "Payment without invoice"},
    {"unpaid_invoice_aged", "Unpaid invoice (aged)"},
    {"bank_line_unmatched", "Bank line unmatched"},
    {"payment_not_on_bank", "Payment not on bank statement"},
};

// The rule tables' sentences, as the workbench's finding detail shows them,
// so a forwarded report reads like the page: pair rules in reading order,
// then the vendor master's.
std::vector<std::pair<std::string, std::string>> makeRuleTexts() {
  std::vector<std::pair<std::string, std::string>> out;
  for (engine::rule r : engine::readingOrder()) {
    // The enum value is the index into RuleTable, so the table's own order need not be the reading
    // order.
    const engine::RuleInfo& info = engine::RuleTable[size_t(r)];
    out.emplace_back(info.Code, info.Sentence);
  }
  // The two arrays run in parallel: entry i of one belongs to entry i of the other.
  for (size_t i = 0; i < std::size(vendorcheck::kRules); ++i)
    out.emplace_back(vendorcheck::kRules[i], vendorcheck::kRuleSentences[i]);
  return out;
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& ruleTexts() {
  // Built on the first call and kept, so the returned reference stays valid.
  static const std::vector<std::pair<std::string, std::string>> texts = makeRuleTexts();
  return texts;
}

std::string ruleText(const std::string& code) {
  for (const auto& [c, text] : ruleTexts()) {
    if (c == code) return text;
  }
  return code;
}

xlsx::Cell moneyCell(int64_t cents) { return xlsx::moneyCell(dollars(cents)); }

xlsx::Sheet tableSheet(std::string name, std::vector<double> widths,
                       const std::vector<std::string>& header) {
  xlsx::Sheet s{std::move(name), std::move(widths), {}, 0};
  auto& row = s.Rows.emplace_back();
  for (const auto& h : header) row.push_back(xlsx::textCell(h));
  return s;
}

double dollars(int64_t cents) { return static_cast<double>(cents) / 100; }

std::string Money(int64_t cents) {
  const bool neg = cents < 0;
  // Unsigned negation also holds for INT64_MIN, whose positive value does not fit in int64_t.
  const uint64_t m =
      neg ? uint64_t{0} - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  const std::string digits = std::to_string(m / 100);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: 1234567 has 6 left at i = 1
    // and 3 at i = 4, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  const unsigned rest = static_cast<unsigned>(m % 100);
  std::string out = neg ? "-$" : "$";
  out += grouped;
  out += '.';
  out += static_cast<char>('0' + rest / 10);
  out += static_cast<char>('0' + rest % 10);
  return out;
}

std::string statusName(const std::string& status) {
  auto it = kStatusLabels.find(status);
  return it == kStatusLabels.end() ? status : it->second;
}

std::string categoryName(const std::string& category) {
  auto it = kCategoryLabels.find(category);
  return it == kCategoryLabels.end() ? category : it->second;
}

// Lists each code once, where it first occurs: pairs with A, B and B, C give "A, B, C".
std::string rulesOf(const db::FindingRow& f) {
  std::set<std::string> seen;
  std::string out;
  for (const auto& p : f.Pairs) {
    for (const auto& r : p.Rules) {
      if (!seen.insert(r).second) continue;
      if (!out.empty()) out += ", ";
      out += r;
    }
  }
  return out;
}

std::string localNow() { return util::nowText(util::Zone::Local, "%Y-%m-%d %H:%M"); }

}  // namespace qv::report
