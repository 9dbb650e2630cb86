#include "platform/qt/exit_routes.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "gpu_recovery/gpu_recovery.h"
#include "lib/app_context.h"
#include "lib/logging.h"

namespace dariv {
namespace {

// A signal handler may do next to nothing: it writes the signal's number into a pipe, and the
// event loop reads it from there.
int g_signal_pipe[2] = {-1, -1};

void on_signal(int number) {
  const int saved = errno;
  const char byte = static_cast<char>(number);
  (void)!::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

void flush_for_session_end(AppContext& ctx) {
  std::atomic<bool> done{false};
  // The page answers through this thread's event loop, so the wait runs elsewhere and the loop turns.
  std::thread wait([&] {
    prepare_page_for_exit(ctx, kExitReadyWait);
    done = true;
  });
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done) loop.quit();
  });
  poll.start(10);
  loop.exec();
  wait.join();
}

}  // namespace

void route_desktop_exits(AppContext& ctx) {
  auto* app = QCoreApplication::instance();
  if (!app) return;
  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    logging::get("brelmo")->warn("exit: no pipe for the termination signals; they end the program at once");
  } else {
    auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [&ctx] {
      char byte = 0;
      while (::read(g_signal_pipe[0], &byte, 1) == 1) {
        logging::get("brelmo")->info("exit: signal {} received", static_cast<int>(byte));
        exit_after_flush(ctx, 0);
      }
    });
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
  }
  if (auto* gui = qobject_cast<QGuiApplication*>(app))
    QObject::connect(gui, &QGuiApplication::commitDataRequest, app,
                     [&ctx](QSessionManager&) { flush_for_session_end(ctx); }, Qt::DirectConnection);
}

}  // namespace dariv
