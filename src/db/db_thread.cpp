#include "db/db_thread.h"

namespace dariv::db {

SerialExecutor::SerialExecutor() : thread_([this] { run(); }) {}

SerialExecutor::~SerialExecutor() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  cv_.notify_all();
  thread_.join();
  dropped.clear();  // outside the lock: a dropped job's reply may post work of its own
}

void SerialExecutor::post(std::function<void()> job) {
  std::function<void()> rejected;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) rejected = std::move(job);  // destroyed below, outside the lock: its reply rejects the call
    else jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void SerialExecutor::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace dariv::db
