// TLS for the host's client connections (SMTP now, IMAP later): TLS 1.2 or 1.3 only, the system's
// certificate store, SNI and a host-name check against the certificate.
//
// `accept_invalid_certs` is the account's explicit opt-out for self-signed servers: it turns off
// both the chain check and the host-name check, never only one of them, so the setting means the
// same thing in every protocol.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "lib/result.h"

namespace dariv::net {

using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

// A client context; fails with OpenSSL's text when the store or the protocol floor cannot be set.
Result<std::shared_ptr<boost::asio::ssl::context>> make_tls_client_context(bool accept_invalid_certs);

// Sets SNI (for names, not address literals) and, unless invalid certificates are accepted, the
// host-name check on a stream before its handshake.
Status prepare_tls_client(TlsStream& stream, const std::string& host, bool accept_invalid_certs);

// The text of a failed handshake: OpenSSL's reason, plus the verification result when that is why.
std::string describe_tls_error(const boost::system::error_code& ec, TlsStream& stream);

}  // namespace dariv::net
