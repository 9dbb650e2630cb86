/*
 * Waits for the boot flag in stages and takes a stronger step after each: navigate home, then
 * restart, or show a dialog when a recent restart is on record. run_startup_watchdog drives the
 * sequence and returns as soon as a stage sees the flag. The marker file carries the state into
 * the next process, so it is read before it is overwritten and written before the restart.
 */
#include "platform/startup/watchdog.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "lib/boot_state.h"
#include "lib/logging.h"

namespace dariv {

namespace {

auto log() { return logging::get("brelmo"); }

constexpr int kBootWaitSecs = 30;
constexpr int kGraceSecs = 45;
constexpr int kWedgedGraceSecs = 10;
constexpr int kDialogWaitSecs = 25;
// A restarted process waits about 75 s (30 + 45) before it checks the marker, so this limit must
// stay above that plus the start-up time, or the restart would no longer be recognised.
constexpr std::uint64_t kRecentRestartSecs = 120;

// Digits with an optional '+', nothing else; none on overflow.
template <typename T>
std::optional<T> parse_unsigned(std::string_view text) {
  // from_chars accepts no '+', so one is removed first; a second one makes the parse fail.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check turns down trailing text such as "12a"; a value too large for T, such as 256 for
  // 8 bits, arrives as an error code.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Sleeps `secs` seconds; true as soon as the flag, when looked at, says the program booted.
bool wait_for_boot(WatchdogHost& host, int secs, bool look) {
  for (int i = 0; i < secs; ++i) {
    host.sleep(std::chrono::seconds(1));
    if (look && host.frontend_booted()) return true;
  }
  // Catches a flag set just after the last look, and is the only look when `secs` is 0.
  return look && host.frontend_booted();
}

// "139F" is the tail of WebView2's "wedged" error code 0x8007139F, in whatever letter case.
bool is_wedge(std::string_view error) {
  std::string upper(error);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper.find("139F") != std::string::npos;
}

// A restart younger than the limit; a clock before the epoch cannot date it, so it counts as one.
bool recent_restart(WatchdogHost& host) {
  auto path = host.marker_path();
  if (!path) return false;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto marker = parse_watchdog_marker(text);
  if (!marker) return false;
  std::int64_t now = host.unix_time();
  if (now < 0) return true;
  // A marker later than the clock gives age 0 instead of wrapping round, and so counts as recent.
  // With marker 1000, a clock at 1119 gives 119 and is recent, while 1120 gives 120 and is not.
  std::uint64_t age = static_cast<std::uint64_t>(now) > *marker ? static_cast<std::uint64_t>(now) - *marker : 0;
  return age < kRecentRestartSecs;
}

bool write_marker(WatchdogHost& host) {
  auto path = host.marker_path();
  if (!path) return false;
  std::int64_t now = host.unix_time();
  std::ofstream out(*path, std::ios::binary | std::ios::trunc);
  // A negative time is stored as 0 because the parser takes no minus sign.
  out << (now < 0 ? 0 : now);
  // Closing flushes the buffer, so a write that fails only then still shows in the stream state
  // returned below; a failed open shows there too.
  out.close();
  return static_cast<bool>(out);
}

void wait_then_dialog(WatchdogHost& host, bool look) {
  if (wait_for_boot(host, kDialogWaitSecs, look)) return;
  log()->error("watchdog: webview never came up — showing native error dialog");
  host.show_error_dialog(kWatchdogDialogTitle, kWatchdogDialogText);
}

std::int64_t system_unix_time() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

bool ProcessWatchdogHost::frontend_booted() { return dariv::frontend_booted.load(); }

void ProcessWatchdogHost::sleep(std::chrono::seconds duration) { std::this_thread::sleep_for(duration); }

std::int64_t ProcessWatchdogHost::unix_time() { return system_unix_time(); }

std::optional<std::string> ProcessWatchdogHost::env(std::string_view name) {
  // The copy supplies the terminating null that getenv needs and a string_view does not promise. A
  // variable set to nothing comes back as an empty string, not as none.
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

unsigned drill_level(const std::optional<std::string>& value) {
  if (!value) return 0;
  // Parsing into 8 bits enforces the upper bound: "255" is kept, "256" overflows and becomes 0.
  auto level = parse_unsigned<std::uint8_t>(*value);
  return level ? *level : 0;
}

std::optional<std::uint64_t> parse_watchdog_marker(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return parse_unsigned<std::uint64_t>(text);
}

std::uint64_t unix_now_secs() {
  auto now = system_unix_time();
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

void run_startup_watchdog(WatchdogHost& host) {
  const unsigned level = drill_level(host.env("DARIV_WATCHDOG_DRILL"));

  if (wait_for_boot(host, kBootWaitSecs, level == 0)) return;
  log()->error("watchdog: frontend not booted after 30s — navigating webview home");

  bool wedged = false;
  // Without a main window there is no result; `wedged` then stays false and the long grace
  // applies.
  if (auto navigated = host.navigate_main_home(); navigated && !navigated->ok()) {
    wedged = is_wedge(navigated->error());
    log()->error("watchdog: navigate home failed (wedged={}): {}", wedged, navigated->error());
  }

  const bool wedge_path = level >= 2 || wedged;
  // Drill level 1 hides the flag from the first wait only, so a healthy program ends here; level 2
  // and above go on to the marker check.
  if (wait_for_boot(host, wedge_path ? kWedgedGraceSecs : kGraceSecs, level <= 1)) return;

  // Must come before write_marker, whose fresh time would make each start look like a restarted
  // one.
  if (recent_restart(host)) {
    log()->error("watchdog: still not booted after a restart — not looping, showing dialog");
    wait_then_dialog(host, level <= 2);
    return;
  }

  const char* reason = wedge_path ? "confirmed WebView2 wedge (0x8007139F)" : "no boot after a long grace";
  if (!write_marker(host)) {
    // Without the marker the restarted process would take itself for the first one.
    log()->error("watchdog: {} — restart marker not written, not restarting, showing dialog", reason);
    wait_then_dialog(host, level <= 2);
    return;
  }
  log()->error("watchdog: {} — restarting for a fresh WebView2 environment", reason);
  host.restart();
}

}  // namespace dariv
