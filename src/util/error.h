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

}  // namespace qv::util
