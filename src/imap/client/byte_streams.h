// The byte streams under an IMAP session: TLS over a connected socket, the plain socket, and the
// read-ahead buffer every session reads through. Internal to the IMAP client; apart from connect.cpp
// so that neither unit is slow to compile (the TLS stream's operations are heavy templates).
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

// The TLS handshake on a connected socket under the step limit; `step` names it in the error texts
// ("{step} failed: …", "{step} timed out after …").
boost::asio::awaitable<Result<std::unique_ptr<corvane::ByteStream>>> secure(
    boost::asio::ip::tcp::socket socket, const ImapConfig& config, std::shared_ptr<boost::asio::ssl::context> context,
    const std::string& step);

// The socket itself as the session's stream, for "none".
std::unique_ptr<corvane::ByteStream> plain_stream(boost::asio::ip::tcp::socket socket);

// The plain part of "starttls": the greeting, STARTTLS and its tagged answer, each under the step
// limit. What follows the tagged OK came in the clear and is dropped, never read into TLS.
boost::asio::awaitable<Status> negotiate_starttls(boost::asio::ip::tcp::socket& socket);

// A connection that reads `stream` ahead in blocks.
corvane::ImapConnection buffered_connection(std::unique_ptr<corvane::ByteStream> stream);

}  // namespace dariv::imap
