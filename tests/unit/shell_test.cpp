// The shell: commands on windows and the tray, the stray-web-view rescue, the tray/second-launch/
// window handlers and the order of the setup step.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "db_test_support.h"
#include "fake_host.h"
#include "lib/boot_state.h"
#include "lib/stranded_webview.h"
#include "lib/window_events.h"
#include "platform/setup.h"

using namespace dariv;
using Log = std::vector<std::string>;

TEST(StrandedWebview, ComparesParsedOrigins) {
  struct Case {
    std::string address;
    bool release, development;
  };
  for (const auto& c : std::vector<Case>{
           {"dariv://localhost/", true, true},
           {"dariv://localhost/index.html?x=1#/inbox", true, true},
           {"DARIV://LOCALHOST/index.html", true, true},
           {"about:blank", true, true},
           {"about:blank#x", false, false},
           {"about:srcdoc", false, false},
           {"https://example.org/", false, false},
           {"dariv://localhost.evil.example/", false, false},
           {"dariv://localhost:8080/", false, false},
           {"dariv://user@localhost/", false, false},
           {"http://localhost:1420/", false, true},
           {"http://localhost:1420/settings/accounts", false, true},
           {"http://localhost:1420@evil.example/", false, false},
           {"http://localhost:14200/", false, false},
           {"https://localhost:1420/", false, false},
           {"http://localhost/", false, false},
           {"", false, false},
           {"not a url", false, false},
       }) {
    EXPECT_EQ(is_own_origin(c.address, false), c.release) << c.address;
    EXPECT_EQ(is_own_origin(c.address, true), c.development) << c.address;
  }
}

TEST(StrandedWebview, NavigatesHomeOnlyWhenOffOrigin) {
  test::FakeHost host;
  auto& main = host.add_window("main");
  struct Case {
    std::optional<std::string> address;
    bool navigated;
  };
  for (const auto& c : std::vector<Case>{{"dariv://localhost/index.html", false},
                                         {"about:blank", false},
                                         {std::nullopt, false},
                                         {"about:blank#x", true},
                                         {"https://example.org/", true},
                                         {"http://localhost:1420@evil.example/", true},
                                         {"http://localhost:14200/", true}}) {
    test::LogCapture log;
    host.window_log.clear();
    main.url = c.address;
    rescue_stranded_webview(main);
    if (!c.navigated) {
      EXPECT_TRUE(host.window_log.empty()) << *c.address;
      EXPECT_EQ(log.text(), "") << *c.address;
      continue;
    }
    EXPECT_EQ(host.window_log, Log{"main.navigate dariv://localhost/"});
    EXPECT_EQ(log.text(), "warning brelmo Main webview stranded off-origin (" + *c.address +
                              "); navigating back to dariv://localhost/\n");
  }

  test::LogCapture log;
  main.url = "https://example.org/\r\nforged";
  main.navigate_error = "the page is gone";
  rescue_stranded_webview(main);
  EXPECT_EQ(log.text(),
            "warning brelmo Main webview stranded off-origin (https://example.org/\\x0d\\x0aforged); navigating back to "
            "dariv://localhost/\n"
            "error brelmo Failed to rescue stranded webview: the page is gone\n");
}

TEST(WindowEvents, ClosingMainPutsItAwayOtherWindowsClose) {
  test::FakeHost host;
  auto& main = host.add_window("main");
  auto& compose = host.add_window("compose-1");
  EXPECT_TRUE(on_main_window_event(main, WindowEvent::close_requested, true));
  EXPECT_TRUE(on_main_window_event(main, WindowEvent::close_requested, false));
  EXPECT_FALSE(on_main_window_event(main, WindowEvent::other, true));
  EXPECT_FALSE(on_main_window_event(compose, WindowEvent::close_requested, true));
  EXPECT_EQ(host.window_log, (Log{"main.hide", "main.minimize"}));
}

