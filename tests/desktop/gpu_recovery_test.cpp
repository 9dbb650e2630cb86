// GPU recovery in real Qt WebEngine views: frames grabbed from real pages and judged, the
// visibility kick, one whole run started by the page's WebGL canary, and the page's answer to the
// flush before a restart.
#include <gtest/gtest.h>

#include <QDir>
#include <QWebEngineView>

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include "../unit/log_capture.h"
#include "gpu_recovery/gpu_recovery.h"
#include "lib/manifest.h"
#include "page_support.h"
#include "platform/qt/gpu_recovery_host.h"
#include "platform/qt/qt_app_context.h"
#include "platform/qt/web_window.h"
#include "source_tree.h"
#include "support.h"

namespace dariv {
namespace {

using test::eval_js;
using test::wait_for_document;
using test::wait_until;

class GpuRecoveryTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    data_ = QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QString::fromUtf8(info->name()));
    ASSERT_TRUE(QDir().mkpath(data_));
    auto manifest = generate_app_manifest();
    ASSERT_TRUE(manifest);
    manifest->windows.clear();
    ctx_ = std::make_unique<QtAppContext>(*manifest, data_.toStdString(), default_plugins(manifest->sql_preload.front()),
                                          QString::fromStdString(test::source_path("tests/desktop/web")));
  }
  void TearDown() override {
    // A run still under way would reach into the context below.
    wait_until([] { return !GpuRecovery::process().in_flight(); }, 120000);
    install_gpu_recovery_host(nullptr);
    ctx_.reset();
  }

  WebWindow* open_main(const std::string& page) {
    WindowConfig config;
    config.label = "main";
    config.page = page;
    config.width = 800;
    config.height = 600;
    config.visible = true;
    WebWindow* window = ctx_->open_window(config);
    EXPECT_TRUE(window);
    EXPECT_TRUE(wait_for_document(window, "window.externalRan === true"));
    return window;
  }

  // Runs `work` on a thread of its own, as the recovery thread does, while this thread serves the
  // event loop it waits on.
  template <typename F>
  auto off_the_ui_thread(F work) {
    auto result = std::async(std::launch::async, std::move(work));
    wait_until([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000);
    return result.get();
  }

  QString data_;
  std::unique_ptr<QtAppContext> ctx_;
};

TEST_F(GpuRecoveryTest, RealGrabsAreJudged) {
  auto host = std::make_shared<QtGpuRecoveryHost>(*ctx_, nullptr);
  EXPECT_EQ(off_the_ui_thread([&] { return host->main_window(); }), nullptr) << "no main window yet";

  struct Case {
    std::string page;
    std::string verdict;
  };
  for (const Case& c : {Case{"black.html", "black"}, Case{"gpu.html", "not black"}}) {
    SCOPED_TRACE(c.page);
    WebWindow* window = open_main(c.page);
    // The first frames may still be the empty view's: judge once the page has painted.
    std::string verdict;
    wait_until([&] {
      verdict = off_the_ui_thread([&] {
        auto main = host->main_window();
        if (!main) return std::string("no main window");
        auto v = check_black_frame(*host, *main);
        return v ? std::string(*v ? "black" : "not black") : "error: " + v.error();
      });
      return verdict == c.verdict;
    });
    EXPECT_EQ(verdict, c.verdict);
    EXPECT_TRUE(window->close().ok());
    wait_until([&] { return ctx_->web_window("main") == nullptr; });
  }
}

TEST_F(GpuRecoveryTest, KickLeavesTheViewShownAndNudgeRestoresTheSize) {
  WebWindow* window = open_main("gpu.html");
  auto host = std::make_shared<QtGpuRecoveryHost>(*ctx_, nullptr);
  auto size = off_the_ui_thread([&] {
    auto main = host->main_window();
    main->kick_visibility();
    auto before = main->outer_size();
    if (before) {
      main->set_size({before->width + 1, before->height});
      main->set_size(*before);
    }
    // A query waits behind the work posted before it.
    auto visible = main->is_visible();
    return std::make_pair(before, visible);
  });
  ASSERT_TRUE(size.first);
  EXPECT_EQ(size.first->width, 800u);
  EXPECT_EQ(size.second, std::optional<bool>(true));
  EXPECT_TRUE(window->view()->isVisible());
  // The window system answers each resize on its own time: the answer to the nudge may land after
  // the restore was asked for, so the width passes through 801 before it settles.
  wait_until([&] { return window->width() == 800; });
  EXPECT_EQ(window->width(), 800);
  // The view still paints.
  std::string verdict;
  wait_until([&] {
    verdict = off_the_ui_thread([&] {
      auto v = check_black_frame(*host, *host->main_window());
      return v ? std::string(*v ? "black" : "not black") : "error: " + v.error();
    });
    return verdict == "not black";
  });
  EXPECT_EQ(verdict, "not black");
}

TEST_F(GpuRecoveryTest, CanaryLosingItsContextRunsTheRecoveryOnce) {
  WebWindow* window = open_main("gpu.html");
  test::LogCapture log("%v");
  arm_qt_gpu_recovery(*ctx_, *window, nullptr);
  EXPECT_TRUE(log.has("gpu-recovery: armed (ProcessFailed hook installed)")) << log.text();

  eval_js(window->page(), "(window.loseCanaryContext(), 0)");
  ASSERT_TRUE(wait_until([&] { return eval_js(window->page(), "window.canary.reported === true").toBool(); }));
  std::printf("canary path: %s\n", eval_js(window->page(), "window.canary.path").toString().toUtf8().constData());
  EXPECT_TRUE(wait_until([&] { return eval_js(window->page(), "'answer' in window.canary").toBool(); }));
  EXPECT_TRUE(eval_js(window->page(), "window.canary.answer === null").toBool());

  // Settling 10 s, then one capture of the white page.
  const std::string done = "gpu-recovery: rendering verified OK after webgl-context-lost — no action";
  EXPECT_TRUE(wait_until([&] { return log.has(done); }, 60000)) << log.text();
  EXPECT_TRUE(wait_until([] { return !GpuRecovery::process().in_flight(); }));
  EXPECT_NE(log.text().find("gpu-recovery: JS reported webglcontextlost"), std::string::npos);
  EXPECT_EQ(log.text().find("already in flight"), std::string::npos) << "one signal, one run";
  EXPECT_EQ(log.text().find(done), log.text().rfind(done));
}

TEST_F(GpuRecoveryTest, RestartWaitsForThePageAnswer) {
  WebWindow* window = open_main("gpu.html");
  arm_qt_gpu_recovery(*ctx_, *window, nullptr);
  ASSERT_TRUE(ctx_->open_database());

  EXPECT_TRUE(off_the_ui_thread([&] { return prepare_page_for_exit(*ctx_, std::chrono::seconds(2)); }))
      << "a page answering after 0.5 s lets the restart go on";

  eval_js(window->page(), "(window.answerExit = false, 0)");
  EXPECT_FALSE(off_the_ui_thread([&] { return prepare_page_for_exit(*ctx_, std::chrono::seconds(2)); }))
      << "a silent page holds the restart for the limit";
  EXPECT_EQ(eval_js(window->page(), "window.exitAsked").toInt(), 2);

  // The page may not send the host's own event.
  auto refused = test::await_js(
      window->page(), "window.__DARIV_BRIDGE__.invoke('plugin:event|emit', JSON.stringify({event: 'dariv://before-exit'}))");
  EXPECT_FALSE(refused.value("ok").toBool());
  EXPECT_EQ(refused.value("error").toString(), QStringLiteral("event dariv://before-exit is sent by the host only"));
}

}  // namespace
}  // namespace dariv
