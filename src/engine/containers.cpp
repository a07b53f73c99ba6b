#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "engine/containers.h"
#include "util/check.h"

namespace qv::engine {

namespace {

constexpr size_t kPage = size_t(2) << 20;
constexpr size_t kSmallPage = 4096;
// A scope's mappings: enough for a large audit's tables in a few.
constexpr size_t kMapping = size_t(64) << 20;

size_t pagesFor(size_t bytes) { return (bytes + kPage - 1) & ~(kPage - 1); }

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

// Blocks under kBigBlock from the heap; larger ones whole pages of their own.
class systemResource final : public std::pmr::memory_resource {
  void* do_allocate(size_t bytes, size_t align) override {
    QV_DCHECK(align <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    if (bytes < kBigBlock) return ::operator new(bytes);
    return mapPages(pagesFor(bytes));
  }
  void do_deallocate(void* p, size_t bytes, size_t) override {
    if (bytes < kBigBlock)
      ::operator delete(p);
    else
      ::munmap(p, pagesFor(bytes));
  }
  bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override {
    return this == &o;
  }
};

}  // namespace

std::pmr::memory_resource& systemPages() {
  static systemResource pages;
  return pages;
}

memoryScope::~memoryScope() {
  QV_DCHECK(out_ == 0);
  for (const range& r : mapped_) ::munmap(r.at, r.len);
}

bool memoryScope::owns(const void* p) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return ownsLocked(p);
}

bool memoryScope::ownsLocked(const void* p) const {
  const char* const at = static_cast<const char*>(p);
  return std::any_of(mapped_.begin(), mapped_.end(),
                     [&](const range& m) { return at >= m.at && at < m.at + m.len; });
}

void* memoryScope::do_allocate(size_t bytes, size_t align) {
  QV_DCHECK(align <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  if (bytes < kBigBlock) return ::operator new(bytes);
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
  out_ += len;
  return at;
}

void memoryScope::do_deallocate(void* p, size_t bytes, size_t) {
  if (bytes < kBigBlock) {
    ::operator delete(p);
    return;
  }
  range r{static_cast<char*>(p), (bytes + kSmallPage - 1) & ~(kSmallPage - 1)};
  const std::lock_guard<std::mutex> lock(mutex_);
  QV_DCHECK(ownsLocked(p) && out_ >= r.len);
  out_ -= r.len;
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

}  // namespace qv::engine
