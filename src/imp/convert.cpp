// Value parsing (amounts and dates as exports write them) and the conversion
// of table rows into records with rejects.
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "imp/imp.h"
#include "imp/kinds.h"

#include "util/date.h"
#include "util/text.h"

namespace qv::imp {

namespace {

// ---- text helpers -----------------------------------------------------------

bool asciiSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// s without surrounding Unicode white space, as a view into s.
std::string_view trimView(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[b]);
    if (c < 0x80) {
      if (!asciiSpace(c)) break;
      ++b;
      continue;
    }
    const util::Rune r = util::decodeRune(s, b);
    if (!util::isSpace(r.r)) break;
    b += r.size;
  }
  size_t e = s.size();
  while (e > b) {
    const unsigned char c = static_cast<unsigned char>(s[e - 1]);
    if (c < 0x80) {
      if (!asciiSpace(c)) break;
      --e;
      continue;
    }
    // Find the start of the last rune; a malformed tail is not white space.
    size_t st = e - 1;
    while (st > b && e - st < 4 && (static_cast<unsigned char>(s[st]) & 0xC0) == 0x80) --st;
    const util::Rune r = util::decodeRune(s.substr(0, e), st);
    if (st + size_t(r.size) != e || !util::isSpace(r.r)) break;
    e = st;
  }
  return s.substr(b, e - b);
}

template <class R>
std::string_view cellView(const R& row, int index) {
  if (index < 0 || size_t(index) >= row.size()) return {};
  return trimView(row[size_t(index)]);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// ---- numbers ------------------------------------------------------------------

// Decimal text of digits, full stops and hyphens: exactly what strconv-style
// float reading accepts from that alphabet ("-1.5", "5.", ".5"; not ".", "-",
// "1.2.3", "1-2"). Values past the double range fail; tiny ones read as zero.
std::optional<double> readDecimal(const std::string& s) {
  double v = 0;
  const char* end = s.data() + s.size();
  const auto r = std::from_chars(s.data(), end, v);
  if (r.ptr != end) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    errno = 0;
    v = std::strtod(s.c_str(), nullptr);
    if (std::isinf(v)) return std::nullopt;
  } else if (r.ec != std::errc()) {
    return std::nullopt;
  }
  return v;
}

