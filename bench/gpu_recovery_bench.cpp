// The UI thread's share of one black-frame check of the main view, against a bare grab of the same
// view (the floor: the one thing the check must do there). The view shows an all-black page, so the
// recovery thread walks every pixel. Sizes 1280 × 800, 1920 × 1080 and 3840 × 2160.
//
// Both run as a call posted from a worker thread, as the recovery thread posts its capture; the UI
// thread's time is the time Qt spends delivering posted calls while the worker waits. The recovery
// thread's time (encoding, decoding, the walk, the wait) is printed beside it.
//
// Usage: gpu_recovery_bench SCRATCH ROUNDS   (under Xvfb; bench/gpu_recovery.sh)
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QWebEngineView>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bench_timer.h"
#include "gpu_recovery/gpu_recovery.h"
#include "lib/manifest.h"
#include "platform/qt/app_scheme.h"
#include "platform/qt/gpu_recovery_host.h"
#include "platform/qt/process_environment.h"
#include "platform/qt/qt_app_context.h"
#include "platform/qt/web_window.h"
#include "platform/services/plugins.h"

namespace dariv {
namespace {

// Times the delivery of posted calls (QMetaCallEvent) while `timing` is set.
class TimedApplication final : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (!timing || event->type() != QEvent::MetaCall) return QApplication::notify(receiver, event);
    bool handled = false;
    ui_seconds += bench::seconds([&] { handled = QApplication::notify(receiver, event); });
    return handled;
  }
  bool timing = false;
  double ui_seconds = 0;
};

// Runs `work` on a worker while this thread serves the event loop; the UI seconds it caused.
template <typename F>
double ui_time_of(TimedApplication& app, F work) {
  app.ui_seconds = 0;
  app.timing = true;
  auto done = std::async(std::launch::async, std::move(work));
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  done.get();
  app.timing = false;
  return app.ui_seconds;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int run(TimedApplication& app, const QString& scratch, int rounds) {
  const QString web = scratch + "/web";
  QDir().mkpath(web);
  QFile page(web + "/black.html");
  if (!page.open(QIODevice::WriteOnly)) return 2;
  page.write("<!doctype html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;height:100%;"
             "background:#000}</style></head><body></body></html>");
  page.close();
  QDir().mkpath(scratch + "/data");

  auto manifest = generate_app_manifest();
  if (!manifest) return 2;
  manifest->windows.clear();
  QtAppContext ctx(*manifest, (scratch + "/data").toStdString(), default_plugins(manifest->sql_preload.front()), web);
  WindowConfig config;
  config.label = "main";
  config.page = "black.html";
  config.width = 1280;
  config.height = 800;
  config.visible = true;
  WebWindow* window = ctx.open_window(config);
  if (!window) return 2;
  auto host = std::make_shared<QtGpuRecoveryHost>(ctx, nullptr);

  for (auto [w, h] : {std::pair{1280, 800}, std::pair{1920, 1080}, std::pair{3840, 2160}}) {
    window->resize(w, h);
    // Until the view paints the page black at this size.
    for (int tries = 0; tries < 600; ++tries) {
      std::string verdict;
      ui_time_of(app, [&] {
        auto main = host->main_window();
        auto v = check_black_frame(*host, *main);
        verdict = v ? (*v ? "black" : "lit") : v.error();
      });
      if (verdict == "black" && window->view()->width() == w) break;
    }
    std::shared_ptr<RecoveryWindow> main;
    ui_time_of(app, [&] { main = host->main_window(); });
    std::vector<double> ours, floor, worker;
    for (int r = 0; r < rounds; ++r) {
      floor.push_back(ui_time_of(app, [&] {
        std::promise<void> grabbed;
        QWebEngineView* view = window->view();
        QMetaObject::invokeMethod(window, [view, &grabbed] {
          const QPixmap pixels = view->grab();
          (void)pixels;
          grabbed.set_value();
        }, Qt::QueuedConnection);
        grabbed.get_future().wait();
      }));
      double recovery = 0;
      ours.push_back(ui_time_of(app, [&] {
        recovery = bench::seconds([&] {
          auto v = check_black_frame(*host, *main);
          if (!v || !*v) std::fprintf(stderr, "unexpected verdict\n");
        });
      }));
      worker.push_back(recovery);
    }
    const double a = median(ours) * 1000, b = median(floor) * 1000;
    std::printf("gpu_recovery: %dx%d check_black_frame on the UI thread %.2f ms, bare grab %.2f ms, ratio %.2f;"
                " recovery thread %.1f ms\n",
                w, h, a, b, a / b, median(worker) * 1000);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace
}  // namespace dariv

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: gpu_recovery_bench SCRATCH ROUNDS\n");
    return 2;
  }
  const QString scratch = QString::fromLocal8Bit(argv[1]);
  const int rounds = std::max(1, std::atoi(argv[2]));
  dariv::register_app_scheme();
  dariv::prepare_process_environment();
  dariv::TimedApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  return dariv::run(app, scratch, rounds);
}
