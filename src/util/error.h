// The error type every package throws: it carries the exact text users see.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace qv::util {

// Every failure in the system is an Error carrying the exact text users see.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& msg) : std::runtime_error(msg) {}
};

// Wraps an error with a context prefix: "prefix: inner".
[[noreturn]] void rethrowWith(const std::string& prefix, const std::exception& inner);

// What a user is shown for a failure: an Error's own text, and a sentence of
// ours for anything else. A library's exception text names its internals
// ("[json.exception.type_error.306] …", "std::bad_alloc"), which the user can
// neither read nor act on; the command line and the server answer with this.
std::string UserText(const std::exception& e);

}  // namespace qv::util