TEST(WindowEvents, TrayAndSecondLaunch) {
  struct Case {
    std::string name;
    std::function<void(AppContext&)> act;
    Log windows;
    std::vector<std::string> events;
    int exit_code = -1;
  };
  const Log bring_back = {"main.show", "main.focus", "main.unminimize"};
  for (bool with_main : {true, false}) {
    for (const auto& c : std::vector<Case>{
             {"double click", [](AppContext& a) { on_tray_icon_event(a, TrayIconEvent::double_click); }, bring_back, {}},
             {"single click", [](AppContext& a) { on_tray_icon_event(a, TrayIconEvent::other); }, {}, {}},
             {"show", [](AppContext& a) { on_tray_menu_event(a, "show"); }, bring_back, {}},
             {"check_mail", [](AppContext& a) { on_tray_menu_event(a, "check_mail"); }, {}, {"tray-check-mail"}},
             {"Quit", [](AppContext& a) { on_tray_menu_event(a, "Quit"); }, {}, {}},
             {"second launch",
              [](AppContext& a) { on_second_instance(a, {"/usr/bin/dariv", "mailto:a@b"}, "/home/u"); },
              bring_back,
              {"single-instance-args"}},
         }) {
      test::FakeHost host;
      if (with_main) host.add_window("main").url = "https://example.org/";
      c.act(host);
      Log expected_windows;
      if (with_main && !c.windows.empty()) {
        expected_windows.push_back("main.navigate dariv://localhost/");  // rescued before it is shown
        expected_windows.insert(expected_windows.end(), c.windows.begin(), c.windows.end());
      }
      EXPECT_EQ(host.window_log, expected_windows) << c.name << " main=" << with_main;
      std::vector<std::string> expected_events = c.events;
      // Without a main window there is no mail check to start, but a second launch is still reported.
      if (!with_main && c.name == "check_mail") expected_events.clear();
      std::vector<std::string> events;
      for (const auto& [name, payload] : host.events) events.push_back(name);
      EXPECT_EQ(events, expected_events) << c.name << " main=" << with_main;
      EXPECT_EQ(host.exit_code, c.exit_code) << c.name;
      if (c.name == "second launch") {
        EXPECT_EQ(host.events.at(0).second, (OrderedJson{"/usr/bin/dariv", "mailto:a@b"}));
      } else if (c.name == "check_mail" && with_main) {
        EXPECT_TRUE(host.events.at(0).second.is_null());
      }
    }
  }
}

TEST(ShellCommands, ForceReloadNavigatesTheCallingWindow) {
  test::FakeHost host;
  host.add_window("main");
  host.add_window("thread-7").url = "dariv://localhost/index.html?thread=t%2B1&account=a";
  host.add_window("compose-9").url = "https://elsewhere.example/index.html?compose=true";
  test::LogCapture log;
  // A pop-out reloads at its own address; one that has wandered off the application's origin,
  // and the main window, go to the start page.
  auto r = test::call(host, "force_reload", Json::object(), "thread-7");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(test::call(host, "force_reload", Json::object(), "compose-9").ok());
  EXPECT_EQ(host.window_log, (Log{"thread-7.navigate dariv://localhost/index.html?thread=t%2B1&account=a",
                                  "compose-9.navigate dariv://localhost/"}));
  EXPECT_EQ(log.text(),
            "warning brelmo force_reload: ESM loader broken — navigating to dariv://localhost/index.html?thread=t%2B1&account=a\n"
            "warning brelmo force_reload: ESM loader broken — navigating to dariv://localhost/\n");

  host.add_window("main").navigate_error = "refused";
  EXPECT_EQ(test::call(host, "force_reload", Json::object(), "main").error(), "Navigate failed: refused");
  EXPECT_EQ(test::call(host, "force_reload", Json::object(), "gone").error(), "Navigate failed: no window gone");
}

TEST(ShellCommands, DevtoolsAlwaysOpenOnMain) {
  test::FakeHost host;
  host.add_window("main");
  host.add_window("compose-1");
  ASSERT_TRUE(test::call(host, "open_devtools", Json::object(), "compose-1").ok());
  EXPECT_EQ(host.window_log, Log{"main.devtools"});
  test::FakeHost bare;
  EXPECT_TRUE(test::call(bare, "open_devtools", Json::object())->is_null());
}

TEST(ShellCommands, TrayTooltip) {
  test::FakeHost host;
  EXPECT_EQ(test::call(host, "set_tray_tooltip", Json{{"tooltip", "Dariv (3)"}}).error(), "Tray icon not found");
  host.tray_icon.emplace();
  for (std::string text : {"Dariv (3)", "", "  Dariv  "}) {
    ASSERT_TRUE(test::call(host, "set_tray_tooltip", Json{{"tooltip", text}}).ok());
    EXPECT_EQ(host.tray_icon->tooltip, text);
  }
  host.tray_icon->refuse = true;
  EXPECT_EQ(test::call(host, "set_tray_tooltip", Json{{"tooltip", "x"}}).error(), "the tray refused the tooltip");
}

