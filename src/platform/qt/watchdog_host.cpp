#include "platform/qt/watchdog_host.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QProcess>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>

#include <future>
#include <mutex>
#include <thread>

#include "lib/boot_state.h"
#include "lib/logging.h"
#include "platform/qt/app_scheme.h"
#include "platform/qt/qt_app_context.h"
#include "platform/qt/web_window.h"

namespace dariv {

namespace {

auto log() { return logging::get("brelmo"); }

// A load of the start page that never reports back must not hold the watchdog for ever.
constexpr auto kNavigationLimit = std::chrono::seconds(20);

// The first outcome of a navigation wins; the signals that come after it are cut off.
struct NavigationOutcome {
  std::mutex mutex;
  std::promise<std::optional<Status>> promise;
  bool settled = false;
  QMetaObject::Connection finished, terminated;

  void settle(std::optional<Status> outcome) {
    std::lock_guard lock(mutex);
    if (settled) return;
    settled = true;
    QObject::disconnect(finished);
    QObject::disconnect(terminated);
    promise.set_value(std::move(outcome));
  }
};

QString termination_text(QWebEnginePage::RenderProcessTerminationStatus status, int exit_code) {
  const char* kind = "abnormally";
  switch (status) {
    case QWebEnginePage::NormalTerminationStatus: kind = "normally"; break;
    case QWebEnginePage::AbnormalTerminationStatus: kind = "abnormally"; break;
    case QWebEnginePage::CrashedTerminationStatus: kind = "crashed"; break;
    case QWebEnginePage::KilledTerminationStatus: kind = "killed"; break;
  }
  return QStringLiteral("render process terminated (%1, exit code %2)").arg(QLatin1String(kind)).arg(exit_code);
}

}  // namespace

QtWatchdogHost::QtWatchdogHost(QtAppContext& ctx, std::function<void()> release_single_instance)
    : ctx_(ctx), release_single_instance_(std::move(release_single_instance)), anchor_(new QObject) {}

QtWatchdogHost::~QtWatchdogHost() {
  // The last owner may be the watchdog's thread; the anchor belongs to the Qt thread.
  anchor_->deleteLater();
}

std::optional<Status> QtWatchdogHost::navigate_main_home() {
  auto outcome = std::make_shared<NavigationOutcome>();
  auto answer = outcome->promise.get_future();
  bool posted = QMetaObject::invokeMethod(
      anchor_,
      // Copies, not `this`: after a time-out the watchdog goes on, and its host may be gone
      // before this runs.
      [ctx = &ctx_, anchor = anchor_, outcome] {
        WebWindow* main = ctx->web_window("main");
        if (!main) return outcome->settle(std::nullopt);
        main->navigate(app_url(QString()));
        // navigate() may have put a new page in the view: watch the one that now loads.
        QWebEnginePage* page = main->page();
        if (!page) return outcome->settle(Status(make_error("the main window holds no page")));
        std::lock_guard lock(outcome->mutex);
        if (outcome->settled) return;  // the watchdog stopped waiting already
        // Only the load of the start page counts: the page may still report the end of the load
        // that this navigation cut short.
        auto started = std::make_shared<bool>(false);
        outcome->finished = QObject::connect(
            page, &QWebEnginePage::loadingChanged, anchor, [outcome, started](const QWebEngineLoadingInfo& info) {
              if (!is_app_origin(info.url())) return;
              switch (info.status()) {
                case QWebEngineLoadingInfo::LoadStartedStatus: *started = true; break;
                case QWebEngineLoadingInfo::LoadSucceededStatus:
                  if (*started) outcome->settle(Status(ok_status()));
                  break;
                case QWebEngineLoadingInfo::LoadFailedStatus:
                case QWebEngineLoadingInfo::LoadStoppedStatus:
                  if (*started)
                    outcome->settle(Status(make_error(QStringLiteral("the start page did not load: %1 (%2)")
                                                          .arg(info.errorString())
                                                          .arg(info.errorCode())
                                                          .toStdString())));
                  break;
              }
            });
        outcome->terminated = QObject::connect(
            page, &QWebEnginePage::renderProcessTerminated, anchor,
            [outcome](QWebEnginePage::RenderProcessTerminationStatus status, int exit_code) {
              outcome->settle(Status(make_error(termination_text(status, exit_code).toStdString())));
            });
      },
      Qt::QueuedConnection);
  if (!posted) return Status(make_error("the event loop is not running"));
  if (answer.wait_for(kNavigationLimit) != std::future_status::ready) {
    outcome->settle(std::nullopt);  // cuts the connections off; the answer below is the time-out
    return Status(make_error("the start page did not finish loading within 20 s"));
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return Status(make_error("the event loop ended"));
  }
}

std::optional<std::filesystem::path> QtWatchdogHost::marker_path() { return watchdog_marker_path(ctx_); }

void QtWatchdogHost::restart() {
  QMetaObject::invokeMethod(
      anchor_,
      // Copies, not `this`: the watchdog's thread ends right after asking, and with it the host.
      [ctx = &ctx_, release = release_single_instance_] {
        if (release) release();
        const QString program = QCoreApplication::applicationFilePath();
        if (QProcess::startDetached(program, QCoreApplication::arguments().mid(1))) {
          ctx->exit(0);
          return;
        }
        log()->error("watchdog: could not start {} again", program.toStdString());
        QMessageBox::critical(nullptr, QString::fromUtf8(kWatchdogDialogTitle.data(), kWatchdogDialogTitle.size()),
                              QString::fromUtf8(kWatchdogDialogText.data(), kWatchdogDialogText.size()));
      },
      Qt::QueuedConnection);
}

void QtWatchdogHost::show_error_dialog(std::string_view title, std::string_view text) {
  auto closed = std::make_shared<std::promise<void>>();
  auto answer = closed->get_future();
  QString qtitle = QString::fromUtf8(title.data(), title.size());
  QString qtext = QString::fromUtf8(text.data(), text.size());
  bool posted = QMetaObject::invokeMethod(
      anchor_,
      [closed, qtitle, qtext] {
        QMessageBox::critical(nullptr, qtitle, qtext);
        closed->set_value();
      },
      Qt::QueuedConnection);
  // An event loop that ends first drops the call and with it the promise: the wait ends then too.
  if (posted) answer.wait();
}

void start_startup_watchdog(std::shared_ptr<QtWatchdogHost> host) {
  std::thread([host = std::move(host)] { run_startup_watchdog(*host); }).detach();
}

}  // namespace dariv
