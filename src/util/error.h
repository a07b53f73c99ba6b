// The error type every package throws: it carries the exact text users see
// and what kind of thing failed, from which the command line's exit status
// and the server's HTTP status follow.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace qv::util {

// What failed. Only cli and web look at it, to choose a status.
enum class ErrorKind : uint8_t {
  // A fault of this program, or a failure nobody has classed yet: the
  // default, answered as every failure was before kinds existed.
  Internal,
  // What the user handed in: an import file's content, a mapping, a request.
  Input,
  // The company database: SQLite's own failures and rows it cannot decode.
  Store,
  // The file system: a file or directory that cannot be opened, read or written.
  File,
};

// Every failure in the system is an Error carrying the exact text users see.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& msg, ErrorKind kind = ErrorKind::Internal)
      : std::runtime_error(msg), kind_(kind) {}
  ErrorKind kind() const noexcept { return kind_; }

 private:
  ErrorKind kind_;
};

// The kind of any exception: an Error's own, Internal for everything else.
ErrorKind KindOf(const std::exception& e) noexcept;

// Wraps an error with a context prefix: "prefix: inner", of inner's kind.
[[noreturn]] void rethrowWith(const std::string& prefix, const std::exception& inner);

// What a user is shown for a failure: an Error's own text, and a sentence of
// ours for anything else. A library's exception text names its internals
// ("[json.exception.type_error.306] …", "std::bad_alloc"), which the user can
// neither read nor act on; the command line and the server answer with this.
std::string UserText(const std::exception& e);

}  // namespace qv::util
