// What the desktop tests share: waiting on the Qt event loop, and a "probe" plugin service whose
// answers come from threads of its own, as the network commands' do.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/app_context.h"
#include "lib/dispatcher.h"
#include "lib/task_runtime.h"
#include "platform/services/plugins.h"

namespace dariv::test {

// Runs the event loop until `done` holds or `timeout_ms` passes; returns `done()`. The time-out
// only guards against a hang: a third web view coming up beside two others on a loaded two-core
// machine has taken more than 20 s.
inline bool wait_until(const std::function<bool()>& done, int timeout_ms = 60000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeout_ms) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

// plugin:probe|<command>, answered on a thread of its own:
//   echo   the arguments, as given
//   twice  "first", then a second answer that must be dropped
//   later  "late", after 300 ms
//   drop   never answered; the Responder rejects the call when the thread lets it go
class Probe {
 public:
  ~Probe() { join(); }

  Plugin plugin() {
    return Plugin{"probe", OrderedJson::object(), [this](const std::string& command, Call call, AppContext&) {
                    ++dispatched;
                    std::lock_guard lock(mutex_);
                    threads_.emplace_back([command, call = std::move(call)]() mutable {
                      if (command == "echo") {
                        call.reply(OrderedJson::parse(dump_json(call.args)));
                      } else if (command == "twice") {
                        call.reply(OrderedJson("first"));
                        call.reply(OrderedJson("second"));
                      } else if (command == "later") {
                        std::this_thread::sleep_for(std::chrono::milliseconds(300));
                        call.reply(OrderedJson("late"));
                      } else if (command == "drop") {
                        Call gone = std::move(call);
                      } else {
                        call.reply(make_error("probe has no command " + command));
                      }
                    });
                  }};
  }

  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

  std::atomic<int> dispatched{0};

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace dariv::test
