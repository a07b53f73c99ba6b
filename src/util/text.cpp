/*
 * Converts between UTF-8 bytes, code points, numbers and their printed forms. trimSpace and quote
 * walk a text with decodeRune and step by the size it returns, which is at least 1, so malformed
 * bytes cannot stall them. A bad byte comes back as U+FFFD with size 1, while a U+FFFD really
 * present in the text has size 3; quote relies on that difference. duration gets its decimals from
 * fracPart, which also reduces the value passed to it to the whole part.
 */
#include <cstring>

#include "util/check.h"
#include "util/text.h"

namespace qv::util {

Rune decodeRune(std::string_view s, size_t i) {
  QV_DCHECK(i < s.size());
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const size_t n = s.size() - i;
  const unsigned c0 = b(i);
  if (c0 < 0x80) return {c0, 1};
  const auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  // C0 and C1 are left out because they could only encode values below 0x80. C2 B5 gives (2 << 6)
  // | 0x35, which is U+00B5.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (n >= 2 && cont(i + 1)) return {char32_t(((c0 & 0x1F) << 6) | (b(i + 1) & 0x3F)), 2};
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (n >= 3 && cont(i + 1) && cont(i + 2)) {
      const unsigned c1 = b(i + 1);
      // After E0 a second byte below A0 would encode a value that fits in two bytes; after ED one
      // above 9F would encode a surrogate.
      const bool ok = (c0 == 0xE0) ? c1 >= 0xA0 : (c0 == 0xED) ? c1 <= 0x9F : true;
      if (ok) return {char32_t(((c0 & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (b(i + 2) & 0x3F)), 3};
    }
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (n >= 4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      const unsigned c1 = b(i + 1);
      // The same for four bytes: F0 needs 90 or more to exceed U+FFFF, and F4 needs 8F or less to
      // stay within U+10FFFF.
      const bool ok = (c0 == 0xF0) ? c1 >= 0x90 : (c0 == 0xF4) ? c1 <= 0x8F : true;
      if (ok)
        return {char32_t(((c0 & 0x07) << 18) | ((c1 & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
                         (b(i + 3) & 0x3F)),
                4};
    }
  }
  // Size 1 resumes decoding at the very next byte, so a cut-off E2 82 gives two replacement runes.
  return {0xFFFD, 1};
}

void appendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += char(r);
  } else if (r < 0x800) {
    out += char(0xC0 | (r >> 6));
    out += char(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    // Surrogates have no valid UTF-8 form; the replacement also takes three bytes, so this branch
    // still fits.
    if (r >= 0xD800 && r <= 0xDFFF) r = 0xFFFD;
    out += char(0xE0 | (r >> 12));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  } else if (r <= 0x10FFFF) {
    out += char(0xF0 | (r >> 18));
    out += char(0x80 | ((r >> 12) & 0x3F));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  } else {
    // Recurses just once, since U+FFFD takes the three-byte branch.
    appendRune(out, 0xFFFD);
  }
}

bool isSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
  }
  // The range ends before U+200B, the zero width space, which does not count as white space.
  return r >= 0x2000 && r <= 0x200A;
}

std::string trimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    Rune r = decodeRune(s, start);
    if (!isSpace(r.r)) break;
    start += r.size;
  }
  size_t end = start;
  // Scans forward, as decodeRune cannot step back, and moves end past each rune that is not a
  // space. For "  a b " start is 2 and end becomes 5, giving "a b". A text of spaces alone leaves
  // end at start.
  for (size_t i = start; i < s.size();) {
    Rune r = decodeRune(s, i);
    i += r.size;
    if (!isSpace(r.r)) end = i;
  }
  return std::string(s.substr(start, end - start));
}

namespace {

// Runes Go's unicode.IsPrint rejects that text in this system may plausibly
// hold: controls, spaces other than the blank, format characters, private use
// and noncharacters.
bool isPrint(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0xA0) || r == 0xAD) return false;
  if (r < 0x300) return true;
  if (r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) ||
      (r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB) ||
      r == 0xFFFE || r == 0xFFFF)
    return false;
  if ((r >= 0x600 && r <= 0x605) || r == 0x61C || r == 0x6DD || r == 0x70F || r == 0x180E)
    return false;
  if ((r >= 0xD800 && r <= 0xF8FF)) return false;  // surrogates and private use
  if (r >= 0xF0000) return false;                  // private use planes
  // Only the variation selectors in this block count as printable.
  if (r >= 0xE0000 && r <= 0xE0FFF) return r >= 0xE0100 && r <= 0xE01EF;
  // Rejects the last two code points of a plane, such as U+1FFFE and U+1FFFF.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  return r <= 0x10FFFF;
}

