#include "lib/sticky_workers.h"

#include <utility>

namespace dariv {

StickyWorkers::StickyWorkers(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) workers_.push_back(std::make_unique<Worker>());
  for (auto& w : workers_) w->thread = std::thread([this, self = w.get()] { run(*self); });
}

StickyWorkers::~StickyWorkers() {
  std::deque<std::function<void()>> unrun;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    unrun.swap(waiting_);
    for (auto& w : workers_) w->wake.notify_one();
  }
  for (auto& w : workers_) w->thread.join();
  // Destroyed here, outside the lock: a job's captures may answer a call as they go.
  unrun.clear();
}

void StickyWorkers::submit(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    return;  // `job` is destroyed unrun, as the ones still waiting at the end are
  }
  if (idle_.empty()) {
    waiting_.push_back(std::move(job));
    return;
  }
  Worker* w = idle_.back();
  idle_.pop_back();
  w->job = std::move(job);
  // Woken with the lock still held, the worker would at once block on it and need a second wake
  // from the unlock: two hand-overs per job, each a wait for a core on a busy machine. The worker
  // lives as long as the pool, so the wake may follow the unlock.
  lock.unlock();
  w->wake.notify_one();
}

void StickyWorkers::run(Worker& self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    std::function<void()> job;
    if (!waiting_.empty()) {
      job = std::move(waiting_.front());
      waiting_.pop_front();
    } else {
      if (stopping_) return;
      idle_.push_back(&self);
      self.wake.wait(lock, [&] { return self.job != nullptr || stopping_; });
      if (!self.job) return;  // stopping; its place in idle_ is never used again
      job = std::exchange(self.job, nullptr);
    }
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

}  // namespace dariv
