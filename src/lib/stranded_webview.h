// The start page of the main web view, and bringing the main web view back to it when it has
// wandered off to another origin (a followed link, a redirect, a page that replaced itself).
#pragma once

#include <string>
#include <string_view>

#include "lib/app_context.h"

namespace dariv {

// dariv://localhost/: target of force_reload, of the watchdog's navigation and of the rescue.
const std::string& home_url();

// True when `address` belongs to the program: "about:blank" exactly (a web view before its first
// load), a page of our asset origin (scheme dariv, host localhost, no port, no user info) and, when
// `development` is set, the development server's origin http://localhost:1420. The address is
// parsed and its scheme, host and port compared; a text that merely begins like one of them
// ("http://localhost:1420@evil.example/", "http://localhost:14200/") is another origin.
bool is_own_origin(std::string_view address, bool development);

// Asks the window for its address; when that lies outside our origins, logs a warning and
// navigates it to home_url. Silent when the address cannot be read or is at home; a failed
// navigation is logged, never reported.
void rescue_stranded_webview(HostWindow& main);

}  // namespace dariv
