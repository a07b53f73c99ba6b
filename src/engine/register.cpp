/*
 * Turns vendor-and-invoice keys into 64-bit ones and keeps the largest amount seen under each.
 * registerKeyFor builds a key with its hash; add sends it through a ring of kQueue entries, from
 * which put moves the oldest into the table. flush empties the ring and has to run before best,
 * which reads the table alone. Keys that do not pack keep their real form in unpacked_, and their
 * slots hold the place there.
 */
#include "engine/register.h"

#include <algorithm>
#include <bit>

namespace qv::engine {

namespace {

constexpr unsigned kCodeBits = 52;
constexpr uint64_t kCodeMask = (uint64_t(1) << kCodeBits) - 1;
constexpr uint32_t kPackedVendors = 1u << 11;
// The least table: a small register costs nothing to grow from it.
constexpr size_t kMinSlots = 1024;

}  // namespace

uint64_t packedKey(uint32_t vendorKey, uint64_t code, uint64_t hash) {
  // A vendor key under 2^11 shifted by 52 stays below bit 63, so kUnpacked is clear in a packed
  // key.
  if (vendorKey < kPackedVendors && code <= kCodeMask)
    return uint64_t(vendorKey) << kCodeBits | code;
  return kUnpacked | hash;
}

uint64_t numberHash(const invNumber& inv) {
  const uint64_t code = inv.code();
  return code != kLongCode ? mix64(code) : hashText(inv.text().view());
}

uint64_t vendorInvHash(uint32_t vendorKey, uint64_t numberHash) {
  return hashKey(kVendorInvTag, vendorKey, numberHash, 0);
}

registerKey registerKeyFor(uint32_t vendorKey, const invNumber& inv) {
  const uint64_t vh = vendorInvHash(vendorKey, numberHash(inv));
  return {packedKey(vendorKey, inv.code(), vh), uint32_t(vh >> 32), invoiceKey{vendorKey, inv}};
}

invoiceRegister::invoiceRegister(size_t expected, std::pmr::memory_resource& mem)
    : slots_(slot{kNoKey, 0}, mem), expected_(expected) {}

void invoiceRegister::add(const registerKey& key, int64_t amount) {
  if (slots_.slots() == 0) grow();
  if (queueCount_ == kQueue) {
    const queued& q = queue_[queueFrom_];
    put(q.key, q.amount);
    queueFrom_ = (queueFrom_ + 1) % kQueue;
    --queueCount_;
  }
  queue_[(queueFrom_ + queueCount_++) % kQueue] = queued{key, amount};
  prefetch(key.hash);
}

void invoiceRegister::flush() {
  for (; queueCount_ > 0; --queueCount_) {
    const queued& q = queue_[queueFrom_];
    put(q.key, q.amount);
    queueFrom_ = (queueFrom_ + 1) % kQueue;
  }
}

size_t invoiceRegister::slotOf(const registerKey& key) const {
  if (!(key.packed & kUnpacked))
    return slots_.find(key.hash, [&](const slot& s) { return s.key == key.packed; });
  return slots_.find(key.hash, [&](const slot& s) {
    return (s.key & kUnpacked) && unpacked_[uint32_t(s.key)] == key.real;
  });
}

int64_t invoiceRegister::best(const registerKey& key) const {
  if (slots_.slots() == 0 || key.packed == kNoKey) return 0;
  // A key the table lacks ends at a free slot, whose best is 0.
  return slots_[slotOf(key)].best;
}

void invoiceRegister::put(const registerKey& key, int64_t amount) {
  // Growth moves the slots, so it comes before the key's place is looked up.
  if (slots_.full()) grow();
  const size_t i = slotOf(key);
  if (slots_.isFree(i)) {
    if (key.packed & kUnpacked) {
      // The size before the push is the index the real key then gets.
      slots_.place(i, slot{kUnpacked | unpacked_.size(), 0});
      unpacked_.push_back(key.real);
    } else {
      slots_.place(i, slot{key.packed, 0});
    }
  }
  slot& s = slots_[i];
  // Slots start at 0, so amounts of 0 and -300 leave 0.
  s.best = std::max(s.best, amount);
}

void invoiceRegister::grow() {
  // The keys again, by their hashes: a packed key holds the vendor's key
  // and the number's code.
  slots_.grow(
      [&](const slot& o) {
        const invoiceKey* real = (o.key & kUnpacked) ? &unpacked_[uint32_t(o.key)] : nullptr;
        // Has to equal the hash from registerKeyFor, or look-ups after growth would start at the
        // wrong slot.
        const uint64_t vh =
            real != nullptr ? vendorInvHash(real->vendorKey, numberHash(real->inv))
                            : vendorInvHash(uint32_t(o.key >> kCodeBits), mix64(o.key & kCodeMask));
        return uint32_t(vh >> 32);
      },
      std::bit_ceil(std::max<size_t>({expected_ * 2 + 1, kMinSlots})));
}

}  // namespace qv::engine
