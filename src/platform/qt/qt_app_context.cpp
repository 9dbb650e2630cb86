/*
 * Keeps the desktop host's windows, tray, database and web profile, and brings work requested
 * elsewhere onto the Qt thread. Events and exits become queued calls on poster_, and from there
 * they reach the windows' bridges or end the event loop. A window enters windows_ in open_window
 * and leaves it in forget_window when it reports itself closed; lookups and event delivery go
 * through that map. The database and the tray are null until open_database and build_tray have
 * run.
 */
#include "platform/qt/qt_app_context.h"

#include <QCoreApplication>
#include <QThread>
#include <QWebEngineProfile>

#include "db/db_service.h"
#include "platform/qt/app_scheme.h"
#include "platform/qt/asset_scheme_handler.h"
#include "platform/qt/bridge.h"
#include "platform/qt/tray.h"
#include "platform/qt/web_profile.h"
#include "platform/qt/web_window.h"

namespace dariv {

// Members are built in the header's declaration order, and later ones use earlier ones: assets_
// reads manifest_ (the parameter has been moved from by then), and profile_ needs data_dir_ and
// assets_.
QtAppContext::QtAppContext(AppManifest manifest, std::filesystem::path app_data_dir, PluginRegistry plugins,
                           QString web_root)
    : manifest_(std::move(manifest)),
      data_dir_(std::move(app_data_dir)),
      poster_(std::make_unique<QObject>()),
      plugins_(std::move(plugins)),
      assets_(std::make_unique<AssetSchemeHandler>(std::move(web_root), manifest_.csp, manifest_.cloud_origin)),
      profile_(create_web_profile(data_dir_, assets_.get())),
      runtime_(std::make_unique<TaskRuntime>()) {}

// The explicit resets replace the implicit order, in which db_, declared last, would go before the
// runtime whose calls use it.
QtAppContext::~QtAppContext() {
  runtime_.reset();
  db_.reset();
  tray_.reset();
  for (auto& [label, window] : windows_) delete window.data();
  windows_.clear();
  // Pages replaced or windows closed shortly before the end are still waiting for deletion; they
  // must go before their profile.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  profile_.reset();
}

// The service is kept even when opening failed, so a second call does not open again but reports
// the state of the same service.
Status QtAppContext::open_database() {
  if (!db_) db_ = db::DbService::open(data_dir_);
  if (!db_->state()) return make_error(db_->open_error());
  return ok_status();
}

Status QtAppContext::build_tray(const std::string& id, const std::vector<TrayMenuItem>& items,
                                const std::string& tooltip) {
  if (tray_) return make_error("the tray icon " + tray_id_ + " exists already");
  tray_ = std::make_unique<QtTray>(*this, items, tooltip);
  tray_id_ = id;
  return ok_status();
}

TrayIcon* QtAppContext::tray(std::string_view id) {
  if (!tray_ || id != tray_id_) return nullptr;
  return tray_.get();
}

HostWindow* QtAppContext::window(std::string_view label) {
  // poster_ was made on the Qt thread and stays there, so its thread is the one to compare with.
  if (QThread::currentThread() != poster_->thread()) return nullptr;
  return web_window(label);
}

WebWindow* QtAppContext::web_window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.data();
}

// Name and payload are turned into strings of their own first, because the caller's view and
// reference may be gone when the queued call runs.
void QtAppContext::emit(std::string_view event, const OrderedJson& payload) {
  QString name = QString::fromUtf8(event.data(), static_cast<qsizetype>(event.size()));
  QString json = QString::fromStdString(dump_json(payload));
  QMetaObject::invokeMethod(
      poster_.get(), [this, name = std::move(name), json = std::move(json)] { deliver_event(name, json, std::nullopt); },
      Qt::QueuedConnection);
}

void QtAppContext::emit_to(std::string_view target, std::string_view event, const OrderedJson& payload) {
  QString name = QString::fromUtf8(event.data(), static_cast<qsizetype>(event.size()));
  QString json = QString::fromStdString(dump_json(payload));
  QMetaObject::invokeMethod(
      poster_.get(),
      [this, name = std::move(name), json = std::move(json), target = std::string(target)] {
        deliver_event(name, json, target);
      },
      Qt::QueuedConnection);
}

void QtAppContext::deliver_event(const QString& event, const QString& payload_json,
                                 const std::optional<std::string>& target) {
  // Without a target each live window gets the event; with target "main" just that label does, and
  // an unknown label drops the event silently.
  for (auto& [label, window] : windows_)
    if (window && (!target || *target == label))
      if (Bridge* bridge = window->bridge()) bridge->deliver_event(event, payload_json);
}

std::vector<std::string> QtAppContext::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_)
    if (window) labels.push_back(label);
  return labels;
}

// Queued, so events this thread emitted earlier are delivered before the loop is told to end.
void QtAppContext::exit(int code) {
  QMetaObject::invokeMethod(poster_.get(), [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

void QtAppContext::open_windows() {
  for (const WindowConfig& config : manifest_.windows) open_window(config);
}

WebWindow* QtAppContext::open_window(const WindowConfig& config) {
  if (web_window(config.label)) return nullptr;
  auto* window = new WebWindow(config, *this, profile_.get());
  windows_.emplace(config.label, window);
  QObject::connect(window, &WebWindow::closed, poster_.get(),
                   [this, window](const QString& label) { forget_window(label, window); });
  window->navigate(app_url(QString::fromStdString(config.page)));
  if (config.visible) (void)window->show();
  return window;
}

void QtAppContext::forget_window(const QString& label, const WebWindow* window) {
  auto it = windows_.find(label.toStdString());
  // The pointer is compared as well as the label, so a late signal from an old window cannot
  // remove a newer one that took its label.
  if (it == windows_.end() || it->second != window) return;
  windows_.erase(it);
  if (windows_.empty() && last_window_closed_) last_window_closed_();
}

}  // namespace dariv
