// The one-time setup step of the desktop host, run after the windows of the manifest exist and
// before the event loop delivers anything.
//
// It is written against SetupHost, one operation per step, so the order and the failure rules live
// here and nowhere else: the Qt host carries out the operations, a test records them. The steps:
//
//    1 logging (fatal)              8 tray icon `main-tray` (fatal)
//    2 mail-handler registration    9 main window without native decorations
//    3 version refresher thread    10 with --hidden: hide main, close the splash screen
//    4 application data folder     11 bring a stray main web view home
//      (fatal)                     12 start-up watchdog thread
//    5 earlier product's data      13 GPU recovery, then the spell-check menu, on main
//    6 database dariv.db (fatal)
//    7 tray menu: show, check_mail, quit (fatal)
//
// A fatal step ends setup with its error text at once; what earlier steps made stays in place. The
// optional steps log their failure and setup goes on. Window steps are skipped for a window that
// does not exist, and their failures are ignored.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_context.h"

namespace dariv {

struct TrayMenuItem {
  std::string id;
  std::string text;
};

class SetupHost {
 public:
  virtual ~SetupHost() = default;
  virtual Status configure_logging() = 0;
  virtual Status register_mailto_handler() = 0;
  virtual std::string package_version() const = 0;
  // A failure means the thread could not be started.
  virtual Status start_version_refresher(const std::string& version) = 0;
  virtual Result<std::filesystem::path> app_data_dir() = 0;
  virtual Status migrate_earlier_product_data(const std::filesystem::path& app_data_dir) = 0;
  virtual Status open_database(const std::string& path) = 0;
  // The menu of the tray icon, items enabled, in this order.
  virtual Status build_tray_menu(const std::vector<TrayMenuItem>& items) = 0;
  // The icon with the application's icon, `tooltip`, the menu of build_tray_menu (not opened by a
  // left click), and the tray handlers of window_events.h.
  virtual Status build_tray_icon(const std::string& id, const std::string& tooltip) = 0;
  virtual HostWindow* window(std::string_view label) = 0;
  virtual bool has_hidden_flag() = 0;
  virtual void rescue_stranded_webview(HostWindow& main) = 0;
  // A failure means the thread could not be started.
  virtual Status start_watchdog() = 0;
  virtual void arm_gpu_recovery(HostWindow& main) = 0;
  virtual void arm_spell_menu(HostWindow& main) = 0;
};

Status setup_app(SetupHost& host);

}  // namespace dariv
