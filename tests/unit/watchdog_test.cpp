/*
 * Drives the startup watchdog through a fake program whose clock advances only when the watchdog
 * sleeps, so waits of a minute or more finish at once and every action can be checked to the
 * second. WatchdogRun ties together a temporary folder, the restart marker in it, the fake and the
 * captured log; a test sets the fake's fields and the marker first, then calls go() and reads what
 * was recorded. The normal course is 30 s of waiting for a boot, a navigation home, a grace of 45
 * s and then a restart, or an error dialog 25 s later.
 */
#include <gtest/gtest.h>

#include <map>

#include "db_test_support.h"
#include "platform/startup/watchdog.h"

using namespace dariv;
using dariv::test::LogCapture;
using dariv::test::read_file;
using dariv::test::TempDir;
namespace fs = std::filesystem;

namespace {

// An arbitrary start time. Marker contents are written relative to it, so their age at any second
// of a run is known exactly.
constexpr std::int64_t kStart = 1'700'000'000;

// A program on a clock that moves only when the watchdog sleeps: every branch runs in
// microseconds, and what happened is recorded with the second it happened at.
class FakeProgram final : public WatchdogHost {
 public:
  explicit FakeProgram(fs::path marker) : marker_(std::move(marker)) {}

  // Left empty, the program never boots.
  std::optional<int> boots_at;                           // seconds after start
  std::optional<Status> navigation = Status(ok_status());  // none: no main window
  std::map<std::string, std::string> environment;
  std::int64_t clock_offset = 0;  // added to the clock, for a clock set wrong
  bool has_marker_path = true;

  // Each stays empty until its action happens, so an empty value proves that it never did.
  std::optional<int> navigated_at, restarted_at, dialog_at;
  std::string dialog_title, dialog_text;

  int elapsed() const { return elapsed_; }

  // True from the given second on, so a boot that falls between two looks is still seen at the
  // next one.
  bool frontend_booted() override { return boots_at && elapsed_ >= *boots_at; }
  std::optional<Status> navigate_main_home() override {
    // The time is recorded even when the navigation answers with an error; only a missing main
    // window leaves it empty.
    if (navigation) navigated_at = elapsed_;
    return navigation;
  }
  std::optional<fs::path> marker_path() override {
    if (!has_marker_path) return std::nullopt;
    return marker_;
  }
  // Unlike a real restart this returns, so the watchdog has to end by itself afterwards. The tests
  // see that from the dialog that does not follow.
  void restart() override { restarted_at = elapsed_; }
  void show_error_dialog(std::string_view title, std::string_view text) override {
    dialog_at = elapsed_;
    dialog_title = title;
    dialog_text = text;
  }
  // The only place where time moves forward.
  void sleep(std::chrono::seconds d) override { elapsed_ += static_cast<int>(d.count()); }
  std::int64_t unix_time() override { return kStart + clock_offset + elapsed_; }
  // Looks only in the map, so a drill variable in the real environment cannot disturb a run.
  std::optional<std::string> env(std::string_view name) override {
    auto it = environment.find(std::string(name));
    if (it == environment.end()) return std::nullopt;
    return it->second;
  }

 private:
  fs::path marker_;
  int elapsed_ = 0;
};

// The members are initialized in this order: the marker path needs the folder, and the program
// needs the marker path.
struct WatchdogRun {
  TempDir tmp;
  fs::path marker = tmp.path() / ".watchdog_restart";
  FakeProgram program{marker};
  std::string log;

  void go() {
    LogCapture capture("%l %n %v");
    run_startup_watchdog(program);
    log = capture.text();
  }
  bool logged(const std::string& line) const { return log.find(line) != std::string::npos; }
};

}  // namespace

TEST(Watchdog, BootWithinThirtySecondsEndsItSilently) {
  WatchdogRun r;
  r.program.boots_at = 29;
  r.go();
  EXPECT_EQ(r.program.elapsed(), 29);
  EXPECT_EQ(r.log, "");
  EXPECT_FALSE(r.program.navigated_at);
  EXPECT_FALSE(fs::exists(r.marker));
}

TEST(Watchdog, BootDuringAWaitEndsItWithoutRestartOrDialog) {
  struct Case {
    const char* name;
    int boots_at;
    bool recent_marker;
  };
  // With a marker written at the start, its age when the grace ends is 75 s, which counts as
  // recent. The dialog would come at 100 s, so a boot at 90 s falls within that last wait.
  for (const auto& c : std::vector<Case>{
           {"grace", 50, false},
           {"last second of the grace", 75, false},
           {"wait after a recent restart", 90, true},
       }) {
    SCOPED_TRACE(c.name);
    WatchdogRun r;
    r.program.boots_at = c.boots_at;
    if (c.recent_marker) dariv::test::write_file(r.marker.string(), std::to_string(kStart));
    r.go();
    EXPECT_EQ(r.program.navigated_at, 30);
    // The run ends in the very second of the boot, even at 75, where the restart would otherwise
    // follow.
    EXPECT_EQ(r.program.elapsed(), c.boots_at);
    EXPECT_FALSE(r.program.restarted_at);
    EXPECT_FALSE(r.program.dialog_at);
  }
}

