// The JSON that rows keep in their columns, decoded strictly. A column that
// does not decode is a damaged database, not an empty list: every function
// here throws a Store-kind util::Error that names the row and the column,
// "findings row 12: members_json is not a JSON list of texts".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imp/imp.h"
#include "model/model.h"

namespace qv::db::detail {

// A stored row as its errors name it. The texts must outlive the call; the
// name is only put together when a column fails.
struct RowName {
  std::string_view Table;
  int64_t ID = 0;
  // Said after the id in brackets when not empty, e.g. `profile "qb"`.
  std::string_view Label;
};

// A JSON array of texts (members_json, headers_json).
std::vector<std::string> decodeTexts(const RowName& row, const char* column, std::string_view json);
// A JSON array of finding pairs (pairs_json).
std::vector<model::FindingPair> decodePairs(const RowName& row, const char* column,
                                            std::string_view json);
// A mapping's JSON object (mapping_json). Roles it leaves out are column 0,
// as a mapping saved before a role existed reads.
imp::Mapping decodeMapping(const RowName& row, const char* column, std::string_view json);

}  // namespace qv::db::detail
