// The read threads: a run of jobs one after another keeps to one thread, jobs still run side by
// side up to the number of threads, the rest wait their turn in order, and an end drops what
// never started.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <vector>
#include <thread>

#include "lib/sticky_workers.h"

namespace dariv {
namespace {

using namespace std::chrono_literals;

TEST(StickyWorkers, JobsOneAfterAnotherRunOnTheThreadThatFinishedLast) {
  StickyWorkers workers(4);
  // Every thread has been idle before the run starts, so none is still on its way to its first wait.
  std::latch started(4);
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  for (int i = 0; i < 4; ++i) workers.post([&started, go] { started.count_down(); go.wait(); });
  started.wait();
  release.set_value();
  std::this_thread::sleep_for(100ms);  // lets the four settle back into their idle waits

  std::vector<std::thread::id> threads;
  for (int i = 0; i < 50; ++i) {
    std::promise<std::thread::id> ran;
    auto id = ran.get_future();
    workers.post([ran = std::move(ran)]() mutable { ran.set_value(std::this_thread::get_id()); });
    threads.push_back(id.get());
    // The thread answers just before it is idle again; the next job should find it idle.
    std::this_thread::sleep_for(5ms);
  }
  // Threads woken in turn would switch at every job. A thread that a loaded machine kept from its
  // idle wait past the pause hands the run to another one, which keeps it from then on.
  int switches = 0;
  for (std::size_t i = 1; i < threads.size(); ++i) switches += threads[i] != threads[i - 1];
  EXPECT_LE(switches, 10);
}

TEST(StickyWorkers, RunsAsManyJobsAtOnceAsItHasThreads) {
  StickyWorkers workers(3);
  std::latch all_three(3);
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  std::latch done(6);
  for (int i = 0; i < 6; ++i) {
    workers.post([&, i] {
      int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      // The first three hold their threads until all three run at once: threads that ran them
      // one at a time would never get past this.
      if (i < 3) all_three.arrive_and_wait();
      --running;
      done.count_down();
    });
  }
  done.wait();
  EXPECT_EQ(most.load(), 3);
}

TEST(StickyWorkers, JobsThatFindEveryThreadBusyRunInTheOrderPosted) {
  StickyWorkers workers(1);
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  std::latch holding(1);
  workers.post([&holding, go] {
    holding.count_down();
    go.wait();
  });
  holding.wait();
  std::vector<int> order;
  std::latch done(5);
  for (int i = 1; i <= 5; ++i)
    workers.post([&order, &done, i] {
      order.push_back(i);
      done.count_down();
    });
  release.set_value();
  done.wait();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(StickyWorkers, AnEndFinishesTheRunningJobAndDropsTheWaitingOnesUnrun) {
  auto dropped = std::make_shared<int>(0);
  std::weak_ptr<int> watch = dropped;
  std::atomic<int> ran = 0;
  {
    StickyWorkers workers(1);
    std::latch holding(1);
    workers.post([&] {
      holding.count_down();
      // Long enough for the end to begin meanwhile, even on a loaded machine.
      std::this_thread::sleep_for(300ms);
      ++ran;
    });
    holding.wait();
    workers.post([&ran, keep = std::move(dropped)] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 1);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace dariv
