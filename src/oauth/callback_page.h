// The text side of the loopback redirect: reading the browser's request line and query, and the HTML
// page the browser is answered with. Nothing here touches a socket, so all of it is tested directly.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "oauth/records.h"

namespace dariv::oauth {

// The target of a request: the second white-space-separated run of its first line ("" when absent).
std::string request_target(std::string_view request);

// The parameters of the query (after the first '?', up to a second '?'). Names are kept as written;
// values are form-decoded ('+' is a space, %XX a byte), or kept as written when the decoded bytes
// are not UTF-8. A later duplicate replaces the earlier one.
std::map<std::string, std::string> parse_query_params(std::string_view target);

// The code and state of a redirect, or the failure text: "Empty request", "No path in request",
// "OAuth error: {error}" (an error wins over a code), "No auth code in redirect", "No state in redirect".
Result<OAuthCallbackResult> parse_oauth_callback(std::string_view request);

// A complete HTML document for the browser tab: the wordmark, a check (success) or an exclamation
// glyph, the title, the message and an optional detail, all escaped.
std::string render_oauth_page(bool success, std::string_view title, std::string_view message,
                              std::optional<std::string_view> detail);

// The full answer: a 200 head with a no-store, no-framing, no-sniffing policy, then the page.
std::string oauth_http_response(std::string_view page);

}  // namespace dariv::oauth
