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
    : slots_(mem), expected_(expected) {}

void invoiceRegister::add(const registerKey& key, int64_t amount) {
  if (slots_.empty()) grow();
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
  const size_t mask = slots_.size() - 1;
  for (size_t i = key.hash & mask;; i = (i + 1) & mask) {
    const slot& s = slots_[i];
    if (s.key == kNoKey) return i;
    if (!(key.packed & kUnpacked) ? s.key == key.packed
                                  : (s.key & kUnpacked) && unpacked_[uint32_t(s.key)] == key.real)
      return i;
  }
}

int64_t invoiceRegister::best(const registerKey& key) const {
  if (slots_.empty() || key.packed == kNoKey) return 0;
  const slot& s = slots_[slotOf(key)];
  return s.key == kNoKey ? 0 : s.best;
}

void invoiceRegister::put(const registerKey& key, int64_t amount) {
  if ((used_ + 1) * 2 > slots_.size()) grow();
  slot& s = slots_[slotOf(key)];
  if (s.key == kNoKey) {
    if (key.packed & kUnpacked) {
      s.key = kUnpacked | unpacked_.size();
      unpacked_.push_back(key.real);
    } else {
      s.key = key.packed;
    }
    s.best = 0;
    ++used_;
  }
  s.best = std::max(s.best, amount);
}

void invoiceRegister::grow() {
  bigVector<slot> old(
      std::bit_ceil(std::max<size_t>({expected_ * 2 + 1, slots_.size() * 2, kMinSlots})),
      slot{kNoKey, 0}, slots_.get_allocator());
  old.swap(slots_);
  // The keys again, by their hashes: a packed key holds the vendor's key
  // and the number's code.
  const size_t mask = slots_.size() - 1;
  for (const slot& o : old) {
    if (o.key == kNoKey) continue;
    const invoiceKey* real = (o.key & kUnpacked) ? &unpacked_[uint32_t(o.key)] : nullptr;
    const uint64_t vh = real != nullptr
                            ? vendorInvHash(real->vendorKey, numberHash(real->inv))
                            : vendorInvHash(uint32_t(o.key >> kCodeBits), mix64(o.key & kCodeMask));
    size_t i = uint32_t(vh >> 32) & mask;
    while (slots_[i].key != kNoKey) i = (i + 1) & mask;
    slots_[i] = o;
  }
}

}  // namespace qv::engine
