#include <chrono>
#include <ctime>

#include "util/check.h"
#include "util/date.h"

namespace qv::util {

int64_t daysFromCivil(int y, unsigned m, unsigned d) {
  QV_DCHECK(m >= 1 && m <= 12 && d >= 1 && d <= 31);
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}}.time_since_epoch().count();
}

YMD civil(int64_t day) {
  using namespace std::chrono;
  const year_month_day ymd{sys_days{days{day}}};
  return {int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day())};
}

std::optional<int64_t> parseDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  const auto num = [&](size_t from, size_t len, int& out) {
    out = 0;
    for (size_t i = from; i < from + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, m, d;
  if (!num(0, 4, y) || !num(5, 2, m) || !num(8, 2, d)) return std::nullopt;
  using namespace std::chrono;
  const year_month_day ymd{year{y}, month{unsigned(m)}, day{unsigned(d)}};
  if (!ymd.ok()) return std::nullopt;
  return sys_days{ymd}.time_since_epoch().count();
}

std::string formatDate(int64_t day) {
  const YMD c = civil(day);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", c.y, c.m, c.d);
  return buf;
}

int64_t addMonths(int64_t day, int months) {
  const YMD c = civil(day);
  // Normalise the month, then let the day overflow as Go's time.Date does.
  int64_t total = int64_t(c.y) * 12 + (int64_t(c.m) - 1) + months;
  int64_t y = total >= 0 ? total / 12 : -((-total + 11) / 12);
  int64_t m0 = total - y * 12;
  return daysFromCivil(int(y), unsigned(m0 + 1), 1) + (c.d - 1);
}

std::string nowText(Zone zone, const char* format) {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  if (zone == Zone::UTC) {
    gmtime_r(&t, &tm);
  } else {
    localtime_r(&t, &tm);
  }
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

}  // namespace qv::util
