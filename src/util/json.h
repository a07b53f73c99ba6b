// JSON values and their text with the system's escaping.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_fwd.h"

namespace qv::util {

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

}  // namespace qv::util
