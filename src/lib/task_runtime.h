// The asynchronous runtime: a pool of worker threads on which every network command runs as a
// coroutine. The event-loop thread only starts tasks here; it never waits for one.
#pragma once

#include <functional>

#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "lib/sticky_workers.h"

namespace dariv {

// Threads of TaskRuntime::local_reads.
inline constexpr unsigned kLocalReadThreads = 4;

class TaskRuntime {
 public:
  // 0 threads: one per core, at least two, so a slow server never starves every other command.
  explicit TaskRuntime(unsigned threads = 0);
  ~TaskRuntime();  // stops and joins; unfinished tasks are destroyed and their calls answered
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  boost::asio::thread_pool::executor_type executor() { return pool_.get_executor(); }

  // One strand for local work that blocks while it runs (the spell checker may hold its broker for
  // a second): such jobs run one after the other in call order, and never hold more than one
  // worker, so a burst of them cannot starve the network commands.
  boost::asio::strand<boost::asio::thread_pool::executor_type>& blocking_strand() { return blocking_; }

  // The threads of the page's database reads: as many as the read connections, so reads still
  // run side by side, while a run of them one after another keeps to one thread and its caches.
  StickyWorkers& local_reads() { return local_reads_; }

  // Waits until no task is left, for an orderly end of the headless host.
  void join() { pool_.join(); }

 private:
  boost::asio::thread_pool pool_;
  boost::asio::strand<boost::asio::thread_pool::executor_type> blocking_;
  StickyWorkers local_reads_;
};

// Registers work that every runtime does when it stops, after its workers are joined and while its
// executor still exists: objects that outlive a task but hold I/O objects made on the runtime (the
// pooled IMAP sessions) close them here. Hooks live until the process ends.
void at_task_runtime_stop(std::function<void()> hook);

}  // namespace dariv