enum class AmountErr { none, empty, noDigits, unparseable };

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A credit marker: the word CR standing alone among the letters ("CR 100.00",
// "100.00cr"); letters inside a longer word such as a currency code do not count.
bool hasCreditMarker(std::string_view t) {
  for (size_t i = 0; i < t.size();) {
    if (!isLetter(t[i])) {
      ++i;
      continue;
    }
    size_t e = i;
    while (e < t.size() && isLetter(t[e])) ++e;
    if (e - i == 2 && lower(t[i]) == 'c' && lower(t[i + 1]) == 'r') return true;
    i = e;
  }
  return false;
}

// "$(250.00)", "USD (250.00)", "(250.00) EUR": one pair of parentheses round the
// number with nothing but currency text outside. Returns the inside when so.
std::optional<std::string_view> currencyParens(std::string_view t) {
  const size_t open = t.find('(');
  const size_t close = t.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::nullopt;
  if (t.find('(', open + 1) != std::string_view::npos || t.find(')') != close) return std::nullopt;
  for (size_t i = 0; i < t.size(); ++i) {
    if (i >= open && i <= close) continue;
    if (isDigit(t[i]) || t[i] == '-' || t[i] == '.' || t[i] == ',') return std::nullopt;
  }
  return t.substr(open + 1, close - open - 1);
}

// Scientific notation ("1.2E+3", "4.5e-3", "-2E2"), possibly with currency text
// around it. Returns the value when the text holds exactly one such number;
// infinity when that number is beyond the floating-point range.
std::optional<double> scientific(std::string_view t) {
  for (size_t i = 1; i + 1 < t.size(); ++i) {
    if (lower(t[i]) != 'e' || !isDigit(t[i - 1])) continue;
    size_t x = i + 1;
    if (t[x] == '+' || t[x] == '-') ++x;
    if (x >= t.size() || !isDigit(t[x])) continue;
    if (i + 1 < t.size() && isLetter(t[i + 1])) continue;
    size_t b = i;
    while (b > 0 && (isDigit(t[b - 1]) || t[b - 1] == '.')) --b;
    if (b > 0 && t[b - 1] == '-') --b;
    size_t e = x;
    while (e < t.size() && isDigit(t[e])) ++e;
    // Nothing else may look like a number, and no letter may run into the exponent.
    if (e < t.size() && isLetter(t[e])) return std::nullopt;
    for (size_t k = 0; k < t.size(); ++k) {
      if (k >= b && k < e) continue;
      if (isDigit(t[k]) || t[k] == '.' || t[k] == ',' || t[k] == '-') return std::nullopt;
    }
    if (b < i && t[i - 1] == '.') return std::nullopt;
    const std::string num(t.substr(b, e - b));
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(num.c_str(), &end);
    if (end != num.c_str() + num.size()) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

AmountErr centsOf(double v, bool unitIsCents, bool neg, int64_t& out) {
  const double r = std::round(unitIsCents ? v : v * 100);
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return AmountErr::unparseable;
  int64_t cents = int64_t(r);
  if (neg) {
    if (cents == INT64_MIN) return AmountErr::unparseable;
    cents = -cents;
  }
  out = cents;
  return AmountErr::none;
}

AmountErr amountCents(std::string_view s, bool unitIsCents, int64_t& out) {
  std::string_view t = trimView(s);
  if (t.empty()) return AmountErr::empty;
  bool neg = false;
  if (t.front() == '(' && t.back() == ')' && t.size() >= 2) {
    neg = true;
    t = t.substr(1, t.size() - 2);
  } else if (const auto inside = currencyParens(t)) {
    neg = true;
    t = *inside;
  }
  if (hasCreditMarker(t)) neg = true;
  if (const auto sci = scientific(t)) {
    if (!std::isfinite(*sci)) return AmountErr::unparseable;
    return centsOf(std::fabs(*sci), unitIsCents, neg || *sci < 0, out);
  }
  std::string k;
  k.reserve(t.size());
  bool comma = false, dot = false;
  for (const char c : t) {
    if (isDigit(c) || c == '-') {
      k += c;
    } else if (c == ',') {
      k += c;
      comma = true;
    } else if (c == '.') {
      k += c;
      dot = true;
    }
  }
  if (!k.empty() && k[0] == '-') {
    neg = true;
    k.erase(0, 1);
  } else if (k.size() > 1 && k.back() == '-' && k.find('-') == k.size() - 1) {
    // Trailing minus, as ledgers print credits: 1234.56-
    neg = true;
    k.pop_back();
  }
  if (k.empty()) return AmountErr::noDigits;
  const auto drop = [&](char c) { std::erase(k, c); };
  if (comma && dot) {
    if (k.rfind('.') < k.rfind(',')) {
      drop('.');
      for (char& c : k) {
        if (c == ',') c = '.';
      }
    } else {
      drop(',');
    }
  } else if (comma) {
    const size_t first = k.find(',');
    if (k.find(',', first + 1) == std::string::npos && k.size() - first - 1 == 2) {
      k[first] = '.';
    } else {
      drop(',');
    }
  }
  const auto v = readDecimal(k);
  if (!v) return AmountErr::unparseable;
  return centsOf(*v, unitIsCents, neg, out);
}

std::string amountError(AmountErr e, std::string_view s) {
  switch (e) {
    case AmountErr::empty: return "empty amount";
    case AmountErr::noDigits: return "no digits in amount " + util::quote(s);
    default: return "unparseable amount " + util::quote(s);
  }
}

// ---- dates --------------------------------------------------------------------

// Elements of a date layout. Literal characters match themselves, except that
// a blank matches a run of blanks.
enum Tok : char {
  kYear4 = 'Y',     // four digits
  kYear2 = 'y',     // two characters read as a number, 69-99 → 19xx, else 20xx
  kMonth2 = 'M',    // two-digit month
  kMonShort = 'b',  // Jan..Dec, any case
  kMonLong = 'B',   // January..December, any case
  kDay2 = 'D',      // two-digit day
  kDay = 'd',       // day of one or two digits
  kHour = 'H',      // hour of one or two digits
  kMin2 = 'm',      // two-digit minute
  kSec2 = 's',      // two-digit second, optional fraction after "." or ","
  kMonth = 'N',     // month of one or two digits
  kZone = 'Z',      // optional zone at the end: Z, +02, +0200 or +02:00
};

// Tried in order; the first that reads the whole text wins.
constexpr std::array<std::string_view, 9> dateLayouts = {
    "Y-M-D",        // 2024-03-31
    "Y/M/D",        // 2024/03/31
    "M/D/Y",        // 03/31/2024
    "b d, Y",       // Mar 31, 2024
    "d b Y",        // 31 Mar 2024
    "B d, Y",       // March 31, 2024
    "D b Y",        // 31 Mar 2024 (two-digit day)
    "Y-M-D H:m:s",  // 2024-03-31 14:05:09
    "M/D/y",        // 03/31/24
};
constexpr size_t kMonthFirstLayout = 2;
constexpr size_t kTwoDigitYearLayout = 8;
constexpr std::string_view kDayFirstLayout = "D/M/Y";  // 31/03/2024

// Forms that read no slash date; tried after the ones above, whatever the order.
constexpr std::array<std::string_view, 7> kMoreLayouts = {
    "Y-M-DTH:m:sZ",  // 2024-03-31T14:30:00Z
    "Y-M-DTH:mZ",    // 2024-03-31T14:30
    "d.N.Y",         // 31.03.2024
    "d.N.y",         // 31.03.24
    "d-b-Y",         // 31-Mar-2024
    "d-b-y",         // 31-Mar-24
    "YMD",           // 20240331
};
// Slash forms with one-digit parts, per reading order.
constexpr std::array<std::string_view, 2> kMonthFirstShort = {"N/d/Y", "N/d/y"};
constexpr std::array<std::string_view, 2> kDayFirstShort = {"d/N/Y", "d/N/y"};

constexpr std::array<std::string_view, 12> kMonthNames = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};

struct YMDParts {
  int y = 0, m = 0, d = 0;
};

bool leap(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }
int daysIn(int m, int y) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// One or two digits (exactly two when fixed).
bool getNum(std::string_view& v, bool fixed, int& out) {
  if (v.empty() || !isDigit(v[0])) return false;
  if (v.size() < 2 || !isDigit(v[1])) {
    if (fixed) return false;
    out = v[0] - '0';
    v.remove_prefix(1);
    return true;
  }
  out = (v[0] - '0') * 10 + (v[1] - '0');
  v.remove_prefix(2);
  return true;
}

bool monthName(std::string_view& v, bool full, int& out) {
  for (size_t i = 0; i < kMonthNames.size(); ++i) {
    const std::string_view name = full ? kMonthNames[i] : kMonthNames[i].substr(0, 3);
    if (v.size() < name.size()) continue;
    bool eq = true;
    for (size_t k = 0; k < name.size() && eq; ++k) eq = lower(v[k]) == name[k];
    if (eq) {
      out = int(i) + 1;
      v.remove_prefix(name.size());
      return true;
    }
  }
  return false;
}

bool readLayout(std::string_view layout, std::string_view v, YMDParts& out) {
  int y = 0, m = 0, d = 0, n = 0;
  for (const char t : layout) {
    switch (t) {
      case kYear4:
        if (v.size() < 4 || !isDigit(v[0]) || !isDigit(v[1]) || !isDigit(v[2]) || !isDigit(v[3]))
          return false;
        y = (v[0] - '0') * 1000 + (v[1] - '0') * 100 + (v[2] - '0') * 10 + (v[3] - '0');
        v.remove_prefix(4);
        break;
      case kYear2: {
        if (v.size() < 2) return false;
        // Two characters read as a signed number: "24", but also "+4" or "-4".
        if (isDigit(v[0]) && isDigit(v[1]))
          y = (v[0] - '0') * 10 + (v[1] - '0');
        else if ((v[0] == '+' || v[0] == '-') && isDigit(v[1]))
          y = (v[0] == '-' ? -1 : 1) * (v[1] - '0');
        else
          return false;
        y += y >= 69 ? 1900 : 2000;
        v.remove_prefix(2);
        break;
      }
      case kMonth2:
      case kMonth:
        if (!getNum(v, t == kMonth2, m) || m < 1 || m > 12) return false;
        break;
      case kZone:
        if (!v.empty() && v[0] == 'Z') {
          v.remove_prefix(1);
        } else if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
          v.remove_prefix(1);
          if (!getNum(v, true, n) || n > 23) return false;
          if (!v.empty() && v[0] == ':') v.remove_prefix(1);
          if (!v.empty() && (!getNum(v, true, n) || n > 59)) return false;
        }
        break;
      case kMonShort:
      case kMonLong:
        if (!monthName(v, t == kMonLong, m)) return false;
        break;
      case kDay2:
      case kDay:
        if (!getNum(v, t == kDay2, d)) return false;
        break;
      case kHour:
        if (!getNum(v, false, n) || n > 23) return false;
        break;
      case kMin2:
        if (!getNum(v, true, n) || n > 59) return false;
        break;
      case kSec2:
        if (!getNum(v, true, n) || n > 59) return false;
        if (v.size() >= 2 && (v[0] == '.' || v[0] == ',') && isDigit(v[1])) {
          size_t k = 2;
          while (k < v.size() && isDigit(v[k])) ++k;
          v.remove_prefix(k);
        }
        break;
      case ' ':
        if (!v.empty() && v[0] != ' ') return false;
        while (!v.empty() && v[0] == ' ') v.remove_prefix(1);
        break;
      default:
        if (v.empty() || v[0] != t) return false;
        v.remove_prefix(1);
    }
  }
  if (!v.empty() || d < 1 || d > daysIn(m, y)) return false;
  out = {y, m, d};
  return true;
}

std::string formatYMD(const YMDParts& p) {
  std::string s(10, '0');
  s[0] = char('0' + p.y / 1000 % 10);
  s[1] = char('0' + p.y / 100 % 10);
  s[2] = char('0' + p.y / 10 % 10);
  s[3] = char('0' + p.y % 10);
  s[4] = '-';
  s[5] = char('0' + p.m / 10);
  s[6] = char('0' + p.m % 10);
  s[7] = '-';
  s[8] = char('0' + p.d / 10);
  s[9] = char('0' + p.d % 10);
  return s;
}

enum class DateErr { none, empty, unparseable };

// Day 0 of spreadsheet day numbers: 1899-12-30.
constexpr int64_t kSerialEpoch = -25569;

// Reads the slash date a/b/y (one or two digits each, a year of two or four).
bool slashParts(std::string_view t, int& a, int& b) {
  if (!getNum(t, false, a) || t.empty() || t[0] != '/') return false;
  t.remove_prefix(1);
  if (!getNum(t, false, b) || t.empty() || t[0] != '/') return false;
  t.remove_prefix(1);
  if (t.size() != 2 && t.size() != 4) return false;
  for (const char c : t) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// The date as written in a file whose slash dates read in the given order.
DateErr parseDateImpl(std::string_view s, std::string& out, bool& ambiguous,
                      DateOrder order = DateOrder::Auto) {
  ambiguous = false;
  const std::string_view t = trimView(s);
  if (t.empty()) return DateErr::empty;
  // A spreadsheet day number is plain decimal, digits and at most a fraction:
  // "45e3" or "0xAFC8p0" are no dates.
  if (t.find_first_not_of("0123456789") == std::string_view::npos) {
    const auto f = readDecimal(std::string(t));
    if (f && *f > 20000 && *f < 60000) {
      out = util::formatDate(kSerialEpoch + int64_t(*f));
      return DateErr::none;
    }
  } else if (const size_t dot = t.find('.');
             dot != std::string_view::npos && dot > 0 && dot + 1 < t.size() &&
             t.find_first_not_of("0123456789.") == std::string_view::npos &&
             t.find('.', dot + 1) == std::string_view::npos) {
    // A spreadsheet day number with a time of day as its fraction.
    const auto f = readDecimal(std::string(t));
    if (f && *f > 20000 && *f < 60000) {
      out = util::formatDate(kSerialEpoch + int64_t(*f));
      return DateErr::none;
    }
  }
  YMDParts p;
  const auto done = [&](bool amb) {
    ambiguous = amb;
    out = formatYMD(p);
    return DateErr::none;
  };
  if (order == DateOrder::DayFirst) {
    if (readLayout(kDayFirstShort[0], t, p)) return done(p.d <= 12 && p.d != p.m);
    if (readLayout(kDayFirstShort[1], t, p)) return done(false);
  }
  for (size_t i = 0; i < dateLayouts.size(); ++i) {
    if (order == DateOrder::DayFirst && (i == kMonthFirstLayout || i == kTwoDigitYearLayout))
      continue;
    if (!readLayout(dateLayouts[i], t, p)) continue;
    return done(i == kMonthFirstLayout && p.d <= 12 && p.d != p.m);
  }
  if (order != DateOrder::DayFirst) {
    if (order == DateOrder::Auto && readLayout(kDayFirstLayout, t, p)) return done(false);
    if (readLayout(kMonthFirstShort[0], t, p)) return done(p.d <= 12 && p.d != p.m);
    if (readLayout(kMonthFirstShort[1], t, p)) return done(false);
    if (order == DateOrder::Auto) {
      for (const auto layout : kDayFirstShort) {
        if (readLayout(layout, t, p)) return done(false);
      }
    }
  }
  for (const auto layout : kMoreLayouts) {
    if (readLayout(layout, t, p)) return done(false);
  }
  return DateErr::unparseable;
}

// A word that marks a totals line.
bool totalWord(std::string_view w) {
  static const std::string_view kWords[] = {"total", "totals", "subtotal",    "grandtotal",
                                            "summe", "gesamt", "gesamtsumme", "totaal"};
  return std::find(std::begin(kWords), std::end(kWords), w) != std::end(kWords);
}

bool totalsLine(const Row& row, const Mapping& m) {
  if (!cellView(row, m.ID).empty() || !cellView(row, m.InvoiceNo).empty()) return false;
  // A line that could be stored is never dropped for a word in it.
  std::string date;
  bool ambiguous = false;
  if (parseDateImpl(cellView(row, m.Date), date, ambiguous) == DateErr::none) return false;
  std::string word;
  for (const std::string_view c : row) {
    for (size_t i = 0; i <= c.size(); ++i) {
      const char ch = i < c.size() ? c[i] : ' ';
      if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) {
        word += char(ch | 0x20);
        continue;
      }
      if (ch == ' ' && word == "grand") continue;  // "Grand total"
      if (totalWord(word)) return true;
      word.clear();
    }
  }
  return false;
}

// FNV-1a over the parts of a row's content, each closed by a zero byte.
struct ContentHash {
  uint64_t h = 14695981039346656037ull;
  void add(std::string_view t) {
    for (const char c : t) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    h = h * 1099511628211ull;  // the closing zero byte
  }
};

uint64_t contentKey(std::string_view party, std::string_view ref, std::string_view date,
                    std::string_view amount) {
  ContentHash k;
  k.add(party);
  k.add(ref);
  k.add(date);
  k.add(amount);
  return k.h;
}

std::string rowID(const std::string& prefix, uint64_t key, int occurrence) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = prefix;
  id.reserve(prefix.size() + 24);
  for (int shift = 60; shift >= 0; shift -= 4) id += kHex[(key >> shift) & 15];
  if (occurrence > 1) {
    id += '-';
    id += std::to_string(occurrence);
  }
  return id;
}

