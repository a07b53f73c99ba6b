// Workers for the HTTP library: one per connection, made when needed.
#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>

#include "web/internal.h"

namespace qv::web {

namespace {

// A fixed pool lets a handful of slow or idle clients hold every worker while
// a normal request waits behind them. Here a connection gets a worker at once
// (up to kMaxWorkers); a worker idle for kWorkerIdle ends.
class ElasticPool : public httplib::TaskQueue {
 public:
  ~ElasticPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(fn));
    if (jobs_.size() > idle_ && threads_ < kMaxWorkers) {
      ++threads_;
      try {
        std::thread([this] { work(); }).detach();
      } catch (const std::system_error&) {
        // Out of threads: the job waits for a worker that is running, or
        // for the next connection's attempt to make one, rather than the
        // listener ending on the exception.
        --threads_;
      }
    } else {
      wake_.notify_one();
    }
  }

  void shutdown() override {
    std::unique_lock lock(mu_);
    stop_ = true;
    wake_.notify_all();
    done_.wait(lock, [this] { return threads_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable wake_, done_;
  std::deque<std::function<void()>> jobs_;
  size_t threads_ = 0, idle_ = 0;
  bool stop_ = false;

  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (!jobs_.empty()) {
        auto fn = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        // A job that throws ends itself, never its worker (nor the process).
        try {
          fn();
        } catch (...) {
        }
        fn = nullptr;
        lock.lock();
        continue;
      }
      if (stop_) break;
      ++idle_;
      const bool more =
          wake_.wait_for(lock, kWorkerIdle, [this] { return stop_ || !jobs_.empty(); });
      --idle_;
      if (!more) break;
    }
    if (--threads_ == 0) done_.notify_all();
  }
};

}  // namespace

httplib::TaskQueue* newWorkerPool() { return new ElasticPool(); }

}  // namespace qv::web
