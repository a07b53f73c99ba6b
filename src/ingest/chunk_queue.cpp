// The hand-over of record chunks between the converting and the storing thread.
#include "ingest/chunk_queue.h"

#include <utility>

namespace qv::ingest {

bool ChunkQueue::push(imp::Result&& chunk) {
  std::unique_lock lock(mu_);
  // With four chunks waiting, the maker sleeps here until pop takes one or abandon sets its flag.
  // The flag is tested first on waking, so the room that abandon's clear makes is never filled.
  changed_.wait(lock, [&] { return chunks_.size() < kMaxWaiting || abandoned_; });
  if (abandoned_) return false;
  chunks_.push_back(std::move(chunk));
  changed_.notify_all();
  return true;
}

void ChunkQueue::finish(std::exception_ptr failure) {
  const std::lock_guard lock(mu_);
  finished_ = true;
  failure_ = std::move(failure);
  changed_.notify_all();
}

std::optional<imp::Result> ChunkQueue::pop() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return !chunks_.empty() || finished_; });
  // Chunks still queued are handed out before the end or a failure is reported: a failure after
  // two pushes surfaces on the third pop.
  if (chunks_.empty()) {
    if (failure_) std::rethrow_exception(failure_);
    return std::nullopt;
  }
  imp::Result chunk = std::move(chunks_.front());
  chunks_.pop_front();
  changed_.notify_all();
  return chunk;
}

void ChunkQueue::abandon() {
  const std::lock_guard lock(mu_);
  abandoned_ = true;
  chunks_.clear();
  changed_.notify_all();
}

}  // namespace qv::ingest
