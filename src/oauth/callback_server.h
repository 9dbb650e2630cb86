// The loopback HTTP listener that receives the provider's redirect during sign-in.
//
// It binds 127.0.0.1 only (the preferred port, the next three, then any free port), answers every
// request with a small HTML page, and ends at the first redirect that carries the expected state
// (with a code or an error), or when its deadline passes; then the port is closed. Redirects with a
// wrong or no state are answered with the failure page but do not end the sign-in: a page or
// program that guesses the port cannot cancel a sign-in in progress. Connections are served side by
// side, each within its own limit, so a slow one holds up neither the redirect nor the deadline; at
// most six at a time, and one past them is closed as soon as it is accepted.
//
// Servers started by `oauth_bind_server` live in a process-wide registry under ids from 1; each
// outcome can be collected once with `oauth_wait_result`.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "lib/result.h"
#include "oauth/records.h"

namespace dariv::oauth {

boost::asio::awaitable<Result<OAuthServerInfo>> oauth_bind_server(std::uint16_t preferred_port, std::string state);
boost::asio::awaitable<Result<OAuthCallbackResult>> oauth_wait_result(std::uint32_t server_id);
boost::asio::awaitable<Result<OAuthCallbackResult>> start_oauth_server(std::uint16_t port, std::string state);

// How long a server waits for the redirect (600 s) and how long one connection may take from its
// accept to its answer (8 s). Tests shorten them; the product never changes them.
struct CallbackLimits {
  std::chrono::milliseconds deadline{std::chrono::seconds(600)};
  std::chrono::milliseconds read{std::chrono::seconds(8)};
};
void set_callback_limits(CallbackLimits limits);
CallbackLimits callback_limits();

}  // namespace dariv::oauth
