// The handlers that keep the program alive in the notification area: the main window's close
// button, the tray icon and its menu, and a second launch of the program.
//
// All run on the event-loop thread. None reports a failure: a missing main window means no window
// action, and failed window operations and emissions are ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/app_context.h"

namespace dariv {

enum class WindowEvent { close_requested, other };

// True when the host must refuse the close: the main window is only put away, so the web
// application keeps running. With a tray it is hidden; without one (no tray host on this desktop)
// it is minimised instead, so it can still be found in the task bar. Other windows close for good.
bool on_main_window_event(HostWindow& window, WindowEvent event, bool tray_available);

enum class TrayIconEvent { double_click, other };

// A double click (any button) rescues, shows and focuses the main window; it stays minimised when
// it was.
void on_tray_icon_event(AppContext& app, TrayIconEvent event);

// `show`, `check_mail` (emits tray-check-mail, the window stays as it is) and `quit` (exit 0);
// any other id does nothing.
void on_tray_menu_event(AppContext& app, std::string_view id);

// Another process of the program handed over its arguments: rescue, show, focus and restore the
// main window, then emit single-instance-args with the arguments, the program path first. The
// working directory is not passed on.
void on_second_instance(AppContext& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace dariv
