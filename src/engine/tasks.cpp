/*
 * Runs queued functions on several threads in an order that respects their prerequisites. add
 * records the edges and counts, run seeds the ready list and starts the workers, and each worker
 * loops in work, calling finish to release what comes next. The lists and counts are guarded by
 * mutex_, which is let go only while a task's function runs.
 */
#include "engine/tasks.h"

#include <sched.h>

#include <algorithm>
#include <future>

namespace qv::engine {

unsigned usableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1u, unsigned(CPU_COUNT(&set)));
}

taskGraph::id taskGraph::add(std::function<void()> fn, const std::vector<id>& after) {
  const id t = tasks_.size();
  tasks_.push_back(task{std::move(fn), {}, after.size()});
  // A task named twice in after is counted twice and released twice, so the count still reaches
  // zero.
  for (id a : after) tasks_[a].next.push_back(t);
  return t;
}

void taskGraph::run(unsigned workers) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    left_ = tasks_.size();
    for (id t = 0; t < tasks_.size(); ++t)
      if (tasks_[t].waiting == 0) readyList_.push_back(t);
    // The first tasks added run first.
    std::reverse(readyList_.begin(), readyList_.end());
  }
  workers = std::max(1u, std::min<unsigned>(workers, unsigned(tasks_.size())));
  std::vector<std::future<void>> others;
  others.reserve(workers - 1);
  for (unsigned w = 1; w < workers; ++w)
    others.push_back(std::async(std::launch::async, [this] { work(); }));
  work();
  for (std::future<void>& f : others) f.get();  // work() throws nothing
  if (failure_) std::rethrow_exception(failure_);
}

void taskGraph::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ready_.wait(lock, [&] { return left_ == 0 || !readyList_.empty(); });
    if (left_ == 0) return;
    const id t = readyList_.back();
    readyList_.pop_back();
    bool failed = false;
    if (!tasks_[t].skip) {
      lock.unlock();
      try {
        tasks_[t].fn();
      } catch (...) {
        failed = true;
        lock.lock();
        if (!failure_) failure_ = std::current_exception();
        lock.unlock();
      }
      lock.lock();
    }
    // A skipped task is finished as failed, which passes the skip on to its own followers.
    finish(t, failed || tasks_[t].skip);
  }
}

void taskGraph::finish(id t, bool failed) {
  --left_;
  bool woke = left_ == 0;
  for (id n : tasks_[t].next) {
    if (failed) tasks_[n].skip = true;
    if (--tasks_[n].waiting == 0) {
      // Ready in the order added: the list is taken from its back.
      readyList_.insert(std::upper_bound(readyList_.begin(), readyList_.end(), n,
                                         [](id a, id b) { return a > b; }),
                        n);
      woke = true;
    }
  }
  // Wakes everyone, since idle workers wait on one condition both for new tasks and for the end.
  if (woke) ready_.notify_all();
}

}  // namespace qv::engine