// What a row is told when a required text cell is empty.
std::string emptyReason(Role r) {
  switch (r) {
    case Role::Vendor: return "empty party/vendor";
    case Role::InvoiceNo: return "empty invoice number/reference";
    default: return "empty " + std::string(RoleWord(r));
  }
}

// What stays the same over a file's rows while they are converted.
struct Conversion {
  const Mapping& mapping;
  bool unitIsCents;
  const std::string& idPrefix;
  Result& res;  // the rejects and counters of the whole file
  // Rows without an id so far, by content: the n-th identical row of the file
  // gets occurrence n, however the file is split.
  std::unordered_map<uint64_t, int>& seen;
};

// Converts rows [first, last) of table, appending their records to out.
template <class R, size_t N>
void convertRows(const RecordKind<R, N>& kind, const Conversion& c, const Table& table,
                 size_t first, size_t last, std::vector<R>& out) {
  const Mapping& mapping = c.mapping;
  Result& res = c.res;
  std::array<int, N> columns;
  for (size_t f = 0; f < N; ++f) columns[f] = mapping.Column(kind.Fields[f].From);
  std::string date;
  std::array<std::string_view, kRoleCount> cells;
  // Only the first rejects are kept with their reasons: a file of nothing
  // but bad rows must not hold a message for each.
  const size_t rejectsKept = CurrentBounds().RejectsKept;
  const auto reject = [&](int rowNo, std::string_view field, std::string_view value,
                          auto&& reason) {
    if (res.Rejects.size() >= rejectsKept) {
      ++res.MoreRejects;
      return;
    }
    res.Rejects.push_back({rowNo, std::string(field), std::string(value), reason()});
  };
  for (size_t i = first; i < last; ++i) {
    const Row row = table.row(i);
    const int rowNo = table.lineOf(i);
    bool empty = true;
    for (const std::string_view c : row) {
      if (!trimView(c).empty()) {
        empty = false;
        break;
      }
    }
    if (empty) {
      ++res.SkippedEmptyRows;
      continue;
    }
    if (totalsLine(row, mapping)) {
      ++res.SkippedTotalRows;
      continue;
    }
    cells = {};
    for (size_t f = 0; f < N; ++f) cells[size_t(kind.Fields[f].From)] = cellView(row, columns[f]);

    // Roles are checked in Role order; the first that fails names the reject.
    bool rejected = false;
    int64_t cents = 0;
    date.clear();
    for (size_t r = 0; r < kRoleCount && !rejected; ++r) {
      const Role role = Role(r);
      const std::string_view text = cells[r];
      const bool required = kind.Required.Has(role);
      if (!required && text.empty()) continue;
      if (role == Role::Date) {
        bool ambiguous = false;
        const DateErr de = parseDateImpl(text, date, ambiguous, res.Dates.Order);
        if (de != DateErr::none) {
          reject(rowNo, "date", text, [&] {
            return de == DateErr::empty ? "empty date" : "unparseable date " + util::quote(text);
          });
          rejected = true;
        } else if (ambiguous) {
          ++res.AmbiguousDates;
        }
      } else if (role == Role::Amount) {
        const AmountErr ae = amountCents(text, c.unitIsCents, cents);
        if (ae != AmountErr::none) {
          reject(rowNo, "amount", text, [&] { return amountError(ae, text); });
          rejected = true;
        }
      } else if (text.empty()) {
        reject(rowNo, RoleWord(role), "", [&] { return emptyReason(role); });
        rejected = true;
      }
    }
    if (rejected) continue;

    R rec{};
    for (size_t k = 0; k < N; ++k) {
      const Field<R>& f = kind.Fields[k];
      const std::string_view text = cells[size_t(f.From)];
      if (f.Cents) {
        rec.*f.Cents = cents;
      } else if (f.From == Role::Date) {
        rec.*f.Text = date;
      } else if (f.From == Role::ID && text.empty()) {
        const uint64_t key = contentKey(cells[size_t(Role::Vendor)], cells[size_t(Role::InvoiceNo)],
                                        cells[size_t(Role::Date)], cells[size_t(Role::Amount)]);
        rec.*f.Text = rowID(c.idPrefix, key, ++c.seen[key]);
      } else {
        rec.*f.Text = std::string(text);
      }
    }
    out.push_back(std::move(rec));
  }
}

}  // namespace

