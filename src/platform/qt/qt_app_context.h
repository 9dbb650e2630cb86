// The AppContext of the desktop host: the application data folder, the task runtime, the plugin
// services, the windows by label, host events and the end of the process.
//
// It owns the web profile, the asset scheme handler and every window, and must be created and
// destroyed on the Qt thread, after the QApplication and before it goes. Destruction stops the
// task runtime first (an unfinished call is answered by its Responder, and the answer dropped),
// then deletes the windows and their pages, then the profile, which Qt requires in that order.
//
// window() answers on the Qt thread only (the synchronous commands run there) and returns nullptr
// elsewhere: a window may be destroyed at any moment on the Qt thread. A closed window leaves the
// label map at once. emit() is safe from any thread; the event reaches every window whose page is
// of our origin, from the event loop.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "lib/app_context.h"
#include "lib/manifest.h"
#include "lib/task_runtime.h"
#include "platform/services/plugins.h"
#include "platform/setup.h"

class QWebEngineProfile;

namespace dariv {

class AssetSchemeHandler;
class QtTray;
class WebWindow;

class QtAppContext final : public AppContext {
 public:
  // `web_root` is where the asset scheme reads the web application: the embedded build by default,
  // a folder in tests. `app_data_dir` must exist.
  QtAppContext(AppManifest manifest, std::filesystem::path app_data_dir, PluginRegistry plugins,
               QString web_root = QStringLiteral(":/web"));
  ~QtAppContext() override;
  QtAppContext(const QtAppContext&) = delete;
  QtAppContext& operator=(const QtAppContext&) = delete;

  std::filesystem::path app_data_dir() const override { return data_dir_; }
  TaskRuntime& runtime() override { return *runtime_; }
  PluginRegistry& plugins() override { return plugins_; }
  db::DbService* database() override { return db_.get(); }
  TrayIcon* tray(std::string_view id) override;
  HostWindow* window(std::string_view label) override;
  void emit(std::string_view event, const OrderedJson& payload) override;
  void emit_to(std::string_view target, std::string_view event, const OrderedJson& payload) override;
  void exit(int code) override;

  // The start-up open of dariv.db in the data folder (the setup step's); the open's error text when
  // it fails. Until it has run the db_* commands answer that the database is not open.
  Status open_database();
  // Makes the tray icon `id` with its menu; it lives as long as the context.
  Status build_tray(const std::string& id, const std::vector<TrayMenuItem>& items, const std::string& tooltip);
  QtTray* qt_tray() const { return tray_.get(); }

  // Opens every window of the manifest on its page and shows the visible ones.
  void open_windows();
  // Opens one window on its page (shown when the configuration says so), replacing none: a label
  // already in use is refused with nullptr.
  WebWindow* open_window(const WindowConfig& config);
  WebWindow* web_window(std::string_view label) const;
  // The labels of the open windows, in label order.
  std::vector<std::string> window_labels() const;

  // Called once the last window has closed.
  void on_last_window_closed(std::function<void()> handler) { last_window_closed_ = std::move(handler); }

  const AppManifest& manifest() const { return manifest_; }
  QWebEngineProfile* profile() const { return profile_.get(); }

 private:
  // To every window, or to the one labelled `target` when it is set.
  void deliver_event(const QString& event, const QString& payload_json, const std::optional<std::string>& target);
  void forget_window(const QString& label, const WebWindow* window);

  AppManifest manifest_;
  std::filesystem::path data_dir_;
  // Lives on the Qt thread; events and exits requested from other threads are posted to it.
  std::unique_ptr<QObject> poster_;
  PluginRegistry plugins_;
  std::unique_ptr<AssetSchemeHandler> assets_;
  std::unique_ptr<QWebEngineProfile> profile_;
  std::map<std::string, QPointer<WebWindow>, std::less<>> windows_;
  std::function<void()> last_window_closed_;
  std::string tray_id_;
  std::unique_ptr<QtTray> tray_;
  std::unique_ptr<TaskRuntime> runtime_;
  // Opened by the setup step, before the event loop delivers any call; goes after the runtime,
  // whose read calls use it.
  std::unique_ptr<db::DbService> db_;
};

}  // namespace dariv
