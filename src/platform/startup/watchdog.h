// The start-up watchdog: when the web application does not report its boot (close_splashscreen)
// in time, it navigates the main web view home, then restarts the program once, and when the
// restarted program does not boot either it shows a native error dialog instead of looping.
//
// Across the restart the state lives in the marker file `.watchdog_restart` (UNIX seconds of the
// restart, ASCII digits); a successful boot deletes it. A marker younger than 120 s means this
// process is already the restarted one. The program restarts only after the marker has been
// written: without it the next process could not tell, and would restart again and again.
//
// Timeline without a boot: 30 s boot wait, navigation, grace of 45 s (10 s after a wedged web
// view), then a restart; or, after a recent restart, a further 25 s and the dialog. Every wait is
// a number of 1-second sleeps that each look at the boot flag, so a late boot still ends it.
//
// DARIV_WATCHDOG_DRILL (0-255, read once) plays the recovery through on a healthy program:
// 1 ignores the flag in the boot wait; 2 also in the grace wait, which shortens to 10 s and ends in
// a restart as for a wedge; 3 also in the wait before the dialog.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace dariv {

inline constexpr std::string_view kWatchdogDialogTitle = "Dariv kunde inte starta";
inline constexpr std::string_view kWatchdogDialogText =
    "Dariv kunde inte starta gränssnittet (Qt WebEngine). Starta om appen. Kvarstår problemet, starta om "
    "datorn eller installera om paketet \"Qt WebEngine\" med systemets pakethanterare.";

// What the watchdog needs of the program. Its methods are called on the watchdog's own thread; an
// implementation carries out window work on its UI thread and waits for the outcome.
class WatchdogHost {
 public:
  virtual ~WatchdogHost() = default;

  virtual bool frontend_booted() = 0;
  // Navigates the main web view to the start page and reports how that went: none when there is
  // no main window, else success or the failure with its display text.
  virtual std::optional<Status> navigate_main_home() = 0;
  // `.watchdog_restart` in the application data folder; none when the folder is unknown.
  virtual std::optional<std::filesystem::path> marker_path() = 0;
  // Starts the program afresh and ends this process. Returns only in tests.
  virtual void restart() = 0;
  // A modal error dialog; returns when the user has closed it.
  virtual void show_error_dialog(std::string_view title, std::string_view text) = 0;
  virtual void sleep(std::chrono::seconds duration) = 0;
  // Seconds since the UNIX epoch; negative while the clock is set before it.
  virtual std::int64_t unix_time() = 0;
  virtual std::optional<std::string> env(std::string_view name) = 0;
};

// The process's own boot flag, sleep, clock and environment; the window work is left to the
// program's user interface.
class ProcessWatchdogHost : public WatchdogHost {
 public:
  bool frontend_booted() override;
  void sleep(std::chrono::seconds duration) override;
  std::int64_t unix_time() override;
  std::optional<std::string> env(std::string_view name) override;
};

// The thread body; returns when the program booted, after the dialog, or (outside tests) never,
// because the restart ended the process.
void run_startup_watchdog(WatchdogHost& host);

// DARIV_WATCHDOG_DRILL's value: an unsigned decimal 0-255 with an optional leading '+'; anything
// else, blanks included, is 0.
unsigned drill_level(const std::optional<std::string>& value);

// The marker's content: an unsigned 64-bit decimal with an optional '+', white space around it
// allowed; none for anything else.
std::optional<std::uint64_t> parse_watchdog_marker(std::string_view text);

// The current time in seconds since the UNIX epoch; 0 before it.
std::uint64_t unix_now_secs();

}  // namespace dariv
