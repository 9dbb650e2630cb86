#include "platform/services/known_folders.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace dariv {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || v[0] != '/') return std::nullopt;
  return fs::path(v);
}

fs::path resolved(const fs::path& p) {
  std::error_code ec;
  auto c = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

bool has_dot_dot(const fs::path& p) {
  return std::any_of(p.begin(), p.end(), [](const fs::path& part) { return part == ".."; });
}

// `p` is `root` or lies below it, compared part by part.
bool in_folder(const fs::path& p, const fs::path& root) {
  auto [pi, ri] = std::mismatch(p.begin(), p.end(), root.begin(), root.end());
  return ri == root.end() || (std::next(ri) == root.end() && ri->empty());
}

// One entry of user-dirs.dirs: `XDG_DOWNLOAD_DIR="$HOME/Downloads"`. Only "$HOME/…" and absolute
// paths are valid there; anything else is ignored as xdg-user-dirs itself does.
std::optional<fs::path> user_dir(std::string_view key, const fs::path& home_dir, const fs::path& file) {
  std::ifstream in(file);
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
      return fs::path(home_dir.string() + rest);
    }
    if (!value.empty() && value.front() == '/') return fs::path(value);
    return std::nullopt;
  }
  return std::nullopt;
}

// A download folder outside home counts when it is a folder of this user's that does not hold home.
bool own_folder_beside_home(const fs::path& dir, const fs::path& home) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return !in_folder(home, dir);
}

constexpr const char* kAttachmentsFolder = "dariv-attachments";
// The program's cache folder is named as its data folder is.
constexpr const char* kAppIdentifier = "com.zentaquor.app";

struct UserDir {
  std::string_view name, key, fallback;
  bool writable;        // the file service may write below it
  bool may_lie_beside;  // may lie outside home (own_folder_beside_home)
};
constexpr UserDir kUserDirs[] = {{"download", "DOWNLOAD", "Downloads", true, true},
                                 {"desktop", "DESKTOP", "Desktop", false, false},
                                 {"document", "DOCUMENTS", "Documents", true, false},
                                 {"picture", "PICTURES", "Pictures", false, false},
                                 {"video", "VIDEOS", "Videos", false, false},
                                 {"audio", "MUSIC", "Music", false, false}};

struct KnownFolders {
  std::optional<fs::path> attachments;
  std::optional<fs::path> temp;
  std::optional<fs::path> home;
  std::map<std::string, fs::path, std::less<>> user;  // by role name, as answered
  std::shared_ptr<const LoadedScope> scope;
};

std::shared_ptr<const KnownFolders> read_known_folders() {
  auto k = std::make_shared<KnownFolders>();
  auto scope = std::make_shared<LoadedScope>();
  std::error_code ec;
  if (fs::path temp = fs::temp_directory_path(ec); !ec) {
    k->temp = temp;
    scope->temp = resolved(temp);
  }
  k->home = env_path("HOME");
  std::optional<fs::path> app_cache;
  if (auto cache = env_path("XDG_CACHE_HOME")) {
    app_cache = *cache / kAppIdentifier;
  } else if (k->home) {
    app_cache = *k->home / ".cache" / kAppIdentifier;
  }
  if (app_cache) scope->app_cache = resolved(*app_cache);
  // A runtime folder that is not there (a session without one, a stale variable) is not created
  // here: that is the session manager's, with its own mode and lifetime.
  if (auto runtime = env_path("XDG_RUNTIME_DIR"); runtime && fs::is_directory(*runtime, ec)) {
    k->attachments = *runtime / kAttachmentsFolder;
  } else if (app_cache) {
    k->attachments = *app_cache / kAttachmentsFolder;
  }
  if (k->attachments) scope->attachments = resolved(*k->attachments);
  if (k->home) {
    const fs::path home = resolved(*k->home);
    scope->home = home;
    const fs::path file = env_path("XDG_CONFIG_HOME").value_or(*k->home / ".config") / "user-dirs.dirs";
    scope->scope_files = {file.lexically_normal(), resolved(file)};
    for (const auto& d : kUserDirs) {
      // A configured folder outside home (or written with "..") would widen the file scope to it.
      auto configured = user_dir(d.key, *k->home, file);
      if (configured && (has_dot_dot(*configured) ||
                         !(in_folder(resolved(*configured), home) ||
                           (d.may_lie_beside && own_folder_beside_home(resolved(*configured), home)))))
        configured.reset();
      fs::path dir = configured.value_or(*k->home / d.fallback);
      k->user.emplace(std::string(d.name), dir);
      // The usual name may itself be a link out of home: then it bounds nothing.
      fs::path r = resolved(dir);
      if (!in_folder(r, home) && !(configured && d.may_lie_beside)) continue;
      scope->user_folders.push_back(r);
      if (d.writable && !in_folder(home, r)) scope->writable_folders.push_back(r);
    }
  }
  k->scope = std::move(scope);
  return k;
}

std::mutex g_mutex;
std::shared_ptr<const KnownFolders> g_known;  // under g_mutex

std::shared_ptr<const KnownFolders> known_folders() {
  std::lock_guard lock(g_mutex);
  if (!g_known) g_known = read_known_folders();
  return g_known;
}

}  // namespace

void load_known_folders() {
  auto fresh = read_known_folders();
  std::lock_guard lock(g_mutex);
  g_known = std::move(fresh);
}

std::shared_ptr<const LoadedScope> loaded_scope() { return known_folders()->scope; }

std::optional<fs::path> attachments_folder() { return known_folders()->attachments; }

fs::path app_log_dir(const fs::path& app_data_dir) { return app_data_dir / "logs"; }

std::optional<fs::path> known_folder(std::string_view name, const fs::path& app_data_dir) {
  if (name == "appData") return app_data_dir;
  if (name == "appLog") return app_log_dir(app_data_dir);
  auto k = known_folders();
  if (name == "temp") return k->temp;
  if (name == "attachments") return k->attachments;
  if (!k->home) return std::nullopt;
  if (name == "home") return *k->home;
  if (auto it = k->user.find(name); it != k->user.end()) return it->second;
  return std::nullopt;
}

}  // namespace dariv