std::string RowID(const std::string& prefix, std::string_view party, std::string_view ref,
                  std::string_view date, std::string_view amount, int occurrence) {
  return rowID(prefix, contentKey(party, ref, date, amount), occurrence);
}

std::string cell(const std::vector<std::string>& row, int index) {
  return std::string(cellView(row, index));
}

std::string cell(const Row& row, int index) { return std::string(cellView(row, index)); }

int64_t ParseAmount(const std::string& s, const std::string& unit) {
  int64_t cents = 0;
  const AmountErr e = amountCents(s, unit == "cents", cents);
  if (e != AmountErr::none) throw util::Error(amountError(e, s), util::ErrorKind::Input);
  return cents;
}

ParsedDate ParseDate(const std::string& s) {
  ParsedDate r;
  switch (parseDateImpl(s, r.Date, r.Ambiguous)) {
    case DateErr::none: return r;
    case DateErr::empty: throw util::Error("empty date", util::ErrorKind::Input);
    default: throw util::Error("unparseable date " + util::quote(s), util::ErrorKind::Input);
  }
}

std::optional<DateOrder> dateOrderFromWord(const std::string& w) {
  if (w.empty()) return DateOrder::Auto;
  if (w == "dmy") return DateOrder::DayFirst;
  if (w == "mdy") return DateOrder::MonthFirst;
  return std::nullopt;
}

