// The application manifest: the configuration fixed when the program is built — identity, the
// windows opened at start, the content-security policy of every page, and the settings of the
// host's services. The host builds it once at start; a value that does not validate stops start-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace dariv {

struct WindowConfig {
  std::string label;
  std::string page;  // relative to the web application's root
  std::optional<std::string> title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool visible = true;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool file_drop = true;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string public_key;  // base64 of a minisign public-key file; a build setting
  std::string install_mode;
};

struct AppManifest {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string authors;
  std::string package_name;
  std::string dev_url;       // the development server the windows load from in development builds
  std::string frontend_dist; // where a release build takes the web application's files from
  std::vector<std::string> icons;
  std::vector<WindowConfig> windows;
  std::string csp;
  // The cloud service's origin the pages use and the policy admits, the same for both; empty: none.
  std::string cloud_origin;
  std::vector<std::string> deep_link_schemes;
  std::vector<std::string> sql_preload;
  UpdaterSettings updater;
  // Labels of the windows whose pages may use the host's services ("*" matches any run).
  std::vector<std::string> capability_windows;
};

// The program's manifest, validated.
Result<AppManifest> generate_app_manifest();

// Checks every value that must parse: the version (semantic version), the development URL, each
// window's page (a relative path inside the web root). The error names the field.
Status validate_manifest(const AppManifest& m);

bool is_semver(const std::string& text);

// The content-security policy, directive by directive, joined by "; ", admitting the cloud service
// at `cloud_origin` (see cloud_connect_sources); without an argument, the build's cloud origin.
std::string build_csp();
std::string build_csp(std::string_view cloud_origin);

// The cloud origin of this run: $DARIV_CLOUD_ORIGIN when set and not empty (a test run points the
// program at its own service), else `built`; without a trailing slash. An origin that no connect
// source would admit gives none, so the pages never call a service the policy blocks.
std::string cloud_origin_from_environment(std::string_view built);

// The connect sources that admit the cloud service at `origin` (a build setting shared with the
// web application): its https origin and the same host on wss; for a plain-http origin on
// 127.0.0.1, a test's service, http and ws. Any other origin, or none, admits nothing.
std::vector<std::string> cloud_connect_sources(std::string_view origin);

const WindowConfig* find_window_config(const AppManifest& m, const std::string& label);

}  // namespace dariv
