// Strict calendar dates as day numbers, and the clock as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::util {

// The one reader of stored dates. Day number (days since 1970-01-01) of a
// strict YYYY-MM-DD text, years 0000-9999; nullopt otherwise.
std::optional<int64_t> parseDate(std::string_view s);
// parseDate, with 0 for any other text, for callers that treat an unreadable
// date as 1970-01-01.
inline int64_t dayNumber(std::string_view s) { return parseDate(s).value_or(0); }
// The YYYY-MM-DD text of a day number.
std::string formatDate(int64_t day);
// Adds months to a date the way Go's time.AddDate does: the day overflows into
// the next month (2024-01-31 plus one month is 2024-03-02).
int64_t addMonths(int64_t day, int months);
// Year, month (1-12) and day of a day number.
struct YMD {
  int y;
  unsigned m, d;
};
YMD civil(int64_t day);
// The day number of a calendar date; m is 1-12 and d 1-31 (a day past the
// month's end runs on into the next month).
int64_t daysFromCivil(int y, unsigned m, unsigned d);

// The current time to the second, in UTC or in the machine's local zone,
// formatted by strftime.
enum class Zone { UTC, Local };
std::string nowText(Zone zone, const char* format);

}  // namespace qv::util