void DateOrderScan::add(std::string_view t, int line) {
  int a = 0, b = 0;
  if (settled() || t.find('/') == std::string_view::npos || !slashParts(t, a, b)) return;
  slash_ = true;
  const auto where = [&] { return std::string(t) + " in row " + std::to_string(line); };
  if (a > 12 && b <= 12 && dayFirst_.empty()) dayFirst_ = where();
  if (b > 12 && a <= 12 && monthFirst_.empty()) monthFirst_ = where();
}

DateOrderChoice DateOrderScan::choice(DateOrder forced) const {
  if (forced == DateOrder::DayFirst) return {forced, "day first, as asked"};
  if (forced == DateOrder::MonthFirst) return {forced, "month first, as asked"};
  if (!dayFirst_.empty() && monthFirst_.empty())
    return {DateOrder::DayFirst, "day first, because " + dayFirst_ + " can only be day first"};
  if (!dayFirst_.empty())
    return {DateOrder::Auto, "mixed: " + dayFirst_ + " can only be day first and " + monthFirst_ +
                                 " only month first; each such date is read the one way it can be, "
                                 "the others month first"};
  if (!monthFirst_.empty())
    return {DateOrder::Auto, "month first, because " + monthFirst_ + " can only be month first"};
  if (slash_) return {DateOrder::Auto, "month first; no slash date says otherwise"};
  return {};
}

