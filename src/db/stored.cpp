/*
 * Turns the JSON text of a stored column into typed values, or throws an error that names the row
 * and column. The decoders share one path: parse the text, check its outer shape, then convert the
 * contents, with each failure they detect going through the same throwing helper.
 */
#include "db/stored.h"

#include "util/error.h"
#include "util/json.h"

namespace qv::db::detail {

namespace {

// Being noreturn lets decodeMapping end in its catch block without a return value.
[[noreturn]] void unreadable(const RowName& row, const char* column, const std::string& why) {
  std::string name = std::string(row.Table) + " row " + std::to_string(row.ID);
  if (!row.Label.empty()) name += " (" + std::string(row.Label) + ")";
  throw util::Error(name + ": " + column + " " + why, util::ErrorKind::Store);
}

util::Json parse(const RowName& row, const char* column, std::string_view json) {
  // With exceptions turned off, bad text gives a discarded value instead of a throw. The text
  // "null" is valid JSON, so it passes here and is refused by the caller's shape check.
  util::Json j = util::Json::parse(json, nullptr, false);
  if (j.is_discarded()) unreadable(row, column, "is not JSON");
  return j;
}

}  // namespace

std::vector<std::string> decodeTexts(const RowName& row, const char* column,
                                     std::string_view json) {
  const util::Json j = parse(row, column, json);
  if (!j.is_array()) unreadable(row, column, "is not a JSON list of texts");
  std::vector<std::string> out;
  out.reserve(j.size());
  for (const auto& v : j) {
    if (!v.is_string()) unreadable(row, column, "is not a JSON list of texts");
    out.push_back(v.get<std::string>());
  }
  return out;
}

std::vector<model::FindingPair> decodePairs(const RowName& row, const char* column,
                                            std::string_view json) {
  const util::Json j = parse(row, column, json);
  if (!j.is_array()) unreadable(row, column, "is not a JSON list of pairs");
  std::vector<model::FindingPair> out;
  out.reserve(j.size());
  for (const auto& p : j) {
    // The error is thrown anew so that it names the row and has the Store kind, whatever kind the
    // conversion gave it.
    try {
      out.push_back(model::pairFromJson(p));
    } catch (const util::Error& e) {
      unreadable(row, column, std::string("holds a pair that does not decode: ") + e.what());
    }
  }
  return out;
}

imp::Mapping decodeMapping(const RowName& row, const char* column, std::string_view json) {
  const util::Json j = parse(row, column, json);
  if (!j.is_object()) unreadable(row, column, "is not a JSON object");
  try {
    return imp::mappingFromJson(j);
  } catch (const util::Error& e) {
    unreadable(row, column, std::string("does not decode: ") + e.what());
  }
}

}  // namespace qv::db::detail
