// Threads for short local jobs that often follow one another, such as a page's reads of the
// database: the idle thread that finished last takes the next job. A shared pool wakes its idle
// threads in turn, so each of a run of reads landed on another core, whose caches held none of
// the pages the read before had warmed; one full-text statement took about 1.7 times as long
// that way as on one thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace dariv {

class StickyWorkers {
 public:
  explicit StickyWorkers(unsigned threads);
  // Jobs that no thread has started are destroyed unrun; running ones end first.
  ~StickyWorkers();
  StickyWorkers(const StickyWorkers&) = delete;
  StickyWorkers& operator=(const StickyWorkers&) = delete;

  // Runs `job` on the thread that became idle last, or on the first one to become idle when all
  // are busy (jobs waiting run in the order posted). `job` may be move-only.
  template <typename F>
  void post(F job) {
    submit([held = std::make_shared<F>(std::move(job))] { (*held)(); });
  }

 private:
  struct Worker {
    std::condition_variable wake;
    std::function<void()> job;  // given by submit while the worker was idle
    std::thread thread;
  };

  void submit(std::function<void()> job);
  void run(Worker& self);

  std::mutex mutex_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<Worker*> idle_;  // the one that became idle last at the back
  std::deque<std::function<void()>> waiting_;
  bool stopping_ = false;
};

}  // namespace dariv
