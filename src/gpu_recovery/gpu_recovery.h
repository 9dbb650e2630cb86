// GPU recovery of the main window: when the web view may have lost its GPU (the page's WebGL canary
// lost its context, or a drill asks for it), one run on a thread of its own waits until the window
// can be seen, captures the rendered frame and tests it for black, nudges the compositor, tests
// again, and as a last resort restarts the program for a fresh web engine.
//
// A restart writes `.gpu_restart` (UNIX seconds, decimal, no line end) into the data folder; a frame
// that turns black again less than 600 s after it gives up instead, with a dialog once per process.
// A marker dated more than 600 s ahead counts as invalid: a clock set back must not switch the
// recovery off for days.
//
// Single flight: of the signals that race, exactly one starts a run (an atomic exchange); the others
// are logged and dropped, never queued. The next signal after the run has returned starts anew.
//
// Everything the run needs of the program (clock, sleeps, the window, captures, dialog, restart)
// comes through RecoveryHost and RecoveryWindow, so that the rules run in tests without waits; the
// desktop host carries them out on its UI thread (platform/qt/gpu_recovery_host.h).
//
// DARIV_GPU_DRILL (0-255, read anew on every use): a non-zero level fires one signal 15 s after
// arming; level 2 forces the first capture's verdict to black, level 3 both.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace dariv {

class AppContext;
class PluginRegistry;

inline constexpr std::string_view kGpuRecoveryLogTarget = "brelmo::gpu_recovery";
inline constexpr std::string_view kGpuDialogTitle = "Grafikproblem på datorn";
inline constexpr std::string_view kGpuDialogText =
    "Grafikdrivrutinen på den här datorn kraschar upprepade gånger, vilket gör Darivs fönster svart. Dariv har "
    "försökt återställa sig men problemet återkommer. Starta om datorn, och uppdatera gärna grafikdrivrutinen om "
    "det fortsätter.";
inline constexpr std::string_view kGpuRestartMarker = ".gpu_restart";
inline constexpr std::chrono::milliseconds kCaptureWait = std::chrono::seconds(15);

// True: the frame is black. Otherwise the failure text of the capture or the decoder.
using Verdict = Result<bool>;

// Decodes a PNG without any transformation and tests its pixels: a pixel is lit when a colour
// channel (never alpha) is above 6; the frame is black while fewer than max(8, pixels / 1000) are
// lit. Other bit depths than 8 and palettes are never black. Failures: "png info: {}" up to the
// image data (empty bytes included), "png frame: {}" in it.
Verdict judge_png(std::span<const std::uint8_t> bytes);

// A finished capture; encoding it is left to the recovery thread, off the UI thread.
struct CapturedFrame {
  std::function<Result<std::vector<std::uint8_t>>()> encode_png;
};
using CaptureMessage = Result<CapturedFrame>;

namespace detail {
struct CaptureSlot;
}

// The sending end of one capture's hand-over. Copies share the slot; when the last copy goes without
// a message the waiting side learns it at once. A message after the first one, or after the waiting
// side has gone, is dropped.
class CaptureSender {
 public:
  explicit CaptureSender(std::shared_ptr<detail::CaptureSlot> slot);
  CaptureSender(const CaptureSender& other);
  CaptureSender(CaptureSender&& other) noexcept;
  CaptureSender& operator=(const CaptureSender&) = delete;
  CaptureSender& operator=(CaptureSender&&) = delete;
  ~CaptureSender();
  void send(CaptureMessage message) const;

 private:
  std::shared_ptr<detail::CaptureSlot> slot_;
};

// The window under recovery. Queries answer none when they failed; the kick and the resizes are
// handed to the UI thread and not awaited.
struct WindowSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class RecoveryWindow {
 public:
  virtual ~RecoveryWindow() = default;
  virtual std::optional<bool> is_visible() = 0;
  virtual std::optional<bool> is_minimized() = 0;
  virtual std::optional<WindowSize> outer_size() = 0;
  virtual void set_size(WindowSize size) = 0;
  virtual void kick_visibility() = 0;
  // Hands `sender` to the UI thread, which grabs the view and sends the frame or a failure text;
  // fails when the UI thread refuses the work.
  virtual Status request_capture(CaptureSender sender) = 0;
};

class RecoveryHost {
 public:
  virtual ~RecoveryHost() = default;
  // The window labelled "main"; nullptr when there is none.
  virtual std::shared_ptr<RecoveryWindow> main_window() = 0;
  // None when the folder cannot be resolved.
  virtual std::optional<std::filesystem::path> app_data_dir() = 0;
  // A warning dialog with one OK button; returns when the user has closed it.
  virtual void show_dialog(std::string_view title, std::string_view text) = 0;
  // Starts the program afresh and ends this process. Returns only in tests.
  virtual void restart() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
  // Seconds since the UNIX epoch; 0 while the clock is set before it.
  virtual std::uint64_t unix_time() = 0;
  virtual std::optional<std::string> env(std::string_view name) = 0;
  // How long one capture is waited for.
  virtual std::chrono::milliseconds capture_wait() { return kCaptureWait; }
};

