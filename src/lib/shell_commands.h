// The shell's own synchronous commands.
#pragma once

#include <string>

#include "lib/app_context.h"

namespace dariv {

// Sends the calling window's web view to home_url, discarding the page with its module state: the
// way out when the page's module loader has broken. Does not wait for the load.
Status force_reload(AppContext& ctx, const std::string& caller_label);

// Opens the main window's web inspector, whichever window asked; nothing without a main window.
Status open_devtools(AppContext& ctx);

// The tooltip of the tray icon `main-tray`, unchanged (an empty text clears it).
Status set_tray_tooltip(AppContext& ctx, const std::string& tooltip);

// Secret wrapping for the web application's settings key: strict base64 in, a sealed blob (see
// platform/secrets) in strict base64 out, under the user's master key. Bad base64 fails before the
// master key is looked up or made.
Result<std::string> dpapi_protect(AppContext& ctx, const std::string& plaintext_b64);
Result<std::string> dpapi_unprotect(AppContext& ctx, const std::string& ciphertext_b64);

// Writes one line of the web application into the host log under `brelmo`: "warn" and "error"
// (exactly, case-sensitive) pick those levels, any other text info.
Status log_frontend_event(const std::string& level, const std::string& message);

// The web application has booted: marks the boot for the watchdog, removes its marker, closes the
// splash screen and shows the main window, focusing it only when the splash was still open (a
// start with --hidden, or any later call, shows without taking the focus).
Status close_splashscreen(AppContext& ctx);

}  // namespace dariv
