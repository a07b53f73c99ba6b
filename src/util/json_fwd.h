// The JSON value type by name only, for headers that merely declare functions
// taking or returning it; code that builds or reads JSON includes util/json.h.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace qv::util {

using Json = nlohmann::ordered_json;

}  // namespace qv::util
