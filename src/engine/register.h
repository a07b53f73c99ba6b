// The invoice register of the payment audit: for each vendor-and-invoice
// key, the largest amount of the register's invoices under it; and the
// keys themselves, packed into 64 bits where they fit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <vector>

#include "engine/containers.h"
#include "engine/rec.h"
#include "util/flat_table.h"

namespace qv::engine {

// A vendor-and-invoice key in 64 bits: exactly the vendor's key and the
// number's code (vendorKey << 52 | code) for vendor keys under 2^11 and
// codes under 2^52, which the usual ledgers have; otherwise kUnpacked with
// the key's hash, and the real keys decide. kNoKey is no key at all: no
// packed key has all its bits set.
inline constexpr uint64_t kUnpacked = uint64_t(1) << 63;
inline constexpr uint64_t kNoKey = ~uint64_t(0);
uint64_t packedKey(uint32_t vendorKey, uint64_t code, uint64_t hash);
// The tag of vendor-and-invoice hashes among the blocking keys' (hashKey).
inline constexpr uint64_t kVendorInvTag = 1;
// Hash of a normalised number: of its exact code where it has one. And the
// hash of a vendor-and-invoice key from it.
uint64_t numberHash(const invNumber& inv);
uint64_t vendorInvHash(uint32_t vendorKey, uint64_t numberHash);

// The real key of an invoice whose key does not pack.
struct invoiceKey {
  uint32_t vendorKey;
  invNumber inv;
  bool operator==(const invoiceKey& o) const { return vendorKey == o.vendorKey && inv == o.inv; }
};
// A key as the register takes it: packed, the upper 32 bits of its
// vendorInvHash, and (only read when packed has kUnpacked) the real key.
struct registerKey {
  uint64_t packed;
  uint32_t hash;
  invoiceKey real;
};
registerKey registerKeyFor(uint32_t vendorKey, const invNumber& inv);

// An open-addressing table, at most half full so that a key it lacks is
// known in a probe or two. Invoices come through a short queue: each one's
// slot is fetched when it comes and it goes in kQueue invoices later, so
// that the fetches of the table, which lies far beyond the caches, overlap.
// One thread adds; once flushed, any threads may look up side by side.
class invoiceRegister {
 public:
  // Room for expected keys without growing; the table comes from mem, which
  // must outlive the register.
  invoiceRegister(size_t expected, std::pmr::memory_resource& mem);
  void add(const registerKey& key, int64_t amount);
  // Puts the invoices still queued in; before any look-up.
  void flush();
  // The largest amount of the invoices under key, if one is above zero;
  // 0 otherwise, and for kNoKey.
  int64_t best(const registerKey& key) const;
  // Fetches the slot of a key's hash, ahead of its look-up.
  void prefetch(uint32_t hash) const {
    if (slots_.slots() != 0) slots_.prefetch(hash);
  }
  size_t size() const { return slots_.used(); }  // distinct keys, once flushed

 private:
  // A key (kUnpacked with the place of its real key in unpacked_, for one
  // that does not pack) and the largest amount under it (0 when none is
  // above it).
  struct slot {
    uint64_t key;
    int64_t best;
  };
  struct isFree {
    bool operator()(const slot& s) const { return s.key == kNoKey; }
  };
  // The big corpus's audit on one core, best of 15 runs: 33.7 ms without a
  // queue (1), 33.5 ms with 4, 33.0 ms with 16, 33.1 ms with 64.
  static constexpr size_t kQueue = 16;
  struct queued {
    registerKey key;
    int64_t amount;
  };
  // The place of a key's slot: its own, or the empty one where it would go.
  size_t slotOf(const registerKey& key) const;
  void put(const registerKey& key, int64_t amount);
  void grow();

  util::FlatTable<slot, isFree, bigAlloc<slot>> slots_;
  size_t expected_;
  std::vector<invoiceKey> unpacked_;
  std::array<queued, kQueue> queue_;
  size_t queueFrom_ = 0, queueCount_ = 0;
};

}  // namespace qv::engine
