#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "engine/containers.h"

namespace qv::engine {

namespace {

constexpr size_t kPage = size_t(2) << 20;
constexpr size_t kSmallPage = 4096;
// A scope's mappings: enough for a large audit's tables in a few.
constexpr size_t kMapping = size_t(64) << 20;

size_t pagesFor(size_t bytes) { return (bytes + kPage - 1) & ~(kPage - 1); }

thread_local memoryScope* current = nullptr;

// len bytes of fresh whole large pages.
void* mapPages(size_t len) {
  // Map a large page more than needed and trim it to whole large pages.
  void* raw =
      ::mmap(nullptr, len + kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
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
  for (const range& r : mapped_) ::munmap(r.at, r.len);
}

memoryScope::use::use(memoryScope& scope) : outer_(current) { current = &scope; }

memoryScope::use::~use() { current = outer_; }

memoryScope* memoryScope::inUse() { return current; }

void* memoryScope::take(size_t bytes) {
  const size_t len = (bytes + kSmallPage - 1) & ~(kSmallPage - 1);
  const std::lock_guard<std::mutex> lock(mutex_);
  // The smallest kept range that holds the block; a new mapping when none
  // does, kept whole: its pages cost nothing until they are touched.
  range* best = nullptr;
  for (range& r : free_)
    if (r.len >= len && (best == nullptr || r.len < best->len)) best = &r;
  if (best == nullptr) {
    const size_t mapLen = std::max(pagesFor(len), kMapping);
    mapped_.push_back(range{static_cast<char*>(mapPages(mapLen)), mapLen});
    free_.push_back(mapped_.back());
    best = &free_.back();
  }
  char* const at = best->at;
  best->at += len;
  best->len -= len;
  if (best->len == 0) {
    *best = free_.back();
    free_.pop_back();
  }
  return at;
}

void memoryScope::keep(void* p, size_t bytes) {
  range r{static_cast<char*>(p), (bytes + kSmallPage - 1) & ~(kSmallPage - 1)};
  std::unique_lock<std::mutex> lock(mutex_);
  // A block an outer scope cut from its mappings goes back to that scope:
  // it is packed among the outer scope's other blocks, so unmapping it here
  // would take theirs too. One mapped outside every scope goes back as it came.
  if (std::none_of(mapped_.begin(), mapped_.end(),
                   [&](const range& m) { return r.at >= m.at && r.at < m.at + m.len; })) {
    lock.unlock();
    if (outer_ != nullptr)
      outer_->keep(p, bytes);
    else
      ::munmap(p, pagesFor(bytes));
    return;
  }
  // Joined with the kept ranges beside it, so that large blocks fit again.
  for (size_t i = 0; i < free_.size();) {
    if (free_[i].at + free_[i].len == r.at) {
      r = range{free_[i].at, free_[i].len + r.len};
    } else if (r.at + r.len == free_[i].at) {
      r.len += free_[i].len;
    } else {
      ++i;
      continue;
    }
    free_[i] = free_.back();
    free_.pop_back();
  }
  free_.push_back(r);
}

// Outside a scope a block is whole large pages mapped on its own.
void* bigAllocate(size_t bytes) {
  if (bytes < kBigBlock) return ::operator new(bytes);
  return current != nullptr ? current->take(bytes) : mapPages(pagesFor(bytes));
}

void bigFree(void* p, size_t bytes) {
  if (bytes < kBigBlock)
    ::operator delete(p);
  else if (current != nullptr)
    current->keep(p, bytes);
  else
    ::munmap(p, pagesFor(bytes));
}

}  // namespace qv::engine
