/*
 * Runs the start-up steps in a fixed order against the host interface, passing results forward:
 * the data folder feeds both the takeover of older data and the database path. Failures that are
 * returned end the run, while two are only logged as warnings. The logger is fetched after logging
 * has been configured, so a failure there is returned and not logged.
 */
#include "platform/setup.h"

#include "lib/json.h"
#include "lib/logging.h"

namespace dariv {
namespace {

// An invalid byte such as 0xFF makes dump() throw type_error, which becomes false here; other
// exceptions pass through to the caller.
bool is_unicode(const std::filesystem::path& p) {
  // The strict serialiser refuses invalid UTF-8; this is the same check the transports make.
  try {
    (void)Json(p.native()).dump();
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

}  // namespace

Status setup_app(SetupHost& host) {
  if (auto logging = host.configure_logging(); !logging) return logging;
  auto log = logging::get("brelmo");

  if (auto registered = host.register_mailto_handler(); !registered)
    log->warn("mailto registration failed (non-fatal): {}", registered.error());

  if (auto started = host.start_version_refresher(host.package_version()); !started) return started;

  auto data_dir = host.app_data_dir();
  if (!data_dir) return make_error("Failed to get app data dir: " + data_dir.error());

  // Must run before the database is opened, because the takeover puts the older file under the
  // name dariv.db itself.
  if (auto migrated = host.migrate_earlier_product_data(*data_dir); !migrated)
    log->warn("DB migration failed (continuing anyway): {}", migrated.error());

  const std::filesystem::path db_path = *data_dir / "dariv.db";
  if (!is_unicode(db_path)) return make_error("Invalid DB path");
  if (auto opened = host.open_database(db_path.native()); !opened) return opened;

  if (auto menu = host.build_tray_menu({{"show", "Show Dariv"}, {"check_mail", "Check for Mail"}, {"quit", "Quit"}});
      !menu)
    return menu;
  if (auto tray = host.build_tray_icon("main-tray", "Dariv"); !tray) return tray;

  if (HostWindow* main = host.window("main")) (void)main->set_decorations(false);

  if (host.has_hidden_flag()) {
    if (HostWindow* main = host.window("main")) (void)main->hide();
    if (HostWindow* splash = host.window("splashscreen")) (void)splash->close();
  }

  if (HostWindow* main = host.window("main")) host.rescue_stranded_webview(*main);

  if (auto started = host.start_watchdog(); !started) return started;

  if (HostWindow* main = host.window("main")) {
    host.arm_gpu_recovery(*main);
    host.arm_spell_menu(*main);
  }
  return ok_status();
}

}  // namespace dariv
