#include "util/error.h"

#include <new>

namespace qv::util {

ErrorKind KindOf(const std::exception& e) noexcept {
  if (const auto* err = dynamic_cast<const Error*>(&e)) return err->kind();
  return ErrorKind::Internal;
}

void rethrowWith(const std::string& prefix, const std::exception& inner) {
  throw Error(prefix + ": " + UserText(inner), KindOf(inner));
}

std::string UserText(const std::exception& e) {
  if (const auto* err = dynamic_cast<const Error*>(&e)) return err->what();
  // A length past what a container can hold comes from the same cause.
  if (dynamic_cast<const std::bad_alloc*>(&e) || dynamic_cast<const std::length_error*>(&e))
    return "out of memory";
  return "internal error";
}

}  // namespace qv::util
