/*
 * Carries out small commands that act on the program's windows, tray icon, stored secrets and log.
 * Each works through the AppContext or the shared logger and reports a failure as error text
 * instead of throwing. The two secret commands are a pair: both ask for the master key of the same
 * data folder, so what one seals the other can open.
 */
#include "lib/shell_commands.h"

#include <system_error>

#include <boost/url/parse.hpp>

#include "lib/base64.h"
#include "lib/boot_state.h"
#include "lib/logging.h"
#include "lib/stranded_webview.h"
#include "platform/secrets/master_key.h"

namespace dariv {

namespace {

bool is_popout(const std::string& label) {
  // Something must follow the prefix: "compose-1" is a pop-out, "compose-" alone is not.
  for (std::string_view prefix : {"compose-", "thread-"})
    if (label.size() > prefix.size() && label.rfind(prefix, 0) == 0) return true;
  return false;
}

}  // namespace

Status force_reload(AppContext& ctx, const std::string& caller_label) {
  HostWindow* caller = ctx.window(caller_label);
  // A pop-out's address says what it shows; sent to the start page it would become a second main
  // window, with its own sync and its own sending of scheduled mail.
  std::string target = home_url();
  if (caller && is_popout(caller_label)) {
    // A prefix test: a pop-out that has left the program's own pages goes to the start page
    // instead of reloading where it is.
    if (auto current = caller->current_url(); current && current->rfind(home_url(), 0) == 0) target = *current;
  }
  logging::get("brelmo")->warn("force_reload: ESM loader broken — navigating to {}", target);
  auto url = boost::urls::parse_absolute_uri(target);
  if (!url) return make_error("Invalid home URL: " + url.error().message());
  if (!caller) return make_error("Navigate failed: no window " + caller_label);
  if (auto navigated = caller->navigate(std::string(url->buffer())); !navigated)
    return make_error("Navigate failed: " + navigated.error());
  return ok_status();
}

Status open_devtools(AppContext& ctx) {
  // A missing main window is not an error; the command still succeeds.
  if (HostWindow* main = ctx.window("main")) (void)main->open_devtools();
  return ok_status();
}

Status set_tray_tooltip(AppContext& ctx, const std::string& tooltip) {
  TrayIcon* tray = ctx.tray("main-tray");
  if (!tray) return make_error("Tray icon not found");
  return tray->set_tooltip(tooltip);
}

Result<std::string> dpapi_protect(AppContext& ctx, const std::string& plaintext_b64) {
  auto plain = decode_base64(plaintext_b64);
  if (!plain) return make_error("decode plaintext: " + plain.error());
  auto key = secrets::master_key(ctx.app_data_dir());
  // The prefix is only message text; the sealing is done by secrets::seal with the master key.
  if (!key) return make_error("CryptProtectData: " + key.error());
  return encode_base64(secrets::seal(*key, *plain));
}

Result<std::string> dpapi_unprotect(AppContext& ctx, const std::string& ciphertext_b64) {
  auto blob = decode_base64(ciphertext_b64);
  if (!blob) return make_error("decode ciphertext: " + blob.error());
  auto key = secrets::master_key(ctx.app_data_dir());
  if (!key) return make_error("CryptUnprotectData: " + key.error());
  auto plain = secrets::open(*key, *blob);
  if (!plain) return make_error("CryptUnprotectData: " + plain.error());
  return encode_base64(*plain);
}

Status log_frontend_event(const std::string& level, const std::string& message) {
  // Any level other than "warn" or "error" is logged as info.
  auto lvl = spdlog::level::info;
  if (level == "warn") lvl = spdlog::level::warn;
  else if (level == "error") lvl = spdlog::level::err;
  // The message is an argument, not the format string, so braces in it are not read as
  // placeholders.
  logging::get("brelmo")->log(lvl, "[frontend] {}", logging::escape_control(message));
  return ok_status();
}

Status close_splashscreen(AppContext& ctx) {
  frontend_booted.exchange(true, std::memory_order_seq_cst);
  if (auto marker = watchdog_marker_path(ctx)) {
    // The error is ignored, so a marker that is already gone does not stop the main window from
    // being shown.
    std::error_code ignored;
    std::filesystem::remove(*marker, ignored);
  }
  // Focus is taken only when this call found the splash window. A later call, with the splash
  // gone, shows the main window again without asking for focus.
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
