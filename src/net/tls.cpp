#include "net/tls.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace dariv::net {

namespace ssl = boost::asio::ssl;

Result<std::shared_ptr<ssl::context>> make_tls_client_context(bool accept_invalid_certs) {
  try {
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                     ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    if (SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION) != 1)
      return make_error("cannot require TLS 1.2 or newer");
    if (accept_invalid_certs) {
      // The user chose to trust this server without proof (a self-signed certificate): the traffic
      // is still encrypted, but neither the chain nor the name is checked.
      ctx->set_verify_mode(ssl::verify_none);
    } else {
      ctx->set_default_verify_paths();
      ctx->set_verify_mode(ssl::verify_peer);
    }
    return ctx;
  } catch (const boost::system::system_error& e) {
    return make_error(e.code().message());
  }
}

Status prepare_tls_client(TlsStream& stream, const std::string& host, bool accept_invalid_certs) {
  boost::system::error_code ec;
  auto literal = boost::asio::ip::make_address(host, ec);
  (void)literal;
  // SNI carries host names only; an address literal in it is a protocol error for some servers.
  if (ec && !SSL_set_tlsext_host_name(stream.native_handle(), host.c_str()))
    return make_error("cannot set the TLS server name");
  if (!accept_invalid_certs) {
    // Checked inside the handshake, so a certificate for another name fails before any credential
    // is sent.
    stream.set_verify_mode(ssl::verify_peer);
    stream.set_verify_callback(ssl::host_name_verification(host));
  }
  return ok_status();
}

std::string describe_tls_error(const boost::system::error_code& ec, TlsStream& stream) {
  std::string text = ec.message();
  long verify = SSL_get_verify_result(stream.native_handle());
  if (verify != X509_V_OK) text += " (" + std::string(X509_verify_cert_error_string(verify)) + ")";
  return text;
}

}  // namespace dariv::net
