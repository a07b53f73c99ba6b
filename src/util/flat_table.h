// One flat array of slots with open addressing: the table behind every
// hash look-up that runs per record, where a node-based table would spend
// most of the look-up on cache misses.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qv::util {

// A power-of-two number of slots, probed linearly from hash & (slots - 1).
// The caller owns what a slot means: it gives each key's hash, tells a free
// slot from a used one (IsFree, a stateless bool(const Slot&)), and tells
// its key with the predicate of find(). There is no erase, so a probe ends
// at the first free slot.
//
// Keep it at most half full (call grow() when full() says so, before
// placing): then a key it lacks is known in a probe or two. Slots come from
// Alloc, so a caller's memory resource serves them; indices stay valid until
// grow(). Not for two threads while one of them changes it.
template <class Slot, class IsFree, class Alloc = std::allocator<Slot>>
class FlatTable {
 public:
  // Room for expected keys without growing: at least minSlots slots, all
  // set to free, which IsFree must hold free.
  FlatTable(size_t expected, size_t minSlots, const Slot& free, const Alloc& alloc = Alloc())
      : free_(free), slots_(slotsFor(expected, minSlots), free, alloc) {}
  // No slots until the first grow(slots), for a table that may stay unused:
  // until then only full() (true), slots() (0) and grow() may be called.
  FlatTable(const Slot& free, const Alloc& alloc) : free_(free), slots_(alloc) {}

  // The slot holding the key that isKey(const Slot&) tells, or else the free
  // slot where that key goes.
  template <class IsKey>
  size_t find(uint64_t hash, IsKey&& isKey) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (IsFree()(s) || isKey(s)) return i;
    }
  }
  bool isFree(size_t i) const { return IsFree()(slots_[i]); }
  // A used slot may be changed in place, but not its key, nor made free.
  Slot& operator[](size_t i) { return slots_[i]; }
  const Slot& operator[](size_t i) const { return slots_[i]; }

  // Puts s, which is not free, in the free slot i from find().
  void place(size_t i, const Slot& s) {
    slots_[i] = s;
    ++used_;
  }
  // True when one more key would make it more than half full.
  bool full() const { return (used_ + 1) * 2 > slots_.size(); }
  // Twice the slots (or slots, a power of two, when more), with every used
  // slot moved to where hashOf(const Slot&) places it. The used slots go in
  // the order they lay, so the new layout depends on the old one alone.
  template <class HashOf>
  void grow(HashOf&& hashOf, size_t slots = 0) {
    std::vector<Slot, Alloc> old(std::max(slots, slots_.size() * 2), free_, slots_.get_allocator());
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (IsFree()(s)) continue;
      size_t i = hashOf(s) & mask;
      while (!IsFree()(slots_[i])) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  // Fetches the first slot of hash into the cache, ahead of its find().
  void prefetch(uint64_t hash) const { __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]); }
  // Calls fn(const Slot&) for each used slot, in slot order.
  template <class Fn>
  void forEach(Fn&& fn) const {
    for (const Slot& s : slots_)
      if (!IsFree()(s)) fn(s);
  }
  size_t used() const { return used_; }
  size_t slots() const { return slots_.size(); }

 private:
  static size_t slotsFor(size_t expected, size_t minSlots) {
    return std::bit_ceil(std::max<size_t>({expected * 2, minSlots, 1}));
  }
  Slot free_;
  std::vector<Slot, Alloc> slots_;
  size_t used_ = 0;
};

}  // namespace qv::util