TEST(Watchdog, NoBootRestartsOnceAfterTheGraceAndLeavesTheMarker) {
  WatchdogRun r;
  r.go();
  EXPECT_EQ(r.program.navigated_at, 30);
  EXPECT_EQ(r.program.restarted_at, 75);
  EXPECT_FALSE(r.program.dialog_at);
  // The marker holds the time of the restart in Unix seconds, which the next process uses to tell
  // that it was just restarted.
  EXPECT_EQ(read_file(r.marker.string()), std::to_string(kStart + 75));
  EXPECT_TRUE(r.logged("error brelmo watchdog: frontend not booted after 30s — navigating webview home\n"));
  EXPECT_TRUE(r.logged(
      "error brelmo watchdog: no boot after a long grace — restarting for a fresh WebView2 environment\n"));
  EXPECT_FALSE(r.logged("navigate home failed"));
}

TEST(Watchdog, WedgedNavigationShortensTheGrace) {
  struct Case {
    std::string error;
    bool wedged;
    int restart_at;
  };
  // The code 0x8007139F is recognized in either letter case and anywhere in the message. It cuts
  // the grace to 10 s, so the restart comes at 30 + 10 = 40; another error keeps the full 45 s and
  // gives 75.
  for (const auto& c : std::vector<Case>{
           {"Navigation failed: 0x8007139f", true, 40},
           {"code 0X8007139F", true, 40},
           {"render process terminated (crashed, exit code 11)", false, 75},
       }) {
    SCOPED_TRACE(c.error);
    WatchdogRun r;
    r.program.navigation = Status(make_error(c.error));
    r.go();
    EXPECT_EQ(r.program.restarted_at, c.restart_at);
    EXPECT_TRUE(r.logged("error brelmo watchdog: navigate home failed (wedged=" +
                         std::string(c.wedged ? "true" : "false") + "): " + c.error + "\n"));
    EXPECT_EQ(r.logged("confirmed WebView2 wedge (0x8007139F) — restarting"), c.wedged);
  }
}

TEST(Watchdog, MissingMainWindowSkipsOnlyTheNavigation) {
  WatchdogRun r;
  // No window means no navigation and no error about one, but the grace and the restart go on as
  // usual.
  r.program.navigation.reset();
  r.go();
  EXPECT_FALSE(r.program.navigated_at);
  EXPECT_FALSE(r.logged("navigate home failed"));
  EXPECT_EQ(r.program.restarted_at, 75);
}

TEST(Watchdog, RecentMarkerLeadsToTheDialogInsteadOfAnotherRestart) {
  // The marker is read when the grace ends, 75 s after start.
  const std::int64_t check = kStart + 75;
  struct Case {
    std::string name;
    std::string marker;
    std::int64_t clock_offset;
    bool dialog;
  };
  // A marker counts as recent below 120 s: 119 leads to the dialog, 120 to a restart. One from the
  // future counts as recent too. Text that is not a whole number, such as 12a4, or 2 to the power
  // of 64, which no longer fits 64 bits, counts as no marker. In the last case the clock reads
  // -925 at the check, and the marker 5 still leads to the dialog.
  for (const auto& c : std::vector<Case>{
           {"blank before, line end after, 119 s", " " + std::to_string(check - 119) + "\n", 0, true},
           {"120 s old", std::to_string(check - 120), 0, false},
           {"with a plus sign", "+" + std::to_string(check - 5), 0, true},
           {"in the future", std::to_string(check + 500), 0, true},
           {"letters", "12a4", 0, false},
           {"empty", "", 0, false},
           {"negative", "-" + std::to_string(check), 0, false},
           {"beyond 64 bits", "18446744073709551616", 0, false},
           {"clock before the epoch", "5", -kStart - 1000, true},
       }) {
    SCOPED_TRACE(c.name);
    WatchdogRun r;
    r.program.clock_offset = c.clock_offset;
    dariv::test::write_file(r.marker.string(), c.marker);
    r.go();
    if (c.dialog) {
      EXPECT_FALSE(r.program.restarted_at);
      // The grace ends at 75 s, and 25 more seconds are given for a late boot before the dialog.
      EXPECT_EQ(r.program.dialog_at, 100);
      EXPECT_EQ(r.program.dialog_title, "Dariv kunde inte starta");
      EXPECT_EQ(r.program.dialog_text, std::string(kWatchdogDialogText));
      EXPECT_TRUE(r.logged("error brelmo watchdog: still not booted after a restart — not looping, showing dialog\n"));
      EXPECT_TRUE(r.logged("error brelmo watchdog: webview never came up — showing native error dialog\n"));
    } else {
      EXPECT_EQ(r.program.restarted_at, 75);
      EXPECT_FALSE(r.program.dialog_at);
    }
  }
  EXPECT_EQ(parse_watchdog_marker(" 123\n"), 123u);
}

