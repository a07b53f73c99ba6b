// Large pages for large blocks of fresh memory.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace qv::util {

// Asks for 2 MB pages behind the whole 2 MB pages of a block about to be
// written for the first time: fresh memory otherwise costs a page fault per
// 4 KB, which on a virtual machine takes more time than the work done in it.
inline void preferLargePages(const void* p, size_t bytes) {
  constexpr uintptr_t kLarge = uintptr_t(2) << 20;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kLarge - 1) & ~(kLarge - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kLarge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace qv::util
