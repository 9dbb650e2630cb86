// The shell's own synchronous commands.
#pragma once

#include <string>

#include "lib/app_context.h"

namespace dariv {

// Writes one line of the web application into the host log under `brelmo`: "warn" and "error"
// (exactly, case-sensitive) pick those levels, any other text info.
Status log_frontend_event(const std::string& level, const std::string& message);

// The web application has booted: marks the boot for the watchdog, removes its marker, closes the
// splash screen and shows the main window, focusing it only when the splash was still open (a
// start with --hidden, or any later call, shows without taking the focus).
Status close_splashscreen(AppContext& ctx);

}  // namespace dariv
