// The blocking passes as data: for each, the hash of its key, the equality
// of two records' keys, and what a group of records sharing the key gives.
// Records are paired only where some pass puts them in one group, so a pass
// is how a rule that compares some part of two records finds its pairs.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/containers.h"
#include "engine/rec.h"
#include "engine/register.h"

namespace qv::engine {

// What every pass's key is made of, worked out once per record.
struct keyParts {
  uint32_t vendorKey;   // the canonical vendor name's key
  uint64_t amount;      // the amount in cents, as its bits
  uint64_t invHash;     // numberHash of the normalised number
  uint64_t prefixHash;  // the same of its series prefix (all of it without final digits)
};

enum class groupUse : uint8_t {
  pairs,        // every two members are a candidate pair
  registerKey,  // the same, and the members share a register key
  series,       // a recurring series when large enough; pairs of its numbered members
};

// A pass. hash must be the same for records that are the same; hashes that
// collide cost time, never results, since same decides. Its tag keeps its
// hashes apart from other passes'.
struct blockingPass {
  std::string_view name;
  uint64_t (*hash)(const keyParts&);
  bool (*same)(const rec&, const rec&);
  groupUse use;
};

// In the order their pairs are joined: a pair is listed at its first sight.
// The first pass's groups also give the register's keys, and its grouper
// keeps each record's packed key (register.h) to compare without reaching
// for the records.
inline constexpr std::array<blockingPass, 4> kPasses = {{
    {"vendor and invoice number",
     [](const keyParts& k) { return vendorInvHash(k.vendorKey, k.invHash); },
     [](const rec& a, const rec& b) { return a.vendorKey() == b.vendorKey() && a.inv == b.inv; },
     groupUse::registerKey},
    {"vendor and amount",
     [](const keyParts& k) { return hashKey(kVendorInvTag + 1, k.vendorKey, 0, k.amount); },
     [](const rec& a, const rec& b) {
       return a.vendorKey() == b.vendorKey() && a.amount == b.amount;
     },
     groupUse::pairs},
    {"invoice number and amount",
     [](const keyParts& k) { return hashKey(kVendorInvTag + 2, 0, k.invHash, k.amount); },
     [](const rec& a, const rec& b) { return a.amount == b.amount && a.inv == b.inv; },
     groupUse::pairs},
    {"recurring series: vendor, series prefix and amount",
     [](const keyParts& k) {
       return hashKey(kVendorInvTag + 3, k.vendorKey, k.prefixHash, k.amount);
     },
     [](const rec& a, const rec& b) {
       return a.vendorKey() == b.vendorKey() && a.amount == b.amount && samePrefix(a.inv, b.inv);
     },
     groupUse::series},
}};

}  // namespace qv::engine
