#include "platform/qt/web_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineView>

#include "gpu_recovery/gpu_recovery.h"
#include "lib/window_events.h"
#include "platform/qt/app_page.h"
#include "platform/qt/app_scheme.h"
#include "platform/qt/outside_page.h"
#include "platform/qt/tray.h"

namespace dariv {
namespace {

Qt::WindowFlags flags_for(const WindowConfig& config) {
  Qt::WindowFlags flags = Qt::Window;
  // X11 has no "skip the taskbar" request of its own in Qt; a tool window is what taskbars leave out.
  if (config.skip_taskbar) flags = Qt::Tool;
  if (!config.decorations) flags |= Qt::FramelessWindowHint;
  if (config.always_on_top) flags |= Qt::WindowStaysOnTopHint;
  return flags;
}

Status not_on_qt_thread() { return make_error("window operations must run on the event-loop thread"); }

bool is_popout(const std::string& label) {
  for (std::string_view prefix : {"compose-", "thread-"})
    if (label.size() > prefix.size() && label.rfind(prefix, 0) == 0) return true;
  return false;
}

// How long a closing pop-out may take to send what it holds; an SMTP send is seconds, not minutes.
constexpr std::chrono::seconds kHandOverLimit{30};

}  // namespace

WebWindow::WebWindow(const WindowConfig& config, AppContext& ctx, QWebEngineProfile* profile, QWidget* parent)
    : QWidget(parent, flags_for(config)),
      label_(config.label),
      ctx_(ctx),
      profile_(profile),
      view_(new QWebEngineView(this)) {
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);

  setWindowTitle(QString::fromStdString(config.title.value_or(std::string())));
  resize(config.width, config.height);
  if (config.min_width || config.min_height)
    setMinimumSize(config.min_width.value_or(0), config.min_height.value_or(0));
  if (!config.resizable) setFixedSize(config.width, config.height);
  if (config.center) center_on_screen();
  use_app_page();
}

WebWindow::~WebWindow() {
  // The page goes before the view that shows it.
  delete current_page_.data();
}

QWebEnginePage* WebWindow::page() const { return current_page_; }

Bridge* WebWindow::bridge() const {
  if (auto* app_page = qobject_cast<AppPage*>(current_page_.data())) return &app_page->bridge();
  return nullptr;
}

void WebWindow::navigate(const QUrl& url) {
  if (is_app_origin(url)) {
    if (!qobject_cast<AppPage*>(current_page_.data())) use_app_page();
  } else if (!qobject_cast<OutsidePage*>(current_page_.data())) {
    use_outside_page();
  }
  current_page_->load(url);
}

void WebWindow::use_app_page() {
  auto* page = new AppPage(profile_, ctx_, label_, this);
  connect(page, &AppPage::leaveRequested, this, [this, page](const QUrl& url) {
    if (current_page_ == page) navigate(url);
  });
  replace_page(page);
}

void WebWindow::use_outside_page() {
  auto* page = new OutsidePage(profile_, this);
  connect(page, &OutsidePage::returnRequested, this, [this, page](const QUrl& url) {
    if (current_page_ == page) navigate(url);
  });
  replace_page(page);
}

void WebWindow::replace_page(QWebEnginePage* page) {
  // The page is read from current_page_, never from the view: the view makes a default page of
  // its own when asked before it has one.
  QPointer<QWebEnginePage> old = current_page_;
  view_->setPage(page);
  current_page_ = page;
  // Deleted later: this may run inside a signal of the old page.
  if (old && old != page) old->deleteLater();
}

void WebWindow::center_on_screen() {
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  move(area.center() - QPoint(width() / 2, height() / 2));
}

bool WebWindow::is_visible() const { return isVisible(); }

Status WebWindow::show() {
  if (QThread::currentThread() != thread()) return not_on_qt_thread();
  QWidget::show();
  return ok_status();
}

