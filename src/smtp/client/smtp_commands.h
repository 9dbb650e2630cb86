// The two SMTP commands of the web application: send one finished message, and test an account's
// submission settings. Each call builds its own transport and connection; nothing is kept.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "lib/result.h"
#include "smtp/client/smtp_config.h"

namespace dariv {

// `raw_email` is the message in URL-safe base64 without padding. The envelope comes from From,
// To, Cc and Bcc; the Bcc field itself is not transmitted.
boost::asio::awaitable<Result<SmtpResult>> smtp_send_email(SmtpConfig config, std::string raw_email);

// Connects, secures, greets, authenticates and probes the session. A rejected login or a
// connection that fails is an error, not a {false, …} answer.
boost::asio::awaitable<Result<SmtpResult>> smtp_test_connection(SmtpConfig config);

}  // namespace dariv