DateOrderChoice ChooseDateOrder(const Table& table, int dateColumn, DateOrder forced) {
  DateOrderScan scan;
  if (forced == DateOrder::Auto)
    for (size_t i = 0; i < table.rowCount() && !scan.settled(); ++i)
      scan.add(cellView(table.row(i), dateColumn), table.lineOf(i));
  return scan.choice(forced);
}

std::string unitFromHeader(const Table& table, const Mapping& mapping) {
  if (mapping.Amount < 0 || size_t(mapping.Amount) >= table.Headers.size()) return "";
  std::string h = normHeader(table.Headers[size_t(mapping.Amount)]);
  if (!h.ends_with("cents")) return "";
  h.resize(h.size() - 5);
  if (h.ends_with("in")) h.resize(h.size() - 2);
  static const std::string_view kAmountWords[] = {
      "",     "amount",        "total", "value",      "sum",
      "paid", "paymentamount", "gross", "amountpaid", "totalamount"};
  for (const auto w : kAmountWords) {
    if (h == w) return "cents";
  }
  return "";
}

int64_t Result::Total() const {
  size_t n = 0;
  ForEachKind([&](const auto& k) { n += (this->*k.Rows).size(); });
  return int64_t(n);
}

Result Convert(const Table& table, const Mapping& mapping, const std::string& kind,
               const std::string& unit, const std::string& idPrefix, DateOrder order) {
  Result res;
  Converter converter(mapping, kind, unit, idPrefix, ChooseDateOrder(table, mapping.Date, order),
                      res);
  converter.convertAll(table);
  return res;
}

