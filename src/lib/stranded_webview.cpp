#include "lib/stranded_webview.h"

#include <boost/url/parse.hpp>

#include "lib/logging.h"

#ifndef DARIV_DEVELOPMENT_BUILD
#define DARIV_DEVELOPMENT_BUILD 0
#endif

namespace dariv {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

const std::string& home_url() {
  static const std::string url = "dariv://localhost/";
  return url;
}

bool is_own_origin(std::string_view address, bool development) {
  if (address == "about:blank") return true;
  auto url = boost::urls::parse_uri(address);
  if (!url || !url->has_authority() || url->has_userinfo()) return false;
  if (!iequals(url->encoded_host(), "localhost")) return false;
  if (iequals(url->scheme(), "dariv")) return !url->has_port();
  // The development server is plain HTTP on a fixed port; release builds never load from it, so
  // there it is just another site.
  if (development && iequals(url->scheme(), "http")) return url->has_port() && url->port() == "1420";
  return false;
}

void rescue_stranded_webview(HostWindow& main) {
  auto address = main.current_url();
  if (!address) return;
  if (is_own_origin(*address, DARIV_DEVELOPMENT_BUILD)) return;
  auto log = logging::get("brelmo");
  log->warn("Main webview stranded off-origin ({}); navigating back to {}", logging::escape_control(*address),
            home_url());
  if (auto navigated = main.navigate(home_url()); !navigated)
    log->error("Failed to rescue stranded webview: {}", navigated.error());
}

}  // namespace dariv
