/*
 * Converts between calendar dates, their text and day numbers counted from 1970-01-01. parseDate
 * does its own arithmetic for speed, while the other conversions go through std::chrono; both must
 * count alike, since addMonths and formatDate work on the day numbers parseDate gives. nowText
 * stands apart and only formats the clock.
 */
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

// Audits read every record's date, so it reads the fixed layout directly.
std::optional<int64_t> parseDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  const auto digit = [&](size_t i) {
    // Characters below '0' wrap to huge values, so the single test for more than 9 catches both
    // sides.
    return unsigned(static_cast<unsigned char>(s[i])) - unsigned('0');
  };
  const unsigned d0 = digit(0), d1 = digit(1), d2 = digit(2), d3 = digit(3), d5 = digit(5),
                 d6 = digit(6), d8 = digit(8), d9 = digit(9);
  if (d0 > 9 || d1 > 9 || d2 > 9 || d3 > 9 || d5 > 9 || d6 > 9 || d8 > 9 || d9 > 9)
    return std::nullopt;
  int64_t y = d0 * 1000 + d1 * 100 + d2 * 10 + d3;
  const int m = int(d5 * 10 + d6), d = int(d8 * 10 + d9);
  if (m < 1 || m > 12 || d < 1) return std::nullopt;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d > kDays[m - 1] && !(m == 2 && d == 29 && y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)))
    return std::nullopt;
  // Days from the civil date (proleptic Gregorian), as daysFromCivil counts them.
  y -= m <= 2;
  // Rounded down: January and February of year 0 count from year -1.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Years are counted from March, which puts the leap day last. March 1 gives 0, April 1 gives 31
  // and January 1 gives 306.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days. For 1970-01-01 era is 4 and doe 135080, so 584388 + 135080 -
  // 719468 is 0.
  return era * 146097 + doe - 719468;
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
  // Rounds down for negative totals too: -1 gives year -1 and month index 11, December.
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
  // The text must fit in 63 characters plus the end mark.
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

}  // namespace qv::util
