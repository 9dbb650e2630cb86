// One dedicated thread that runs jobs in the order they were posted. The database commands run
// here, so a write waiting on SQLite's busy timeout (up to 10 s) holds only this thread, never the
// event loop that draws the windows and answers every other call.
//
// Jobs still queued when the executor is destroyed are dropped unrun (their replies, owned by the
// jobs, then reject the calls); the job running at that moment is finished first.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace dariv::db {

class SerialExecutor {
 public:
  SerialExecutor();
  ~SerialExecutor();
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  void post(std::function<void()> job);
  bool on_this_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace dariv::db
