#include "report/report.h"
#include "report/shared.h"

#include <cmath>
#include <map>
#include <set>

#include "util/date.h"

namespace qv::report {

namespace {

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

// Same sentences as the workbench's finding detail, so a forwarded report
// reads like the page; listed in the order a reader meets them.
const std::vector<std::pair<std::string, std::string>> kRuleTexts = {
    {"INV_EXACT", "Same invoice number (after normalisation)"},
    {"INV_EDIT1", "Invoice numbers differ by a single character — a likely typo"},
    {"INV_EDIT2", "Invoice numbers differ by two characters"},
    {"AMT_EXACT", "Amounts are identical"},
    {"AMT_TAX_RELATION",
     "Amounts differ by exactly a tax rate — one is gross, the other net of tax"},
    {"DATE_SAME_DAY", "Same date"},
    {"DATE_WITHIN_WEEK", "Dates fall within the same week"},
    {"DATE_WITHIN_45D", "Dates fall within 45 days"},
    {"VENDOR_NAME_VARIANT", "Vendor name is written differently (e.g. Ltd vs Limited)"},
    {"GROUP_OVERPAID_VS_REGISTER", "Total paid against this invoice exceeds the invoiced amount"},
    {"RECURRING_GUARD", "Looks like a recurring billing series (score reduced)"},
    {"INVALID_IBAN",
     "The IBAN fails its check digits — mistyped or made up, so it was not compared"},
    {"SHARED_BANK_ACCOUNT", "One bank account is held by vendor records with different names"},
    {"SHARED_TAX_ID", "One tax id is held by vendor records with different names"},
    {"LOOKALIKE_VENDOR",
     "Vendor records under different ids whose names are the same once normalised"},
    {"BANK_CHANGED_BEFORE_PAYMENT",
     "A payment went out within 30 days after the vendor’s bank details changed"},
    {"PAYEE_NOT_IN_MASTER", "Payments to a payee that matches no vendor record"},
};

}  // namespace

const std::vector<std::pair<std::string, std::string>>& ruleTexts() { return kRuleTexts; }

std::string ruleText(const std::string& code) {
  for (const auto& [c, text] : kRuleTexts) {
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
  const uint64_t m =
      neg ? uint64_t{0} - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  const std::string digits = std::to_string(m / 100);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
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
