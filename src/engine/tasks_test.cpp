#include "engine/tasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace qv::engine {
namespace {

// Every task runs once, after all the tasks it names, on one worker or on
// many: a lattice of tasks, each after the two above it.
TEST(TaskGraph, RunsEachTaskOnceAfterItsPrerequisites) {
  constexpr size_t kRows = 6, kCols = 5;
  for (unsigned workers : {1u, 2u, 8u}) {
    taskGraph g;
    std::vector<std::atomic<int>> runs(kRows * kCols);
    std::atomic<bool> inOrder{true};
    std::vector<taskGraph::id> ids;
    for (size_t r = 0; r < kRows; ++r)
      for (size_t c = 0; c < kCols; ++c) {
        std::vector<taskGraph::id> after;
        if (r > 0) after.push_back(ids[(r - 1) * kCols + c]);
        if (r > 0 && c > 0) after.push_back(ids[(r - 1) * kCols + c - 1]);
        const size_t me = r * kCols + c;
        ids.push_back(g.add(
            [&, after, me] {
              for (taskGraph::id a : after)
                if (runs[a].load() != 1) inOrder = false;
              ++runs[me];
            },
            after));
      }
    g.run(workers);
    EXPECT_TRUE(inOrder) << workers;
    for (const auto& n : runs) ASSERT_EQ(n.load(), 1) << workers;
  }
}

// On one worker, tasks ready together run in the order they were added.
TEST(TaskGraph, OneWorkerRunsReadyTasksInTheOrderAdded) {
  taskGraph g;
  std::vector<int> order;
  const auto first = g.add([&] { order.push_back(0); });
  g.add([&] { order.push_back(1); });
  g.add([&] { order.push_back(2); }, {first});
  g.add([&] { order.push_back(3); });
  g.run(1);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

// A failure skips every task after it, directly or not, and the others
// still run; run throws the failure once all are done.
TEST(TaskGraph, AFailureSkipsWhatComesAfterItAndIsThrown) {
  for (unsigned workers : {1u, 4u}) {
    taskGraph g;
    std::mutex m;
    std::vector<int> ran;
    const auto note = [&](int t) {
      const std::lock_guard<std::mutex> lock(m);
      ran.push_back(t);
    };
    const auto bad = g.add([] { throw std::runtime_error("no room"); });
    const auto skipped = g.add([&] { note(1); }, {bad});
    const auto fine = g.add([&] { note(2); });
    g.add([&] { note(3); }, {skipped, fine});
    g.add([&] { note(4); }, {fine});
    EXPECT_THROW(
        try { g.run(workers); } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "no room");
          throw;
        },
        std::runtime_error);
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<int>{2, 4})) << workers;
  }
}

}  // namespace
}  // namespace qv::engine
