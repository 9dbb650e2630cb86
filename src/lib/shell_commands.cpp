#include "lib/shell_commands.h"

#include <system_error>

#include "lib/boot_state.h"
#include "lib/logging.h"

namespace dariv {

Status log_frontend_event(const std::string& level, const std::string& message) {
  auto lvl = spdlog::level::info;
  if (level == "warn") lvl = spdlog::level::warn;
  else if (level == "error") lvl = spdlog::level::err;
  logging::get("brelmo")->log(lvl, "[frontend] {}", logging::escape_control(message));
  return ok_status();
}

Status close_splashscreen(AppContext& ctx) {
  frontend_booted.exchange(true, std::memory_order_seq_cst);
  if (auto marker = watchdog_marker_path(ctx)) {
    std::error_code ignored;
    std::filesystem::remove(*marker, ignored);
  }
  bool splash_was_open = false;
  if (HostWindow* splash = ctx.window("splashscreen")) {
    splash_was_open = true;
    (void)splash->close();
  }
  if (HostWindow* main = ctx.window("main")) {
    (void)main->show();
    if (splash_was_open) (void)main->set_focus();
  }
  return ok_status();
}

}  // namespace dariv
