// Helpers shared by the endpoint files of the web package.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <optional>
#include <string>

#include "util/util.h"

namespace qv::web {

// The most of one request ever held in memory.
inline constexpr size_t kMaxMemory = size_t(64) << 20;
// Worker threads: enough that idle keep-alive connections of a browser do not
// starve other requests.
inline constexpr size_t kThreads = 16;

namespace detail {

// The first value of a query parameter, or "".
std::string param(const httplib::Request& req, const std::string& key);
// The first JSON value of a body; nullopt when it does not decode.
std::optional<util::Json> decodeBody(const std::string& body);
// A text member of a decoded object; "" when absent or null. *bad is set
// when the body did not decode or the member is not a text.
std::string stringField(const std::optional<util::Json>& j, const std::string& key, bool* bad);
// The whole body when it fits in kMaxMemory, otherwise "" (read to its end either way).
std::string readBody(const httplib::Request& req, const httplib::ContentReader& reader);
// Reads and discards the body.
void drainBody(const httplib::Request& req, const httplib::ContentReader& reader);
// A query parameter as a decimal integer; nullopt when missing, malformed or out of range.
std::optional<int64_t> intParam(const httplib::Request& req, const std::string& key);

}  // namespace detail
}  // namespace qv::web
