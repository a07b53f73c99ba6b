#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "engine/containers.h"

namespace qv::engine {

namespace {

constexpr size_t kPage = size_t(2) << 20;

size_t pagesFor(size_t bytes) { return (bytes + kPage - 1) & ~(kPage - 1); }

thread_local memoryScope* current = nullptr;

// len bytes of fresh whole large pages.
void* mapPages(size_t len) {
  // Map a large page more than needed and trim it to whole large pages.
  void* raw = ::mmap(nullptr, len + kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t from = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t at = (from + kPage - 1) & ~(kPage - 1);
  if (at > from) ::munmap(raw, at - from);
  ::munmap(reinterpret_cast<void*>(at + len), from + kPage - at);
  ::madvise(reinterpret_cast<void*>(at), len, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(at);
}

}  // namespace

memoryScope::memoryScope() : outer_(current) { current = this; }

memoryScope::~memoryScope() {
  current = outer_;
  for (const range& r : kept_) ::munmap(r.at, r.len);
}

void* memoryScope::take(size_t len) {
  // The smallest kept block that holds len; its rest stays kept.
  range* best = nullptr;
  for (range& r : kept_)
    if (r.len >= len && (best == nullptr || r.len < best->len)) best = &r;
  if (best == nullptr) return mapPages(len);
  char* const at = best->at;
  if (best->len == len) {
    *best = kept_.back();
    kept_.pop_back();
  } else {
    best->at += len;
    best->len -= len;
  }
  return at;
}

void memoryScope::keep(void* p, size_t len) { kept_.push_back(range{static_cast<char*>(p), len}); }

// Blocks are whole large pages, each mapped on its own or cut from one, so
// any of them can go back to the system alone.
void* bigAllocate(size_t bytes) {
  if (bytes < kBigBlock) return ::operator new(bytes);
  const size_t len = pagesFor(bytes);
  return current != nullptr ? current->take(len) : mapPages(len);
}

void bigFree(void* p, size_t bytes) {
  if (bytes < kBigBlock)
    ::operator delete(p);
  else if (current != nullptr)
    current->keep(p, pagesFor(bytes));
  else
    ::munmap(p, pagesFor(bytes));
}

}  // namespace qv::engine
