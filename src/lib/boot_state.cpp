/*
 * Defines the shared boot flag and derives the marker path, which is none without a data folder.
 */
#include "lib/boot_state.h"

#include "lib/app_context.h"

namespace dariv {

std::atomic<bool> frontend_booted{false};

std::optional<std::filesystem::path> watchdog_marker_path(const AppContext& ctx) {
  auto dir = ctx.app_data_dir();
  if (dir.empty()) return std::nullopt;
  return dir / ".watchdog_restart";
}

}  // namespace dariv
