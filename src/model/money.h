// Money sums over 64-bit cents.
#pragma once

#include <cstdint>

namespace qv::model {

// Sums wrap around like the rest of the system's 64-bit money arithmetic
// instead of being undefined on overflow.
constexpr int64_t addCents(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
constexpr int64_t subCents(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }

}  // namespace qv::model