TEST(CloseSplashscreen, FocusesOnlyWhenTheSplashWasStillOpen) {
  struct Case {
    std::string name;
    bool splash, marker;
    std::string caller;
    Log windows;
  };
  for (const auto& c : std::vector<Case>{
           {"normal start", true, true, "main", {"splashscreen.close", "main.show", "main.focus"}},
           {"from the splash", true, false, "splashscreen", {"splashscreen.close", "main.show", "main.focus"}},
           {"started --hidden (splash already closed)", false, true, "main", {"main.show"}},
           {"no marker", false, false, "main", {"main.show"}},
       }) {
    test::TempDir dir;
    if (c.marker) std::ofstream(dir.path() / ".watchdog_restart") << 1700000000;
    test::FakeHost host(dir.path());
    host.add_window("main");
    if (c.splash) host.add_window("splashscreen");
    test::LogCapture log;
    auto r = test::call(host, "close_splashscreen", Json::object(), c.caller);
    ASSERT_TRUE(r.ok() && r->is_null()) << c.name;
    EXPECT_EQ(host.window_log, c.windows) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ".watchdog_restart")) << c.name;
    EXPECT_TRUE(frontend_booted.load());
    EXPECT_EQ(log.text(), "") << c.name;
  }
}

namespace {

// Records every operation of the setup step; a step named in `fail` fails with "<step> broke".
class RecordingSetupHost final : public SetupHost {
 public:
  explicit RecordingSetupHost(test::FakeHost& host) : host_(host) {}
  Status configure_logging() override { return step("configure_logging"); }
  Status register_mailto_handler() override { return step("register_mailto_handler"); }
  std::string package_version() const override { return "1.31.3"; }
  Status start_version_refresher(const std::string& version) override {
    return step("start_version_refresher " + version);
  }
  Result<std::filesystem::path> app_data_dir() override {
    if (auto s = step("app_data_dir"); !s) return make_error(s.error());
    return data_dir;
  }
  Status migrate_earlier_product_data(const std::filesystem::path& dir) override {
    return step("migrate_earlier_product_data " + dir.string());
  }
  Status open_database(const std::string& path) override { return step("open_database " + path); }
  Status build_tray_menu(const std::vector<TrayMenuItem>& items) override {
    std::string line = "build_tray_menu";
    for (const auto& i : items) line += " " + i.id + "=" + i.text;
    return step(line);
  }
  Status build_tray_icon(const std::string& id, const std::string& tooltip) override {
    return step("build_tray_icon " + id + " " + tooltip);
  }
  HostWindow* window(std::string_view label) override { return host_.window(label); }
  bool has_hidden_flag() override { return hidden; }
  void rescue_stranded_webview(HostWindow& main) override { (void)step("rescue " + main.label()); }
  Status start_watchdog() override { return step("start_watchdog"); }
  void arm_gpu_recovery(HostWindow& main) override { (void)step("arm_gpu_recovery " + main.label()); }
  void arm_spell_menu(HostWindow& main) override { (void)step("arm_spell_menu " + main.label()); }

  std::filesystem::path data_dir = "/data/com.zentaquor.app";
  bool hidden = false;
  std::string fail;

 private:
  Status step(const std::string& line) {
    // Window operations and steps land in one list, so their relative order is checked too.
    host_.window_log.push_back(line);
    if (!fail.empty() && line.starts_with(fail)) return make_error(fail + " broke");
    return ok_status();
  }
  test::FakeHost& host_;
};

const Log kFullSetup = {
    "configure_logging",
    "register_mailto_handler",
    "start_version_refresher 1.31.3",
    "app_data_dir",
    "migrate_earlier_product_data /data/com.zentaquor.app",
    "open_database /data/com.zentaquor.app/dariv.db",
    "build_tray_menu show=Show Dariv check_mail=Check for Mail quit=Quit",
    "build_tray_icon main-tray Dariv",
    "main.decorations off",
    "rescue main",
    "start_watchdog",
    "arm_gpu_recovery main",
    "arm_spell_menu main",
};

}  // namespace

