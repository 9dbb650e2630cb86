// GPU recovery on the desktop host. Qt reports no failure of Chromium's GPU process, so the signals
// are the page's WebGL canary and the drill; the main view's render-process terminations are only
// logged.
//
// The recovery thread reaches the main window through the UI thread: queries wait for their answer
// (BlockingQueuedConnection; a query the event loop drops counts as failed), the visibility kick
// (hide, show and update of the view) and the resizes are posted and not awaited. A capture grabs
// the main view on the UI thread and nothing more; the PNG encoding, decoding and the pixel walk
// happen on the recovery thread. Sizes are logical pixels: one device pixel may round to nothing
// above scale 1.
//
// The restart first lets the page finish a waiting send and write its drafts ("dariv://before-exit",
// answered by "dariv-exit-ready", 2 s at most), folds the WAL into the database, then takes the
// start-up watchdog's restart path.
#pragma once

#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

#include "gpu_recovery/gpu_recovery.h"

class QObject;

namespace dariv {

class HostWindow;
class QtAppContext;
class QtWatchdogHost;
class WebWindow;

class QtGpuRecoveryHost final : public ProcessRecoveryHost {
 public:
  // Create on the Qt thread.
  QtGpuRecoveryHost(QtAppContext& ctx, std::function<void()> release_single_instance);
  ~QtGpuRecoveryHost() override;
  QtGpuRecoveryHost(const QtGpuRecoveryHost&) = delete;
  QtGpuRecoveryHost& operator=(const QtGpuRecoveryHost&) = delete;

  std::shared_ptr<RecoveryWindow> main_window() override;
  std::optional<std::filesystem::path> app_data_dir() override;
  void show_dialog(std::string_view title, std::string_view text) override;
  void restart() override;

  // How long the restart waits for the page's answer.
  std::chrono::milliseconds exit_ready_wait = kExitReadyWait;

 private:
  QtAppContext& ctx_;
  std::shared_ptr<QtWatchdogHost> restarter_;
  // Lives on the Qt thread; work posted to it is dropped once it is gone.
  QObject* anchor_;
};

// The recovery's view of one window, for the recovery thread. `anchor` lives on the Qt thread.
std::shared_ptr<RecoveryWindow> recovery_window_of(QObject* anchor, QPointer<WebWindow> window);

// Arms the recovery on the main window, from the setup step: the host of the signals, the main
// view's render-process hook, the page's exit answer and, when asked for, the drill.
void arm_qt_gpu_recovery(QtAppContext& ctx, HostWindow& main, std::function<void()> release_single_instance);

}  // namespace dariv
