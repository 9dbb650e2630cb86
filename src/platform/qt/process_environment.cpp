#include "platform/qt/process_environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace dariv {
namespace {

// A folder we own, that nobody else may enter.
bool is_private_dir(const char* path) {
  struct stat st {};
  return path && *path == '/' && ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

std::string make_runtime_dir() {
  // One per user and boot-independent: an earlier run's folder is reused when it is still ours.
  const std::string fixed = "/tmp/dariv-runtime-" + std::to_string(::geteuid());
  if (::mkdir(fixed.c_str(), 0700) == 0 || is_private_dir(fixed.c_str())) return fixed;
  // Taken by someone else or unusable: a fresh folder with a random name.
  std::string pattern = "/tmp/dariv-runtime-" + std::to_string(::geteuid()) + "-XXXXXX";
  if (::mkdtemp(pattern.data())) return pattern;
  return {};
}

// Whether Chromium's own switches, as Qt WebEngine reads them, include `--disable-gpu` itself
// (not one of the longer switches that merely start with it).
bool chromium_without_gpu() {
  const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (!flags) return false;
  std::istringstream words{std::string(flags)};
  std::string word;
  while (words >> word)
    if (word == "--disable-gpu") return true;
  return false;
}

}  // namespace

EnvironmentChanges prepare_process_environment() {
  EnvironmentChanges changes;
  if (::geteuid() == 0) {
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    changes.sandbox_disabled = true;
  }
  if (!is_private_dir(std::getenv("XDG_RUNTIME_DIR"))) {
    changes.runtime_dir = make_runtime_dir();
    if (!changes.runtime_dir.empty()) ::setenv("XDG_RUNTIME_DIR", changes.runtime_dir.c_str(), 1);
  }
  const char* backend = std::getenv("QT_QUICK_BACKEND");
  if ((!backend || !*backend) && chromium_without_gpu()) {
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    changes.software_scene_graph = true;
  }
  return changes;
}

}  // namespace dariv
