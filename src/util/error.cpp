/*
 * Adds context to a caught exception and throws it as Error.
 */
#include "util/error.h"

namespace qv::util {

void rethrowWith(const std::string& prefix, const std::exception& inner) {
  throw Error(prefix + ": " + inner.what());
}

}  // namespace qv::util