const char kHex[] = "0123456789abcdef";

// Writes the highest digit first and keeps leading zeros: 0x85 with 4 digits gives 0085.
void appendHex(std::string& out, uint32_t v, int digits) {
  for (int k = digits - 1; k >= 0; --k) out += kHex[(v >> (4 * k)) & 0xF];
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    // The rune no longer tells which byte was bad, so the byte is taken from s.
    if (r.r == 0xFFFD && r.size == 1) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    const char32_t c = r.r;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (isPrint(c)) {
      out.append(s.substr(i, r.size));
    } else {
      switch (c) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < ' ' || c == 0x7F) {
            out += "\\x";
            appendHex(out, c, 2);
          } else if (c < 0x10000) {
            out += "\\u";
            appendHex(out, c, 4);
          } else {
            out += "\\U";
            appendHex(out, c, 8);
          }
      }
    }
    i += r.size;
  }
  out += '"';
  return out;
}

namespace {

// Go's fmtFrac: the fraction of v with prec digits, trailing zeros dropped.
std::string fracPart(uint64_t& v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), char('0' + digit));
    v /= 10;
  }
  return print ? "." + digits : "";
}

}  // namespace

std::string duration(std::chrono::nanoseconds d) {
  const int64_t ns = d.count();
  if (ns == 0) return "0s";
  const bool neg = ns < 0;
  // Negating as unsigned also works for INT64_MIN, whose magnitude does not fit in int64_t.
  uint64_t u = neg ? uint64_t(0) - uint64_t(ns) : uint64_t(ns);
  std::string out;
  if (u < 1000000000ULL) {
    std::string unit;
    int prec = 0;
    if (u < 1000) {
      return (neg ? "-" : "") + std::to_string(u) + "ns";
    } else if (u < 1000000) {
      prec = 3;
      unit = "µs";
    } else {
      prec = 6;
      unit = "ms";
    }
    // Needs its own statement: u must be reduced before to_string(u) reads it.
    std::string frac = fracPart(u, prec);
    out = std::to_string(u) + frac + unit;
  } else {
    // From here u counts seconds. For 3723.5 s it is 3723, which gives "3.5s", then 62 minutes
    // give "2m" and "1h".
    std::string frac = fracPart(u, 9);
    out = std::to_string(u % 60) + frac + "s";
    u /= 60;
    // Once there are minutes, zero parts are printed too, so an hour reads 1h0m0s.
    if (u > 0) {
      out = std::to_string(u % 60) + "m" + out;
      u /= 60;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return (neg ? "-" : "") + out;
}

std::string mapText(const std::map<std::string, int64_t>& m) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ' ';
    first = false;
    out += k;
    out += ':';
    out += std::to_string(v);
  }
  return out + "]";
}

std::string listText(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ' ';
    out += v[i];
  }
  return out + "]";
}

std::optional<int64_t> parseInt64(std::string_view s, bool* overflow) {
  if (overflow) *overflow = false;
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  // Rejects an empty text and a lone sign.
  if (i == s.size()) return std::nullopt;
  uint64_t v = 0;
  // The negative range reaches one further than the positive one.
  const uint64_t limit = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  bool over = false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const unsigned digit = s[i] - '0';
    // Tests v * 10 + digit > limit without overflowing. At v = 922337203685477580 a positive
    // number may still take a 7, but an 8 sets over. The loop then goes on, so that a later
    // non-digit still gives nullopt.
    if (!over && (v > (limit - digit) / 10)) over = true;
    if (!over) v = v * 10 + digit;
  }
  if (over) {
    if (overflow) *overflow = true;
    return neg ? INT64_MIN : INT64_MAX;
  }
  // The magnitude of INT64_MIN does not fit in int64_t, so it cannot be converted and then
  // negated.
  if (neg) return v == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(v);
  return int64_t(v);
}

std::string groupedDigits(uint64_t n) {
  std::string digits = std::to_string(n), out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits remains: in 1048576 before indexes 1 and 4.
    // Testing i avoids a leading comma for 123.
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace qv::util
