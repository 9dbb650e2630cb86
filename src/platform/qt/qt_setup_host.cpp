/*
 * Carries out the start-up steps on the desktop host, mostly by forwarding to the context or to a
 * free function, and turns failures into a Status the setup step can judge. The tray takes two
 * calls in a fixed order: build_tray_menu stores the items, and build_tray_icon hands them to the
 * context. The watchdog and the GPU recovery both receive a callback that releases the single
 * instance.
 */
#include "platform/qt/qt_setup_host.h"

#include <QApplication>
#include <QIcon>

#include <system_error>
#include <thread>

#include "lib/launch_args.h"
#include "lib/logging.h"
#include "lib/stranded_webview.h"
#include "platform/qt/gpu_recovery_host.h"
#include "platform/qt/qt_app_context.h"
#include "platform/qt/single_instance.h"
#include "platform/qt/spell_menu_hook.h"
#include "platform/qt/tray.h"
#include "platform/qt/web_window.h"
#include "platform/startup/earlier_data.h"
#include "platform/startup/mail_handler.h"
#include "platform/startup/version_refresher.h"

namespace dariv {

Status QtSetupHost::configure_logging() { return logging::configure_logging(ctx_.app_data_dir() / "logs"); }

// The dariv:: prefix selects the free function; the bare name would be this method calling itself.
Status QtSetupHost::register_mailto_handler() { return dariv::register_mailto_handler(); }

Status QtSetupHost::start_version_refresher(const std::string& version) {
  // Nobody waits for the refresher: it sleeps between its passes and ends on its own.
  try {
    // The version is captured by value because the detached thread outlives this call and its
    // argument.
    std::thread([version] { run_display_version_refresh(version); }).detach();
  } catch (const std::system_error& e) {
    return make_error(std::string("cannot start the version refresher: ") + e.what());
  }
  return ok_status();
}

Result<std::filesystem::path> QtSetupHost::app_data_dir() {
  auto dir = ctx_.app_data_dir();
  if (dir.empty()) return make_error("no application data folder");
  return dir;
}

Status QtSetupHost::migrate_earlier_product_data(const std::filesystem::path& app_data_dir) {
  return dariv::migrate_earlier_product_data(app_data_dir);
}

Status QtSetupHost::open_database(const std::string& path) {
  // The context opens dariv.db in its own data folder, the one the path names.
  if (std::filesystem::path(path).parent_path() != ctx_.app_data_dir())
    return make_error("the database must lie in the application data folder");
  return ctx_.open_database();
}

Status QtSetupHost::build_tray_menu(const std::vector<TrayMenuItem>& items) {
  if (items.empty()) return make_error("the tray menu has no items");
  menu_ = items;
  return ok_status();
}

Status QtSetupHost::build_tray_icon(const std::string& id, const std::string& tooltip) {
  // Checked before the tray is made, so a refusal leaves the context without one.
  if (QApplication::windowIcon().isNull()) return make_error("the application has no window icon for the tray");
  if (auto built = ctx_.build_tray(id, menu_, tooltip); !built) return built;
  // A desktop without a tray host is no reason to stop: the icon waits unseen and the main
  // window's close button minimises it instead of hiding it.
  if (!QtTray::available())
    logging::get("brelmo")->warn("tray: no system tray on this desktop; closing the main window minimises it");
  return ok_status();
}

HostWindow* QtSetupHost::window(std::string_view label) { return ctx_.window(label); }

bool QtSetupHost::has_hidden_flag() { return dariv::has_hidden_flag(); }

void QtSetupHost::rescue_stranded_webview(HostWindow& main) { dariv::rescue_stranded_webview(main); }

Status QtSetupHost::start_watchdog() {
  // A thread that cannot be started throws std::system_error, which becomes an error Status here.
  try {
    start_watchdog_(std::make_shared<QtWatchdogHost>(ctx_, [] { release_single_instance(); }));
  } catch (const std::system_error& e) {
    return make_error(std::string("cannot start the start-up watchdog: ") + e.what());
  }
  return ok_status();
}

void QtSetupHost::arm_gpu_recovery(HostWindow& main) {
  arm_qt_gpu_recovery(ctx_, main, [] { release_single_instance(); });
}

// A failure is logged and start-up goes on. The cast yields null for a HostWindow that is not a
// WebWindow, and that case is reported like a failed arming.
void QtSetupHost::arm_spell_menu(HostWindow& main) {
  auto log = logging::get("brelmo::spell_menu");
  auto* window = dynamic_cast<WebWindow*>(&main);
  Status armed = window ? arm_spell_menu_on(*window, ctx_) : Status(make_error("the window has no web view"));
  if (!armed) return log->warn("spell-menu: with_webview failed, not armed: {}", armed.error());
  log->info("spell-menu: armed (ContextMenuRequested hook installed)");
}

}  // namespace dariv