// The process's own sleep, clock and environment; no window, no dialog, no restart (a host without
// windows, such as the headless one: a run there ends as having no main window).
class ProcessRecoveryHost : public RecoveryHost {
 public:
  std::shared_ptr<RecoveryWindow> main_window() override { return nullptr; }
  std::optional<std::filesystem::path> app_data_dir() override { return std::nullopt; }
  void show_dialog(std::string_view, std::string_view) override {}
  void restart() override {}
  void sleep(std::chrono::milliseconds duration) override;
  std::uint64_t unix_time() override;
  std::optional<std::string> env(std::string_view name) override;
};

// One capture of `window` and its verdict; blocks for up to host.capture_wait() plus the decoding.
// "with_webview: {}" when the UI thread refuses the capture, "capture timed out" when no message
// comes in time or every sender went without one.
Verdict check_black_frame(RecoveryHost& host, RecoveryWindow& window);

// DARIV_GPU_DRILL of `host`'s environment: at most one leading "+", then digits only, up to 255;
// anything else 0.
std::uint8_t read_gpu_drill_level(RecoveryHost& host);

// The log name of a web-view process failure kind; "unrecognized-kind" outside 0-9.
std::string_view process_failure_kind_name(std::int32_t kind);

// The signals, the single-flight flag and the once-per-process dialog. The program uses the
// process-wide one; tests make their own with a thread starter that they can join or refuse.
class GpuRecovery {
 public:
  // Starts `body` on a new detached thread; throws std::system_error when the system refuses.
  using ThreadStarter = std::function<void(std::function<void()> body)>;
  static void start_detached(std::function<void()> body);

  explicit GpuRecovery(ThreadStarter start = start_detached) : start_(std::move(start)) {}
  GpuRecovery(const GpuRecovery&) = delete;
  GpuRecovery& operator=(const GpuRecovery&) = delete;

  static GpuRecovery& process();

  // Accepts the signal and starts a recovery thread, or drops it while a run is in flight. True
  // when a run was started.
  bool signal(std::shared_ptr<RecoveryHost> host, std::string_view source);
  // The page's canary lost its WebGL context.
  void report_context_lost(std::shared_ptr<RecoveryHost> host);
  // A failure of one of the main view's processes; none when the kind could not be read (kind 0).
  // Only the GPU process (kind 6) raises a signal.
  void on_process_failed(std::shared_ptr<RecoveryHost> host, std::optional<std::int32_t> kind);
  // Starts the drill thread when the drill level is not 0.
  void start_drill_if_asked(std::shared_ptr<RecoveryHost> host);

  // One run, on the calling thread; does not return after a real restart.
  void run_pipeline(RecoveryHost& host, std::string_view source);
  // One stage (1 or 2): the drill override, one capture, one retry 3 s after a failure.
  Verdict capture_stage(RecoveryHost& host, RecoveryWindow& window, std::uint8_t stage);

  bool in_flight() const { return in_flight_.load(); }

 private:
  void give_up(RecoveryHost& host);

  std::atomic<bool> in_flight_{false};
  std::atomic<bool> dialog_shown_{false};
  ThreadStarter start_;
};

// The host the program's signals act on: the desktop host installs its own when it arms the
// recovery; until then (and in a host without windows) a ProcessRecoveryHost.
void install_gpu_recovery_host(std::shared_ptr<RecoveryHost> host);
std::shared_ptr<RecoveryHost> gpu_recovery_host();

// The command's body: logs, signals the process-wide recovery and returns at once.
void report_gpu_context_lost();

// The page's answer to "dariv://before-exit": a restart or quit waits for it, up to a limit, so that
// the page can finish a waiting send and write its drafts first.
class ExitReadiness {
 public:
  // Forgets an earlier answer; call before asking the page.
  void ask();
  void answer();
  // True when the page answered within `limit`.
  bool wait(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool answered_ = false;
};

ExitReadiness& exit_readiness();

inline constexpr std::string_view kBeforeExitEvent = "dariv://before-exit";
inline constexpr std::string_view kExitReadyEvent = "dariv-exit-ready";

// Wraps the event service of `plugins`: a page's "dariv-exit-ready" answers `readiness`, and a page
// may not send "dariv://before-exit", which only the host gives. Call before the event loop runs.
void listen_for_exit_ready(PluginRegistry& plugins, ExitReadiness& readiness = exit_readiness());

// Before a restart: asks the main page to finish a waiting send and write its drafts, waits for its
// answer up to `limit`, then folds the database's write-ahead log into the file. True when the page
// answered in time.
bool prepare_page_for_exit(AppContext& ctx, std::chrono::milliseconds limit,
                           ExitReadiness& readiness = exit_readiness());

// How long a restart or quit waits for the page's answer: the page gives its draft writes 1.5 s,
// and its answer must land inside this.
inline constexpr std::chrono::milliseconds kExitReadyWait = std::chrono::seconds(2);

// Every way out of the program (the tray's Quit, the page's own quit, the session ending, a
// termination signal): prepare_page_for_exit under `limit`, then ctx.exit(code). Returns at once:
// the wait runs on a thread of its own, since the page's answer comes through the very event loop
// that called. While one such exit is under way, a second call changes nothing.
void exit_after_flush(AppContext& ctx, int code, std::chrono::milliseconds limit = kExitReadyWait,
                      ExitReadiness& readiness = exit_readiness());

}  // namespace dariv
