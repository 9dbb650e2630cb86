// The setup step's operations on the desktop host.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/manifest.h"
#include "platform/qt/watchdog_host.h"
#include "platform/setup.h"

namespace dariv {

class QtAppContext;

class QtSetupHost final : public SetupHost {
 public:
  // Starts the watchdog's thread. Tests whose context ends before the watchdog's first look would
  // leave the thread with a dangling context, so they pass a starter that only records the call.
  using WatchdogStarter = std::function<void(std::shared_ptr<QtWatchdogHost>)>;

  QtSetupHost(QtAppContext& ctx, const AppManifest& manifest, WatchdogStarter start_watchdog = start_startup_watchdog)
      : ctx_(ctx), manifest_(manifest), start_watchdog_(std::move(start_watchdog)) {}

  Status configure_logging() override;
  Status register_mailto_handler() override;
  std::string package_version() const override { return manifest_.version; }
  Status start_version_refresher(const std::string& version) override;
  Result<std::filesystem::path> app_data_dir() override;
  Status migrate_earlier_product_data(const std::filesystem::path& app_data_dir) override;
  Status open_database(const std::string& path) override;
  Status build_tray_menu(const std::vector<TrayMenuItem>& items) override;
  Status build_tray_icon(const std::string& id, const std::string& tooltip) override;
  HostWindow* window(std::string_view label) override;
  bool has_hidden_flag() override;
  void rescue_stranded_webview(HostWindow& main) override;
  Status start_watchdog() override;
  void arm_gpu_recovery(HostWindow& main) override;
  void arm_spell_menu(HostWindow& main) override;

 private:
  QtAppContext& ctx_;
  const AppManifest& manifest_;
  std::vector<TrayMenuItem> menu_;
  WatchdogStarter start_watchdog_;
};

}  // namespace dariv