TEST(Watchdog, UnwrittenMarkerMeansNoRestart) {
  // Without a marker the next process could not know that it had been restarted and might restart
  // again without end, so the watchdog shows the dialog instead.
  for (bool has_path : {false, true}) {
    SCOPED_TRACE(has_path ? "folder gone" : "no folder known");
    WatchdogRun r;
    r.program.has_marker_path = has_path;
    // Writing the marker fails because its folder is gone; in the other case there is no path to
    // write to at all.
    fs::remove_all(r.tmp.path());
    r.go();
    EXPECT_FALSE(r.program.restarted_at);
    EXPECT_EQ(r.program.dialog_at, 100);
    EXPECT_TRUE(r.logged("no boot after a long grace — restart marker not written, not restarting, showing dialog"));
    EXPECT_FALSE(r.logged("restarting for a fresh"));
  }
}

TEST(Watchdog, DrillPlaysTheRecoveryThroughOnAHealthyProgram) {
  // Level 1: the boot wait ignores the boot, the grace does not.
  WatchdogRun one;
  one.program.boots_at = 5;
  one.program.environment["DARIV_WATCHDOG_DRILL"] = "1";
  one.go();
  EXPECT_EQ(one.program.navigated_at, 30);
  // The boot at 5 s is ignored until the navigation at 30, and the first look within the grace,
  // one second later, ends the run.
  EXPECT_EQ(one.program.elapsed(), 31);
  EXPECT_FALSE(one.program.restarted_at);

  // Level 2: restart 10 s after the navigation, as for a wedge; each process of the drill does
  // the same, since every boot deletes the marker.
  WatchdogRun two;
  two.program.boots_at = 5;
  two.program.environment["DARIV_WATCHDOG_DRILL"] = "2";
  two.go();
  EXPECT_EQ(two.program.navigated_at, 30);
  EXPECT_EQ(two.program.restarted_at, 40);
  EXPECT_TRUE(two.logged("watchdog: confirmed WebView2 wedge (0x8007139F) — restarting for a fresh WebView2 environment"));

  // Level 2 after a recent restart: the booted program ends the wait before the dialog...
  WatchdogRun two_again;
  two_again.program.boots_at = 5;
  two_again.program.environment["DARIV_WATCHDOG_DRILL"] = "2";
  dariv::test::write_file(two_again.marker.string(), std::to_string(kStart));
  two_again.go();
  // The navigation at 30 and the short grace lead to 40, where the marker is 40 s old and
  // therefore recent. The first look in the wait before the dialog then finds the program booted
  // at 41.
  EXPECT_EQ(two_again.program.elapsed(), 41);
  EXPECT_FALSE(two_again.program.dialog_at);

  // ...which level 3 ignores too.
  WatchdogRun three;
  three.program.boots_at = 5;
  three.program.environment["DARIV_WATCHDOG_DRILL"] = "3";
  dariv::test::write_file(three.marker.string(), std::to_string(kStart));
  three.go();
  // 30 s to the navigation, 10 s of short grace and the full 25 s before the dialog make 65.
  EXPECT_EQ(three.program.dialog_at, 65);
}

TEST(Watchdog, DrillLevelReadsOnlyAPlainSmallNumber) {
  struct Case {
    std::optional<std::string> value;
    unsigned level;
  };
  // The level fits one byte: 255 is the largest, and 256 gives 0 instead of wrapping round. One
  // leading plus sign and leading zeros are accepted, but blanks are not, unlike in the marker,
  // where they are trimmed. Whatever cannot be read gives 0, the same as no drill.
  for (const auto& c : std::vector<Case>{
           {std::nullopt, 0}, {"", 0}, {"1", 1}, {"+2", 2}, {"007", 7}, {"255", 255}, {"256", 0}, {"-1", 0},
           {" 1", 0}, {"1 ", 0}, {"+", 0}, {"-", 0}, {"++1", 0}, {"2x", 0}, {"99999999999999999999", 0}})
    EXPECT_EQ(drill_level(c.value), c.level) << (c.value ? *c.value : "(unset)");
}