Result ConvertTaking(Table& table, const Mapping& mapping, const std::string& kind,
                     const std::string& unit, const std::string& idPrefix, DateOrder order) {
  Result res = Convert(table, mapping, kind, unit, idPrefix, order);
  table.releaseRows();
  return res;
}

Converter::Converter(const Mapping& mapping, const std::string& kind, const std::string& unit,
                     const std::string& idPrefix, const DateOrderChoice& dates, Result& res)
    : mapping_(mapping),
      kind_(kind),
      unitIsCents_(unit == "cents"),
      idPrefix_(idPrefix),
      res_(res) {
  res_.Dates = dates;
}

void Converter::convertAll(const Table& rows) {
  const Conversion c{mapping_, unitIsCents_, idPrefix_, res_, seen_};
  WithKind(kind_, [&](const auto& k) {
    auto& out = res_.*k.Rows;
    out.reserve(out.size() + rows.rowCount());
    convertRows(k, c, rows, 0, rows.rowCount(), out);
  });
}

void Converter::convert(const Table& rows, size_t chunkRows, const RecordSink& sink) {
  const Conversion c{mapping_, unitIsCents_, idPrefix_, res_, seen_};
  const size_t n = rows.rowCount();
  const size_t step = std::max<size_t>(chunkRows, 1);
  WithKind(kind_, [&](const auto& k) {
    for (size_t first = 0; first < n;) {
      const size_t last = first + std::min(step, n - first);
      Result chunk;
      auto& out = chunk.*k.Rows;
      out.reserve(last - first);
      convertRows(k, c, rows, first, last, out);
      // A chunk of nothing but rejected or skipped rows is not handed on.
      if (!out.empty()) sink(std::move(chunk));
      first = last;
    }
  });
}

}  // namespace qv::imp
