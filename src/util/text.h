// Text forms: Go-compatible printing, UTF-8 runes and strict integer parsing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::util {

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

// Decodes one rune at s[i], which must be inside s; an invalid byte gives
// U+FFFD with size 1.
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

// ---- Numbers ----------------------------------------------------------------

// Base-10 signed 64-bit integer with optional sign, digits only; nullopt otherwise
// (out-of-range values are reported through `overflow`, clamped to the bound).
std::optional<int64_t> parseInt64(std::string_view s, bool* overflow = nullptr);
// n in decimal with a comma between each three digits: 1048576 → "1,048,576".
std::string groupedDigits(uint64_t n);

}  // namespace qv::util
