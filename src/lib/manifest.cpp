/*
 * Assembles the program's fixed configuration and checks it before anyone can use it.
 * generate_app_manifest fills in the constants, picks the cloud origin from the environment or the
 * build, derives the content-security policy from that same origin and returns the result only if
 * validate_manifest accepts it. cloud_connect_sources is the one judge of a cloud origin: both the
 * choice of origin and the policy ask it, so the pages are not given an origin that the policy
 * leaves out. The version check is written by hand from small identifier tests.
 */
#include "lib/manifest.h"

#include <cstdlib>
#include <string_view>

#include <boost/url/parse.hpp>

namespace dariv {
namespace {

// Configured values: the maker's own services and the outside hosts the web application may reach.
#ifndef DARIV_VERSION
#error "DARIV_VERSION comes from the CMake project version"
#endif

#ifndef DARIV_AUTHORS
// Like the defaults below, this applies only when the build has not defined the macro itself.
#define DARIV_AUTHORS "Zentaquor"
#endif
// The cloud service's origin; empty in a build without the cloud.
#ifndef DARIV_CLOUD_ORIGIN
#define DARIV_CLOUD_ORIGIN ""
#endif
#ifndef DARIV_UPDATER_ENDPOINT
#define DARIV_UPDATER_ENDPOINT "https://updates.dariv.app/updates/latest.json"
#endif
#ifndef DARIV_UPDATER_PUBKEY
#define DARIV_UPDATER_PUBKEY ""
#endif
#ifndef DARIV_LOGO_HOST
#define DARIV_LOGO_HOST "https://img.logo.dev"
#endif

}  // namespace

namespace {

// "0" and "10" pass; "01" and an empty text do not.
bool is_numeric_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return s.size() == 1 || s.front() != '0';
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones without leading zeros when `strict`.
bool is_identifier_list(std::string_view s, bool strict) {
  // Empty parts are refused, so "a..b" and "a." fail. With `strict`, "rc.1" passes and "rc.01"
  // fails, while "0a1" passes because a letter makes it non-numeric.
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    bool numeric = true;
    for (char c : part) {
      bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!alnum) return false;
      if (c < '0' || c > '9') numeric = false;
    }
    if (strict && numeric && !is_numeric_identifier(part)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

bool is_semver(const std::string& text) {
  std::string_view s = text;
  std::string_view build, pre;
  // The build part is split off first because it may contain a dash: in "1.0.0+a-b" the dash does
  // not start a pre-release. "1.2.3-rc.1+07" splits into build "07", where a leading zero is
  // allowed, pre-release "rc.1" and core "1.2.3".
  if (auto plus = s.find('+'); plus != std::string_view::npos) {
    build = s.substr(plus + 1);
    s = s.substr(0, plus);
    if (!is_identifier_list(build, false)) return false;
  }
  // The first dash ends the core, so later ones belong to the pre-release: "1.2.3-rc-1" gives
  // "rc-1".
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    pre = s.substr(dash + 1);
    s = s.substr(0, dash);
    if (!is_identifier_list(pre, true)) return false;
  }
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    auto part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!is_numeric_identifier(part)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 3;
}

std::vector<std::string> cloud_connect_sources(std::string_view origin) {
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  if (origin.empty()) return {};
  auto url = boost::urls::parse_absolute_uri(origin);
  // Only a scheme, a host and an optional port may remain. The sources are built from host and
  // port alone, so a path or query would otherwise vanish unnoticed; a fragment already fails the
  // parse.
  if (!url || !url->has_authority() || url->host().empty() || !url->encoded_path().empty() || url->has_query() ||
      url->has_userinfo())
    return {};
  // Keeps a port if there is one, so a service on port 8443 is admitted on that port in both
  // sources.
  const std::string authority(url->encoded_host_and_port());
  if (url->scheme() == "https") return {"wss://" + authority, "https://" + authority};
  // Compares the host as text: "localhost" over plain http gets no sources.
  if (url->scheme() == "http" && url->host() == "127.0.0.1") return {"ws://" + authority, "http://" + authority};
  return {};
}

std::string cloud_origin_from_environment(std::string_view built) {
  const char* value = std::getenv("DARIV_CLOUD_ORIGIN");
  // A variable that is set wins even if its value is then refused: the result is empty, with no
  // return to `built`. An empty variable counts as unset.
  std::string_view origin = value && *value ? std::string_view(value) : built;
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  return cloud_connect_sources(origin).empty() ? std::string() : std::string(origin);
}

std::string build_csp() { return build_csp(DARIV_CLOUD_ORIGIN); }

std::string build_csp(std::string_view cloud_origin) {
  // The bridge to the host is an in-process channel, not a network endpoint, so no IPC source is
  // needed beside 'self'.
  std::vector<std::string> connect = {
      "'self'", "blob:",
      "https://www.googleapis.com", "https://oauth2.googleapis.com", "https://api.anthropic.com",
      "https://api.openai.com", "https://generativelanguage.googleapis.com", "https://www.gravatar.com",
      DARIV_LOGO_HOST, "https://login.microsoftonline.com", "https://graph.microsoft.com",
      "https://api.login.yahoo.com", "http://localhost:11434", "http://localhost:1234",
      "http://127.0.0.1:11434", "http://127.0.0.1:1234", "https://models.github.ai"};
  // An origin that is refused, or none, adds nothing here, and the rest of the policy stays the
  // same.
  for (auto& source : cloud_connect_sources(cloud_origin)) connect.push_back(std::move(source));
  std::string connect_src = "connect-src";
  for (const auto& s : connect) connect_src += " " + s;
  // Kinds of content without a directive of their own fall back to default-src, so they may come
  // from the program's own origin only.
  const std::vector<std::string> directives = {
      "default-src 'self'",
      "script-src 'self'",
      "style-src 'self' 'unsafe-inline'",
      connect_src,
      "img-src 'self' data: blob: https: http:",
      "font-src 'self' data:",
      "frame-src 'self'",
  };
  std::string csp;
  for (const auto& d : directives) {
    // The separator goes in front of every directive but the first, so the policy does not end in
    // one.
    if (!csp.empty()) csp += "; ";
    csp += d;
  }
  return csp;
}

// Stops at the first value that fails, so a manifest with several mistakes reports them one at a
// time.
Status validate_manifest(const AppManifest& m) {
  // The message shows the offending value as well as its field: whoever mistyped it in the
  // build settings finds it without reading this code.
  auto bad = [](std::string_view field, std::string_view value, std::string_view why) {
    return make_error("invalid manifest value `" + std::string(field) + "` \"" + std::string(value) +
                      "\": " + std::string(why));
  };
  if (!is_semver(m.version)) return bad("version", m.version, "not a semantic version");
  if (m.identifier.empty()) return bad("identifier", m.identifier, "empty");
  auto url = boost::urls::parse_absolute_uri(m.dev_url);
  if (!url || url->host().empty()) return bad("dev_url", m.dev_url, "not an absolute URL with a host");
  for (const auto& w : m.windows) {
    const std::string field = "windows." + w.label + ".page";
    // Refusing ":" shuts out anything with a scheme, and ".." is refused anywhere, even inside a
    // name such as "a..b.html". "index.html" passes.
    if (w.page.empty() || w.page.front() == '/' || w.page.find("..") != std::string::npos ||
        w.page.find(':') != std::string::npos || w.page.find('\\') != std::string::npos)
      return bad(field, w.page, "not a relative path inside the web root");
    if (w.width <= 0 || w.height <= 0)
      return bad("windows." + w.label + ".size", std::to_string(w.width) + "x" + std::to_string(w.height),
                 "not positive");
  }
  return ok_status();
}

Result<AppManifest> generate_app_manifest() {
  AppManifest m;
  m.product_name = "Dariv";
  // The project version of the build; the web application's package.json must say the same (a test holds it).
  m.version = DARIV_VERSION;
  m.identifier = "com.zentaquor.app";
  m.description = "Local-first email client";
  m.authors = DARIV_AUTHORS;
  m.package_name = "dariv";
  m.dev_url = "http://localhost:1420";
  m.frontend_dist = "../dist";
  m.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
             "icons/icon.ico"};

