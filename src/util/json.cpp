/*
 * Turns a JSON value into text by walking it recursively and appending to a single string passed
 * down by reference. write picks the form by value type, hands strings and object keys to
 * appendString and floating-point numbers to appendFloat, and calls itself for elements and
 * members. The compact and the indented form differ only in the indent passed in: 0 also drops the
 * line breaks and the blank after a colon. A number that is not finite throws out of the whole
 * walk, so the caller gets no partial text.
 */
#include <charconv>
#include <cmath>

#include "util/error.h"
#include "util/json.h"
#include "util/text.h"

namespace qv::util {

namespace {

const char kHex[] = "0123456789abcdef";

// Bytes below 0x80 are handled one at a time; anything else goes through decodeRune, so that a
// multi-byte rune is copied whole or escaped as a unit.
void appendString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += char(c);
          }
      }
      ++i;
      continue;
    }
    Rune r = decodeRune(s, i);
    // A genuine U+FFFD in the input takes three bytes, so size 1 marks an undecodable byte. The
    // genuine one falls through to the last branch and is copied as it stands.
    if (r.r == 0xFFFD && r.size == 1) {
      out += "\\ufffd";
    } else if (r.r == 0x2028) {
      out += "\\u2028";
    } else if (r.r == 0x2029) {
      out += "\\u2029";
    } else {
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  out += '"';
}

// Floats as Go's encoding/json writes them: shortest round-trip digits,
// plain notation unless the exponent is below -6 or at least 21.
void appendFloat(std::string& out, double v) {
  if (!std::isfinite(v)) throw Error("json: unsupported value: " + std::to_string(v));
  char buf[64];
  const double a = std::fabs(v);
  std::to_chars_result res;
  // Zero is excluded because it is below 1e-6 too and would come out as 0e+00 instead of 0.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string t(buf, res.ptr);
    // Go shortens a negative two-digit exponent with a leading zero: e-07 is e-7.
    const size_t n = t.size();
    // For 1e-07 the length is 5, so the 0 at index 3 goes and 1e-7 remains. 1e-10 has no zero
    // there, 1e+21 has no minus, and in 1e-100 the e is not fourth from the end, so these stay.
    if (n >= 4 && t[n - 4] == 'e' && t[n - 3] == '-' && t[n - 2] == '0') t.erase(n - 2, 1);
    out += t;
    return;
  }
  res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, res.ptr);
}

// level is the depth of j itself: its children are placed at level + 1 and its closing bracket
// back at level.
void write(std::string& out, const Json& j, int indent, int level) {
  const auto newline = [&](int lvl) {
    out += '\n';
    out.append(size_t(lvl) * indent, ' ');
  };
  switch (j.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += j.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(j.get<int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(j.get<uint64_t>()); break;
    case Json::value_t::number_float: appendFloat(out, j.get<double>()); break;
    case Json::value_t::string: appendString(out, j.get_ref<const std::string&>()); break;
    case Json::value_t::array: {
      if (j.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& e : j) {
        if (!first) out += ',';
        first = false;
        if (indent) newline(level + 1);
        write(out, e, indent, level + 1);
      }
      if (indent) newline(level);
      out += ']';
      break;
    }
    case Json::value_t::object: {
      if (j.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      // Members come out in insertion order, which ordered_json keeps; a sorted map type here
      // would change the text.
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (indent) newline(level + 1);
        appendString(out, it.key());
        out += indent ? ": " : ":";
        write(out, it.value(), indent, level + 1);
      }
      if (indent) newline(level);
      out += '}';
      break;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded: out += "null"; break;
  }
}

}  // namespace

std::string toJSON(const Json& j) {
  std::string out;
  write(out, j, 0, 0);
  return out;
}

std::string toJSONIndent(const Json& j) {
  std::string out;
  write(out, j, 1, 0);
  return out;
}

std::string jsonString(std::string_view s) {
  std::string out;
  appendString(out, s);
  return out;
}

}  // namespace qv::util