Status WebWindow::hide() {
  if (QThread::currentThread() != thread()) return not_on_qt_thread();
  QWidget::hide();
  return ok_status();
}

Status WebWindow::set_focus() {
  if (QThread::currentThread() != thread()) return not_on_qt_thread();
  raise();
  activateWindow();
  view_->setFocus();
  return ok_status();
}

Status WebWindow::close() {
  if (QThread::currentThread() != thread()) return not_on_qt_thread();
  closing_for_good_ = true;
  if (!QWidget::close()) {
    closing_for_good_ = false;
    return make_error("the window refused to close");
  }
  return ok_status();
}

Result<std::string> WebWindow::current_url() const {
  if (!current_page_) return make_error("the window has no page");
  const QUrl url = current_page_->url();
  // A view that has loaded nothing yet reports an empty address; it shows the empty page.
  if (url.isEmpty()) return std::string("about:blank");
  return url.toString(QUrl::FullyEncoded).toStdString();
}

Status WebWindow::navigate(const std::string& address) {
  if (QThread::currentThread() != thread()) return not_on_qt_thread();
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  if (!url.isValid() || url.isRelative()) return make_error("invalid address " + address);
  navigate(url);
  return ok_status();
}

Status WebWindow::minimize() {
  if (QThread::currentThread() != thread()) return not_on_qt_thread();
  showMinimized();
  return ok_status();
}

Status WebWindow::unminimize() {
  if (QThread::currentThread() != thread()) return not_on_qt_thread();
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  return ok_status();
}

Status WebWindow::set_decorations(bool on) {
  if (QThread::currentThread() != thread()) return not_on_qt_thread();
  if (!(windowFlags() & Qt::FramelessWindowHint) == on) return ok_status();
  // Changing the flags re-creates the native window, which hides it; a shown window stays shown.
  const bool was_visible = isVisible();
  setWindowFlag(Qt::FramelessWindowHint, !on);
  if (was_visible) QWidget::show();
  return ok_status();
}

Status WebWindow::open_devtools() {
  if (QThread::currentThread() != thread()) return not_on_qt_thread();
  if (!current_page_) return make_error("the window has no page");
  if (!devtools_) {
    // A top-level window of its own, deleted with this one.
    devtools_ = new QWebEngineView(this);
    devtools_->setWindowFlag(Qt::Window);
    devtools_->setAttribute(Qt::WA_DeleteOnClose);
    devtools_->setWindowTitle(windowTitle() + QStringLiteral(" — inspector"));
    devtools_->resize(1000, 700);
  }
  current_page_->setDevToolsPage(devtools_->page());
  devtools_->show();
  devtools_->raise();
  return ok_status();
}

void WebWindow::hand_over_then_close() {
  handing_over_ = true;
  // Gone for the user at once; the page keeps running until it has answered.
  hide();
  exit_readiness().ask();
  ctx_.emit_to(label_, kBeforeExitEvent, OrderedJson(nullptr));
  auto* poll = new QTimer(this);
  const auto deadline = std::chrono::steady_clock::now() + kHandOverLimit;
  connect(poll, &QTimer::timeout, this, [this, poll, deadline] {
    if (!exit_readiness().wait(std::chrono::milliseconds(0)) && std::chrono::steady_clock::now() < deadline) return;
    poll->stop();
    handed_over_ = true;
    QWidget::close();
  });
  poll->start(50);
}

void WebWindow::closeEvent(QCloseEvent* event) {
  // A pop-out's composer sends when its undo delay ends, on a timer of the page: closed with the
  // window, the message would never leave. The page is asked first, as before a quit.
  if (!closing_for_good_ && !handed_over_ && is_popout(label_) && bridge()) {
    event->ignore();
    if (!handing_over_) hand_over_then_close();
    return;
  }
  if (!closing_for_good_ && on_main_window_event(*this, WindowEvent::close_requested, QtTray::available())) {
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
  if (event->isAccepted()) Q_EMIT closed(QString::fromStdString(label_));
}

}  // namespace dariv
