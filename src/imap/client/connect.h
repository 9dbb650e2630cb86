// Turning an ImapConfig into a logged-in session: TCP, TLS in one of three modes, then LOGIN or an
// inline XOAUTH2. Each step has its own limit and the whole connection another; every failure is one
// text that the web application classifies by its words ("timed out", "TLS", "STARTTLS", "Login
// failed", "authentication failed"), so the texts are fixed.
//
// Failures while logging in are split in two on purpose: a refusal by the server ("Login failed:",
// "XOAUTH2 authentication failed:") is not retried, whereas a lost connection ("IMAP connection
// failed during login:") is a network error that is.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "client/session.h"
#include "imap/client/records.h"
#include "lib/result.h"

namespace dariv::imap {

inline constexpr const char* kLogTarget = "brelmo::imap::client";

// Under the whole-connection limit: "IMAP connection to {host}:{port} timed out after 60s — …".
boost::asio::awaitable<Result<corvane::ImapSession>> open_imap_session(const ImapConfig& config);

// The steps themselves, each under the step limit. An unknown `security` fails before any network
// activity; the word is compared exactly ("TLS" and "ssl" are unknown).
boost::asio::awaitable<Result<corvane::ImapSession>> imap_connect(const ImapConfig& config);

// Logs a connection in with LOGIN, or with XOAUTH2 when `auth_method` is exactly "oauth2".
boost::asio::awaitable<Result<corvane::ImapSession>> imap_authenticate(corvane::ImapConnection connection,
                                                                      const ImapConfig& config);

// TLS 1.2–1.3 with the system's store; "Failed to create TLS connector: {}" when that cannot be set.
Result<std::shared_ptr<boost::asio::ssl::context>> build_tls_connector(bool accept_invalid_certs);

// Name resolution and connecting, as one step; the caller bounds it.
boost::asio::awaitable<boost::system::error_code> connect_tcp(boost::asio::ip::tcp::socket& socket,
                                                              const ImapConfig& config);

// "Unknown security mode: {}. Use \"tls\", \"starttls\", or \"none\"."
std::string unknown_security_mode_text(const std::string& mode);

// TCP_NODELAY and keep-alive (60 s idle, 60 s between probes); an option that cannot be set is
// logged and the connection goes on.
void configure_tcp_socket(boost::asio::ip::tcp::socket& socket);

// The XOAUTH2 initial client response before base64: user={}^Aauth=Bearer {}^A^A.
std::string xoauth2_initial_response(const std::string& user, const std::string& token);

}  // namespace dariv::imap
