// The loopback exchange of the OAuth callback server: accept a browser's connection, read its
// request, answer with a result page, until the redirect with the expected state arrives or the
// deadline passes. Internal to the OAuth module; callback_server.cpp keeps the servers' registry
// and the commands. Apart so that neither unit is slow to compile.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "lib/result.h"
#include "oauth/callback_server.h"

namespace dariv::oauth {

// Serves `listener` (closed on return) under the deadline of callback_limits(): the redirect's
// code and state, its error text ("OAuth error: …") when it carries the expected state, "OAuth state
// mismatch — possible CSRF attack" when only forged redirects came, or "OAuth timed out — please try
// again".
boost::asio::awaitable<Result<OAuthCallbackResult>> serve_oauth_callback(boost::asio::ip::tcp::acceptor& listener,
                                                                         std::string expected_state);

}  // namespace dariv::oauth
