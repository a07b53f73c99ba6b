// A small task graph: tasks, each after the tasks it names, run on a pool
// of workers. Every task is run or, when a task it comes after failed,
// skipped, exactly once, so that waiting for all of them always ends: a
// task can only come after tasks added before it, so the graph has no
// cycle, and a worker waits only while some task is running.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace qv::engine {

// The cores this process may run on (at least one).
unsigned usableCores();

class taskGraph {
 public:
  using id = size_t;
  // A task that runs once every task of after is done; after names tasks
  // already added. Tasks that may run side by side must not touch the same
  // data unguarded.
  id add(std::function<void()> fn, const std::vector<id>& after = {});
  // Runs every task on workers threads, this one among them (no more than
  // the tasks), and returns when all are done or skipped. The first failure
  // is thrown after that; the tasks after a failed one are skipped. Once.
  void run(unsigned workers);

 private:
  struct task {
    std::function<void()> fn;
    std::vector<id> next;
    size_t waiting = 0;  // tasks it comes after not yet done
    bool skip = false;
  };
  void work();
  // Marks t done: its next tasks wait for one task fewer, and are ready or
  // skipped when none is left. Under mutex_.
  void finish(id t, bool failed);

  std::vector<task> tasks_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<id> readyList_;
  size_t left_ = 0;  // tasks neither run nor skipped
  std::exception_ptr failure_;
};

}  // namespace qv::engine