TEST(SetupApp, RunsEveryStepInOrder) {
  test::FakeHost host;
  host.add_window("main");
  host.add_window("splashscreen");
  RecordingSetupHost setup(host);
  test::LogCapture log;
  ASSERT_TRUE(setup_app(setup).ok());
  EXPECT_EQ(host.window_log, kFullSetup);
  EXPECT_EQ(log.text(), "");
}

TEST(SetupApp, HiddenStartHidesMainAndClosesTheSplash) {
  test::FakeHost host;
  host.add_window("main");
  host.add_window("splashscreen");
  RecordingSetupHost setup(host);
  setup.hidden = true;
  ASSERT_TRUE(setup_app(setup).ok());
  Log expected = kFullSetup;
  auto at = std::find(expected.begin(), expected.end(), "rescue main");
  expected.insert(at, {"main.hide", "splashscreen.close"});
  EXPECT_EQ(host.window_log, expected);
}

TEST(SetupApp, WithoutWindowsTheWindowStepsAreSkipped) {
  test::FakeHost host;
  RecordingSetupHost setup(host);
  setup.hidden = true;
  ASSERT_TRUE(setup_app(setup).ok());
  Log expected;
  for (const auto& line : kFullSetup)
    if (line.find("main") == std::string::npos || line.starts_with("build_tray_icon")) expected.push_back(line);
  EXPECT_EQ(host.window_log, expected);
}

TEST(SetupApp, OptionalStepsLogAndGoOnFatalStepsStop) {
  struct Case {
    std::string fail;
    std::string error;  // empty: setup succeeds
    std::string log_line;
  };
  for (const auto& c : std::vector<Case>{
           {"register_mailto_handler", "", "warning brelmo mailto registration failed (non-fatal): register_mailto_handler broke\n"},
           {"migrate_earlier_product_data", "",
            "warning brelmo DB migration failed (continuing anyway): migrate_earlier_product_data broke\n"},
           {"configure_logging", "configure_logging broke", ""},
           {"start_version_refresher", "start_version_refresher broke", ""},
           {"app_data_dir", "Failed to get app data dir: app_data_dir broke", ""},
           {"open_database", "open_database broke", ""},
           {"build_tray_menu", "build_tray_menu broke", ""},
           {"build_tray_icon", "build_tray_icon broke", ""},
           {"start_watchdog", "start_watchdog broke", ""},
       }) {
    test::FakeHost host;
    host.add_window("main");
    RecordingSetupHost setup(host);
    setup.fail = c.fail;
    test::LogCapture log;
    auto r = setup_app(setup);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.fail;
      EXPECT_EQ(host.window_log, kFullSetup) << c.fail;
    } else {
      ASSERT_FALSE(r.ok()) << c.fail;
      EXPECT_EQ(r.error(), c.error);
      // Nothing after the failed step runs.
      EXPECT_TRUE(host.window_log.back().starts_with(c.fail)) << c.fail;
    }
    EXPECT_EQ(log.text(), c.log_line) << c.fail;
  }
}

TEST(SetupApp, ADataFolderThatIsNotUnicodeStops) {
  test::FakeHost host;
  RecordingSetupHost setup(host);
  setup.data_dir = "/data/\xff\xfe";
  auto r = setup_app(setup);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Invalid DB path");
  EXPECT_TRUE(host.window_log.back().starts_with("migrate_earlier_product_data"));
}

TEST(Logging, RotatingFileInTheLogFolderWithTheStatementLoggerQuieter) {
  test::TempDir dir;
  ASSERT_TRUE(logging::configure_logging(dir.path() / "logs").ok());
  logging::get("brelmo")->info("setup info line");
  logging::get("brelmo::imap::client")->debug("not written");
  logging::get(logging::kSqlStatementTarget)->info("statement info not written");
  logging::get(logging::kSqlStatementTarget)->warn("slow statement");
  auto text = test::read_file((dir.path() / "logs" / "dariv.log").string());
  logging::set_sinks({}, spdlog::level::info);
  EXPECT_NE(text.find("setup info line"), std::string::npos);
  EXPECT_NE(text.find("slow statement"), std::string::npos);
  EXPECT_EQ(text.find("not written"), std::string::npos) << text;
  EXPECT_EQ(std::filesystem::status(dir.path() / "logs").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}
