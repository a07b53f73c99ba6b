// Helpers shared by most packages: Go-compatible text forms, JSON with the
// system's escaping, strict dates, the CSV reader and writer, and the error type.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv::util {

// Every failure in the system is an Error carrying the exact text users see.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& msg) : std::runtime_error(msg) {}
};

// Wraps an error with a context prefix: "prefix: inner".
[[noreturn]] void rethrowWith(const std::string& prefix, const std::exception& inner);

// ---- Go-style text -------------------------------------------------------

// s as Go's %q prints it (strconv.Quote).
std::string quote(std::string_view s);

// d as Go's %v prints a time.Duration: 0s, 950ns, 1.5µs, 12.3456ms, 2m3.5s, 1h2m3s.
std::string duration(std::chrono::nanoseconds d);

// A table from text to count as Go's %v prints a map: map[a:1 b:2], keys in byte order.
std::string mapText(const std::map<std::string, int64_t>& m);
// A list of texts as Go's %v prints a slice: [a b].
std::string listText(const std::vector<std::string>& v);

// ---- UTF-8 ----------------------------------------------------------------

// Decodes one rune at s[i]; an invalid byte gives U+FFFD with size 1.
struct Rune {
  char32_t r;
  int size;
};
Rune decodeRune(std::string_view s, size_t i);
void appendRune(std::string& out, char32_t r);
// True for Unicode white space as Go's unicode.IsSpace sees it.
bool isSpace(char32_t r);
// Trims leading and trailing Unicode white space.
std::string trimSpace(std::string_view s);

// ---- JSON -------------------------------------------------------------------

using Json = nlohmann::ordered_json;

// Compact JSON text. Inside strings <, >, &, U+2028 and U+2029 become \u003c,
// \u003e, \u0026, \u2028, \u2029 and invalid UTF-8 becomes U+FFFD.
std::string toJSON(const Json& j);
// The same, indented with one blank per level, "key": value, one member or
// element per line; empty arrays and objects stay [] and {}. No final newline.
std::string toJSONIndent(const Json& j);
// A JSON string literal with the escaping above.
std::string jsonString(std::string_view s);
// A list as JSON: null when absent (std::nullopt), [] when empty.
template <class T>
Json jsonList(const std::optional<std::vector<T>>& v) {
  if (!v) return nullptr;
  Json a = Json::array();
  for (const auto& x : *v) a.push_back(x);
  return a;
}

// ---- Dates ----------------------------------------------------------------

// Day number (days since 1970-01-01) of a strict YYYY-MM-DD text; nullopt otherwise.
std::optional<int64_t> parseDate(std::string_view s);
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
int64_t daysFromCivil(int y, unsigned m, unsigned d);

// ---- CSV --------------------------------------------------------------------

struct CsvOptions {
  // Drop leading white space of every field (before an opening quote, too).
  bool trimLeadingSpace = false;
  // Every record must have as many fields as the first one.
  bool sameFieldCount = true;
};

using CsvRecord = std::vector<std::string>;

// Reads every record of data (RFC 4180; CR before LF dropped; empty lines
// skipped). Throws Error naming the line and column on malformed input, e.g.
// `parse error on line 2, column 4: bare " in non-quoted field`.
std::vector<CsvRecord> readCsv(std::string_view data, const CsvOptions& opts);

// Appends one record terminated by a line feed. A field is quoted when it
// holds a comma, quote, CR or LF, or begins with a blank.
void writeCsvRecord(std::string& out, const CsvRecord& rec);

// ---- Files ------------------------------------------------------------------

// Whole file as bytes; throws Error with the operating system's text
// ("open <path>: no such file or directory").
std::string readFile(const std::string& path);
// Creates or truncates path with the requested permissions (umask applies) and writes data.
void writeFile(const std::string& path, std::string_view data, unsigned mode);
// Text of errno as Go prints an *os.PathError: "<op> <path>: <reason>".
std::string pathError(const std::string& op, const std::string& path, int err);

// ---- Numbers ----------------------------------------------------------------

// Base-10 signed 64-bit integer with optional sign, digits only; nullopt otherwise
// (out-of-range values are reported through `overflow`, clamped to the bound).
std::optional<int64_t> parseInt64(std::string_view s, bool* overflow = nullptr);

}  // namespace qv::util
