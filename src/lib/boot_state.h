// The process-wide boot state shared by close_splashscreen and the start-up watchdog.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>

namespace dariv {

class AppContext;

// Set once by close_splashscreen when the web application has booted; never goes back to false.
// Read without a lock by the watchdog's thread.
extern std::atomic<bool> frontend_booted;

// `.watchdog_restart` in the application data folder: the UNIX seconds of the watchdog's last
// restart, which stops a restart loop.
std::optional<std::filesystem::path> watchdog_marker_path(const AppContext& ctx);

}  // namespace dariv
