// Digests of bytes.
#pragma once

#include <string>
#include <string_view>

namespace qv::util {

// Lower-case hex SHA-256 of bytes.
std::string sha256Hex(std::string_view bytes);

}  // namespace qv::util
