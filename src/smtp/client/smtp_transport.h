// Our SMTP client: one connection per call, the dialogue written out step by step.
//
// It never sends a message unauthenticated: when the server offers none of the allowed AUTH
// mechanisms the call fails ("No compatible authentication mechanism was found"). "starttls"
// requires the upgrade; a server that does not offer it gets neither credentials nor mail.
//
// Limits: each network step 60 s; the whole call has its own limit (120 s for a send, 20 s for a
// test), measured by a watchdog that closes the connection, so a silent server cannot hold a
// worker thread past it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/result.h"
#include "smtp/client/envelope.h"
#include "smtp/client/smtp_config.h"

namespace boost::asio::ssl {
class context;
}

namespace dariv::smtp {

enum class TlsMode { implicit, starttls, none };
enum class Mechanism { plain, login, xoauth2 };

struct SmtpTransport {
  std::string host;
  std::uint16_t port = 0;
  TlsMode tls = TlsMode::none;
  std::string security;  // as configured, for log lines
  std::string username;
  std::string password;
  std::vector<Mechanism> mechanisms;  // in order of preference
  bool accept_invalid_certs = false;
  std::shared_ptr<boost::asio::ssl::context> tls_context;  // null without TLS
};

// Fails with 'Unknown security mode: …', "SMTP relay error: {}", "SMTP STARTTLS error: {}" or
// "SMTP TLS params error: {}".
Result<SmtpTransport> build_smtp_transport(const SmtpConfig& config);

struct SmtpLimits {
  std::chrono::milliseconds send{std::chrono::seconds(120)};
  std::chrono::milliseconds test{std::chrono::seconds(20)};
  std::chrono::milliseconds step{std::chrono::seconds(60)};
};
// Tests shorten the limits; the product never changes them.
void set_smtp_limits(SmtpLimits limits);
SmtpLimits smtp_limits();

struct SessionOutcome {
  enum class Kind { done, timed_out, failed };
  Kind kind = Kind::failed;
  bool probe = false;  // the test's NOOP answered 250
  std::string error;   // the client's text when failed
};

// Sends `data` (already without Bcc) to the envelope under `limit`.
boost::asio::awaitable<SessionOutcome> send_message(const SmtpTransport& t, const Envelope& env,
                                                    std::string data, std::chrono::milliseconds limit);
boost::asio::awaitable<SessionOutcome> test_connection(const SmtpTransport& t, std::chrono::milliseconds limit);

}  // namespace dariv::smtp
