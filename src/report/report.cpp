#include "report/report.h"

#include <cmath>
#include <ctime>
#include <map>
#include <set>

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

}  // namespace

double dollars(int64_t cents) { return static_cast<double>(cents) / 100; }

std::string Money(int64_t cents) {
  const bool neg = cents < 0;
  const uint64_t m = neg ? uint64_t{0} - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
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

std::string localNow() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

}  // namespace qv::report
