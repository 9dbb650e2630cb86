#include "lib/window_events.h"

#include "gpu_recovery/gpu_recovery.h"
#include "lib/stranded_webview.h"

namespace dariv {
namespace {

// Shown and focused is not enough: a window minimised before it went to the tray would come back
// still minimised, and the tray's show would seem to do nothing.
void bring_back(HostWindow& main) {
  rescue_stranded_webview(main);
  (void)main.show();
  (void)main.set_focus();
  (void)main.unminimize();
}

}  // namespace

bool on_main_window_event(HostWindow& window, WindowEvent event, bool tray_available) {
  if (event != WindowEvent::close_requested || window.label() != "main") return false;
  (void)(tray_available ? window.hide() : window.minimize());
  return true;
}

void on_tray_icon_event(AppContext& app, TrayIconEvent event) {
  if (event != TrayIconEvent::double_click) return;
  if (HostWindow* main = app.window("main")) bring_back(*main);
}

void on_tray_menu_event(AppContext& app, std::string_view id) {
  if (id == "check_mail") {
    if (app.window("main")) app.emit("tray-check-mail", OrderedJson(nullptr));
  } else if (id == "show") {
    if (HostWindow* main = app.window("main")) bring_back(*main);
  } else if (id == "quit") {
    // A draft typed in the last seconds is still waiting for its autosave.
    exit_after_flush(app, 0);
  }
}

void on_second_instance(AppContext& app, const std::vector<std::string>& args, const std::string& cwd) {
  (void)cwd;
  if (HostWindow* main = app.window("main")) bring_back(*main);
  OrderedJson list = OrderedJson::array();
  for (const auto& a : args) list.push_back(a);
  app.emit("single-instance-args", list);
}

}  // namespace dariv
