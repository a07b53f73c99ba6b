// Chunks of records on their way from the thread that makes them to the one
// that stores them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

#include "imp/imp.h"

namespace qv::ingest {

// One maker pushes, one reader pops; at most a few chunks wait, so memory
// stays bounded however far the maker runs ahead.
class ChunkQueue {
 public:
  // Waits for room; false when the reader has stopped taking chunks.
  bool push(imp::Result&& chunk);
  // No more chunks; a failure is handed on to the reader.
  void finish(std::exception_ptr failure);
  // The next chunk; nullopt after the last. Rethrows the maker's failure.
  std::optional<imp::Result> pop();
  // The reader takes no more: a waiting maker is let go.
  void abandon();

 private:
  // Enough to keep the store busy while the maker makes the next; each holds
  // up to a chunk of records.
  static constexpr size_t kMaxWaiting = 4;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<imp::Result> chunks_;
  bool finished_ = false, abandoned_ = false;
  std::exception_ptr failure_;
};

}  // namespace qv::ingest
