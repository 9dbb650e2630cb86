#include "platform/services/known_folders.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace dariv {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || v[0] != '/') return std::nullopt;
  return std::filesystem::path(v);
}

std::optional<std::filesystem::path> home() { return env_path("HOME"); }

// One entry of user-dirs.dirs: `XDG_DOWNLOAD_DIR="$HOME/Downloads"`. Only "$HOME/…" and absolute
// paths are valid there; anything else is ignored as xdg-user-dirs itself does.
std::optional<std::filesystem::path> user_dir(std::string_view key, const std::filesystem::path& home_dir) {
  std::filesystem::path config = env_path("XDG_CONFIG_HOME").value_or(home_dir / ".config");
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  const std::string prefix = "XDG_" + std::string(key) + "_DIR=";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::string value = line.substr(prefix.size());
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) {
      std::string rest = value.substr(5);
      if (!rest.empty() && rest.front() != '/') return std::nullopt;
      return (home_dir.string() + rest);
    }
    if (!value.empty() && value.front() == '/') return std::filesystem::path(value);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path app_log_dir(const std::filesystem::path& app_data_dir) { return app_data_dir / "logs"; }

std::optional<std::filesystem::path> known_folder(std::string_view name, const std::filesystem::path& app_data_dir) {
  if (name == "appData") return app_data_dir;
  if (name == "appLog") return app_log_dir(app_data_dir);
  if (name == "temp") return std::filesystem::temp_directory_path();
  auto h = home();
  if (!h) return std::nullopt;
  if (name == "home") return *h;
  struct UserDir {
    std::string_view name, key, fallback;
  };
  static constexpr UserDir kUserDirs[] = {
      {"download", "DOWNLOAD", "Downloads"}, {"desktop", "DESKTOP", "Desktop"},
      {"document", "DOCUMENTS", "Documents"}, {"picture", "PICTURES", "Pictures"},
      {"video", "VIDEOS", "Videos"},          {"audio", "MUSIC", "Music"}};
  for (const auto& d : kUserDirs)
    if (d.name == name) return user_dir(d.key, *h).value_or(*h / d.fallback);
  return std::nullopt;
}

}  // namespace dariv
