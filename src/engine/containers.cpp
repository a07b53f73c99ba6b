#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "engine/containers.h"

namespace qv::engine {

namespace {

constexpr size_t kPage = size_t(2) << 20;

size_t pagesFor(size_t bytes) { return (bytes + kPage - 1) & ~(kPage - 1); }

}  // namespace

void* bigAllocate(size_t bytes) {
  if (bytes < kBigBlock) return ::operator new(bytes);
  // Map a large page more than needed and trim it to whole large pages.
  const size_t len = pagesFor(bytes);
  void* raw = ::mmap(nullptr, len + kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t from = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t at = (from + kPage - 1) & ~(kPage - 1);
  if (at > from) ::munmap(raw, at - from);
  ::munmap(reinterpret_cast<void*>(at + len), from + kPage - at);
  ::madvise(reinterpret_cast<void*>(at), len, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(at);
}

void bigFree(void* p, size_t bytes) {
  if (bytes < kBigBlock)
    ::operator delete(p);
  else
    ::munmap(p, pagesFor(bytes));
}

}  // namespace qv::engine
