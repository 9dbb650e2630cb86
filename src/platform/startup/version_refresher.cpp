/*
 * Compares one registry value with the running version and writes it only when they differ, in two
 * passes with a pause between them. A failed open or write ends its pass with a warning, and the
 * second pass runs whatever the first one met.
 */
#include "platform/startup/version_refresher.h"

#include "lib/logging.h"

namespace dariv {

namespace {
auto log() { return logging::get("brelmo"); }
}  // namespace

void refresh_uninstall_display_version(Registry& registry, const std::string& version, std::string_view phase) {
  auto key = registry.open_key(kUninstallKeyPath);
  if (!key) {
    log()->warn("uninstall-registry ({}): kunde inte oppna {}: {}", phase, kUninstallKeyPath, key.error());
    return;
  }
  // A missing value and one that is not a string both read as empty, so they are overwritten
  // unless the version is empty too.
  std::string current = (*key)->get_string("DisplayVersion").value_or("");
  if (current == version) {
    log()->info("uninstall-registry ({}): redan {}", phase, version);
    return;
  }
  if (auto written = (*key)->set_string("DisplayVersion", version); !written) {
    log()->warn("uninstall-registry ({}): kunde inte skriva DisplayVersion: {}", phase, written.error());
    return;
  }
  log()->info("uninstall-registry ({}): DisplayVersion {} -> {}", phase, current.empty() ? "(tom)" : current, version);
}

void run_display_version_refresh(const std::string& version, Registry& registry,
                                 const std::function<void(std::chrono::seconds)>& sleep) {
  refresh_uninstall_display_version(registry, version, "start");
  // The first pass has closed its key by now; the second opens it anew and reads what is there
  // then.
  sleep(std::chrono::seconds(20));
  refresh_uninstall_display_version(registry, version, "efterkontroll");
}

void run_display_version_refresh(const std::string& version) {
  log()->info("uninstall-registry: no uninstall entry on this desktop; version {} left to the package manager",
              version);
}

}  // namespace dariv