  WindowConfig main;
  // close_splashscreen finds this window and the splash window by their labels, so a label must
  // change in both places.
  main.label = "main";
  main.page = "index.html";
  main.title = "Dariv";
  main.width = 1200;
  main.height = 800;
  main.min_width = 800;
  main.min_height = 600;
  main.visible = false;  // shown once the web application has booted
  main.file_drop = false;  // drag and drop goes to the page itself

  WindowConfig splash;
  splash.label = "splashscreen";
  splash.page = "splashscreen.html";
  splash.width = 400;
  splash.height = 300;
  splash.center = true;
  splash.resizable = false;
  splash.decorations = false;
  splash.always_on_top = true;
  splash.skip_taskbar = true;

  m.windows = {main, splash};
  m.cloud_origin = cloud_origin_from_environment(DARIV_CLOUD_ORIGIN);
  // Must come after cloud_origin is set, because the policy is built from it.
  m.csp = build_csp(m.cloud_origin);
  m.deep_link_schemes = {"mailto"};
  m.sql_preload = {"sqlite:dariv.db"};
  // Filled by position, in the order endpoints, public key, install mode; reordering the fields of
  // UpdaterSettings would mix them up.
  m.updater = {{DARIV_UPDATER_ENDPOINT}, DARIV_UPDATER_PUBKEY, "quiet"};
  // The two patterns cover the pop-out labels that is_popout in the shell commands recognises by
  // the same prefixes.
  m.capability_windows = {"main", "splashscreen", "compose-*", "thread-*"};

  // The text is wrapped again because a Status does not convert to a Result of another type.
  if (Status s = validate_manifest(m); !s) return make_error(s.error());
  return m;
}

// The pointer leads into `m.windows`, so it holds only while `m` lives and that list is unchanged.
// A label not listed there, such as a pop-out's, gives null.
const WindowConfig* find_window_config(const AppManifest& m, const std::string& label) {
  for (const auto& w : m.windows)
    if (w.label == label) return &w;
  return nullptr;
}

}  // namespace dariv
