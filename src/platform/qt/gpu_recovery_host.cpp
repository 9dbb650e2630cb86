#include "platform/qt/gpu_recovery_host.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QMessageBox>
#include <QThread>
#include <QWebEngineView>

#include <algorithm>
#include <climits>

#include "lib/logging.h"
#include "platform/qt/qt_app_context.h"
#include "platform/qt/watchdog_host.h"
#include "platform/qt/web_window.h"

namespace dariv {

namespace {

auto log() { return logging::get(kGpuRecoveryLogTarget); }

Result<std::vector<std::uint8_t>> encode_rgba_png(const QImage& image) {
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  // Stored, not deflated: the bytes are decoded again at once, and a 4K frame would otherwise
  // spend most of its time in zlib.
  writer.setQuality(100);
  if (!writer.write(rgba)) return make_error("png encode: " + writer.errorString().toStdString());
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

int clamp_int(std::uint32_t v) { return static_cast<int>(std::min<std::uint32_t>(v, INT_MAX)); }

class QtRecoveryWindow final : public RecoveryWindow {
 public:
  QtRecoveryWindow(QObject* anchor, QPointer<WebWindow> window) : anchor_(anchor), window_(std::move(window)) {}

  std::optional<bool> is_visible() override {
    return ask<bool>([](WebWindow& w) { return w.isVisible(); });
  }
  std::optional<bool> is_minimized() override {
    return ask<bool>([](WebWindow& w) { return w.isMinimized(); });
  }
  std::optional<WindowSize> outer_size() override {
    return ask<WindowSize>([](WebWindow& w) {
      return WindowSize{static_cast<std::uint32_t>(std::max(0, w.width())), static_cast<std::uint32_t>(std::max(0, w.height()))};
    });
  }
  void set_size(WindowSize size) override {
    post([size](WebWindow& w) { w.resize(clamp_int(size.width), clamp_int(size.height)); });
  }
  void kick_visibility() override {
    post([](WebWindow& w) {
      QWebEngineView* view = w.view();
      if (!view) return;
      view->hide();
      view->show();
      view->update();
    });
  }
  Status request_capture(CaptureSender sender) override {
    bool posted = QMetaObject::invokeMethod(
        anchor_,
        [window = window_, sender = std::move(sender)] {
          if (!window || !window->view()) return sender.send(make_error("CapturePreview: the main window is gone"));
          // Only the grab runs here; the copy out of the pixmap shares its pixels.
          QImage image = window->view()->grab().toImage();
          if (image.isNull()) return sender.send(make_error("CapturePreview: the view gave a null image"));
          sender.send(CapturedFrame{[image] { return encode_rgba_png(image); }});
        },
        Qt::QueuedConnection);
    if (!posted) return make_error("the event loop refused the capture");
    return ok_status();
  }

 private:
  // Runs `f` on the Qt thread and waits; none when the window is gone or the event loop dropped
  // the call (which releases the wait too).
  template <typename T, typename F>
  std::optional<T> ask(F f) {
    std::optional<T> answer;
    QMetaObject::invokeMethod(
        anchor_, [&answer, window = window_, f] { if (window) answer = f(*window); }, Qt::BlockingQueuedConnection);
    return answer;
  }
  template <typename F>
  void post(F f) {
    QMetaObject::invokeMethod(anchor_, [window = window_, f] { if (window) f(*window); }, Qt::QueuedConnection);
  }

  QObject* anchor_;
  QPointer<WebWindow> window_;
};

}  // namespace

std::shared_ptr<RecoveryWindow> recovery_window_of(QObject* anchor, QPointer<WebWindow> window) {
  return std::make_shared<QtRecoveryWindow>(anchor, std::move(window));
}

QtGpuRecoveryHost::QtGpuRecoveryHost(QtAppContext& ctx, std::function<void()> release_single_instance)
    : ctx_(ctx),
      restarter_(std::make_shared<QtWatchdogHost>(ctx, std::move(release_single_instance))),
      anchor_(new QObject) {}

QtGpuRecoveryHost::~QtGpuRecoveryHost() {
  // The last owner may be a recovery thread; the anchor belongs to the Qt thread.
  if (QThread::currentThread() == anchor_->thread()) delete anchor_;
  else anchor_->deleteLater();
}

std::shared_ptr<RecoveryWindow> QtGpuRecoveryHost::main_window() {
  QPointer<WebWindow> main;
  QMetaObject::invokeMethod(
      anchor_, [ctx = &ctx_, &main] { main = ctx->web_window("main"); }, Qt::BlockingQueuedConnection);
  if (!main) return nullptr;
  return recovery_window_of(anchor_, main);
}

std::optional<std::filesystem::path> QtGpuRecoveryHost::app_data_dir() {
  auto dir = ctx_.app_data_dir();
  if (dir.empty()) return std::nullopt;
  return dir;
}

void QtGpuRecoveryHost::show_dialog(std::string_view title, std::string_view text) {
  const QString qtitle = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
  const QString qtext = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // Blocks this thread only: the Qt thread runs the dialog's own loop.
  QMetaObject::invokeMethod(
      anchor_,
      [qtitle, qtext] {
        QMessageBox box(QMessageBox::Warning, qtitle, qtext, QMessageBox::Ok);
        box.exec();
      },
      Qt::BlockingQueuedConnection);
}

void QtGpuRecoveryHost::restart() {
  prepare_page_for_exit(ctx_, exit_ready_wait);
  restarter_->restart();
}

void arm_qt_gpu_recovery(QtAppContext& ctx, HostWindow& main, std::function<void()> release_single_instance) {
  auto host = std::make_shared<QtGpuRecoveryHost>(ctx, std::move(release_single_instance));
  install_gpu_recovery_host(host);
  listen_for_exit_ready(ctx.plugins());
  // The host goes on the Qt thread while the application still exists, not among the static
  // destructors after it.
  if (auto* app = QCoreApplication::instance())
    QObject::connect(app, &QCoreApplication::aboutToQuit, [] { install_gpu_recovery_host(nullptr); });

  auto* window = dynamic_cast<WebWindow*>(&main);
  if (!window) {
    log()->warn("gpu-recovery: with_webview failed, not armed: {}", "the main window has no web view");
  } else if (!window->view()) {
    log()->warn("gpu-recovery: CoreWebView2 unavailable, not armed: {}", "the main window holds no view");
  } else {
    // A renderer that ends is logged and nothing more; only the GPU process would call for a run,
    // and Qt does not report that one.
    auto hooked = QObject::connect(window->view(), &QWebEngineView::renderProcessTerminated, window,
                                   [host](QWebEnginePage::RenderProcessTerminationStatus, int) {
                                     GpuRecovery::process().on_process_failed(host, 1);
                                   });
    if (!hooked)
      log()->warn("gpu-recovery: add_ProcessFailed failed, not armed: {}", "renderProcessTerminated not connected");
    else
      log()->info("gpu-recovery: armed (ProcessFailed hook installed)");
  }
  GpuRecovery::process().start_drill_if_asked(host);
}

}  // namespace dariv
