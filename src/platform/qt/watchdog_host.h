// The start-up watchdog's view of the desktop host. Its methods are called on the watchdog's own
// thread; each one hands its window work to the Qt thread and waits there for the outcome.
//
// Navigating home succeeds when the main view finishes loading the start page; it fails when the
// load finishes unsuccessfully, when the render process terminates, or when neither happens within
// 20 s. The restart releases the single-instance socket first (the new process must be able to
// take it), starts the same executable with the same arguments and quits; when the new process
// cannot be started, this one stays and shows the error dialog instead.
//
// Create it on the Qt thread, after the windows. It must outlive every call of the watchdog:
// start_startup_watchdog gives the thread shared ownership, so it lives as long as the thread.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

#include "platform/startup/watchdog.h"

namespace dariv {

class QtAppContext;

class QtWatchdogHost final : public ProcessWatchdogHost {
 public:
  QtWatchdogHost(QtAppContext& ctx, std::function<void()> release_single_instance);
  ~QtWatchdogHost() override;
  QtWatchdogHost(const QtWatchdogHost&) = delete;
  QtWatchdogHost& operator=(const QtWatchdogHost&) = delete;

  std::optional<Status> navigate_main_home() override;
  std::optional<std::filesystem::path> marker_path() override;
  void restart() override;
  void show_error_dialog(std::string_view title, std::string_view text) override;

 private:
  QtAppContext& ctx_;
  std::function<void()> release_single_instance_;
  // Lives on the Qt thread; work posted to it is dropped once it is gone.
  QObject* anchor_;
};

// Runs run_startup_watchdog on a detached thread of its own that holds `host`.
void start_startup_watchdog(std::shared_ptr<QtWatchdogHost> host);

}  // namespace dariv
