/*
 * Finds the per-user data folder and creates private folders.
 */
#include "lib/paths.h"

#include <cstdlib>
#include <system_error>

namespace dariv {

std::filesystem::path default_app_data_dir(std::string_view identifier) {
  // A relative value is ignored; without HOME the base becomes /tmp.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && xdg[0] == '/')
    return std::filesystem::path(xdg) / identifier;
  const char* home = std::getenv("HOME");
  std::filesystem::path base = home && *home ? home : "/tmp";
  return base / ".local" / "share" / identifier;
}

bool ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  // False without an error means that the folder already exists, perhaps created since the test
  // above, so it is no failure.
  if (!std::filesystem::create_directories(dir, ec) && ec) return false;
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  return true;
}

}  // namespace dariv
