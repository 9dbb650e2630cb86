// What command bodies may use of the host: paths, the task runtime, windows by label, events and
// process exit. The Qt shell, the headless host and the tests each implement it, so no command
// depends on Qt.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/json.h"

namespace dariv {

class TaskRuntime;
class PluginRegistry;
namespace db {
class DbService;
}

// A top-level window with a web view. Operations may fail (the window is gone, the platform refused).
class HostWindow {
 public:
  virtual ~HostWindow() = default;
  virtual std::string label() const = 0;
  virtual bool is_visible() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  virtual Status close() = 0;

  // What the shell's handlers need besides; a window that cannot do one says so in its error.
  // The address its web view shows, as the host reports it.
  virtual Result<std::string> current_url() const { return make_error("this window has no web view"); }
  virtual Status navigate(const std::string& url) { (void)url; return make_error("this window has no web view"); }
  virtual Status minimize() { return make_error("this window cannot be minimised"); }
  virtual Status unminimize() { return make_error("this window cannot be restored"); }
  // The native frame and title bar.
  virtual Status set_decorations(bool on) { (void)on; return make_error("this window has no native frame"); }
  // The web inspector of this window's web view.
  virtual Status open_devtools() { return make_error("this window has no web inspector"); }
};

// An icon in the notification area.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual Status set_tooltip(const std::string& tooltip) = 0;
};

class AppContext {
 public:
  virtual ~AppContext() = default;

  // The application data folder: dariv.db, marker files and the web profile live in it.
  virtual std::filesystem::path app_data_dir() const = 0;
  virtual TaskRuntime& runtime() = 0;
  virtual PluginRegistry& plugins() = 0;
  // nullptr when the host has no window of that label.
  virtual HostWindow* window(std::string_view label) = 0;
  // Delivers a host event to every window; safe from any thread.
  virtual void emit(std::string_view event, const OrderedJson& payload) = 0;
  // Delivers a host event to the window labelled `target` only (none when there is no such
  // window); safe from any thread. A host without windows of its own delivers it like emit().
  virtual void emit_to(std::string_view target, std::string_view event, const OrderedJson& payload) {
    (void)target;
    emit(event, payload);
  }
  // Ends the process from the event loop with `code`.
  virtual void exit(int code) = 0;
  // nullptr when the host has no tray icon of that id.
  virtual TrayIcon* tray(std::string_view id) { (void)id; return nullptr; }
  // The database opened at start; nullptr in a host that opens none.
  virtual db::DbService* database() { return nullptr; }
};

}  // namespace dariv
