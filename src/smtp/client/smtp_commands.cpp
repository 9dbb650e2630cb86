/*
 * Turns the two SMTP commands into sessions and their outcomes into answers for the caller. A send
 * decodes the base64url text in place, reads the envelope from the header, builds the transport
 * and hands over the message without its Bcc field; a test needs only the transport. Both then
 * await one session under a time limit. Its outcome becomes an SmtpResult when the dialogue
 * finished, and otherwise an error that says whether time ran out or a step failed.
 */
#include "smtp/client/smtp_commands.h"

#include "lib/logging.h"
#include "smtp/client/envelope.h"
#include "smtp/client/smtp_transport.h"

namespace dariv {

namespace {

std::shared_ptr<spdlog::logger> log() { return logging::get("brelmo::smtp::client"); }

// Host names and server replies come from outside; one log line must stay one line.
std::string safe(std::string_view s) { return logging::escape_control(s); }

// The cast cuts toward zero: a limit of 1500 ms is reported as 1s, and one under a second as 0s.
long whole_seconds(std::chrono::milliseconds ms) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(ms).count());
}

}  // namespace

boost::asio::awaitable<Result<SmtpResult>> smtp_send_email(SmtpConfig config, std::string raw_email) {
  // The message arrives as the whole of a request of tens of megabytes; it is decoded, stripped
  // and sent from that one buffer.
  std::string bytes = std::move(raw_email);
  if (auto decoded = smtp::decode_base64url_in_place(bytes); !decoded)
    co_return make_error("Base64 decode error: " + decoded.error());
  // This must come before strip_bcc() below: the Bcc recipients stand only in that field, so an
  // envelope read afterwards would lose them.
  auto envelope = smtp::extract_envelope(bytes);
  if (!envelope) co_return make_error(envelope.error());
  auto transport = smtp::build_smtp_transport(config);
  if (!transport) co_return make_error(transport.error());

  log()->info("SMTP send start host={} port={} security={}", safe(config.host), config.port, safe(config.security));
  // Read once, so that the limit the session runs under and the seconds named in the timeout text
  // agree even if the limits change meanwhile.
  auto limit = smtp::smtp_limits().send;
  // `bytes` is given away here and must not be read afterwards. The transport and the envelope go
  // by reference; they stay in this coroutine's frame until the session has ended.
  auto outcome = co_await smtp::send_message(*transport, *envelope, smtp::strip_bcc(std::move(bytes)), limit);
  switch (outcome.kind) {
    case smtp::SessionOutcome::Kind::done:
      log()->info("SMTP send succeeded host={}", safe(config.host));
      co_return SmtpResult{true, "Email sent successfully"};
    case smtp::SessionOutcome::Kind::timed_out:
      log()->warn("SMTP send TIMED OUT after {}s host={} port={}", whole_seconds(limit), safe(config.host),
                  config.port);
      co_return make_error("SMTP send timed out after " + std::to_string(whole_seconds(limit)) + "s connecting to " +
                           config.host + ":" + std::to_string(config.port) + " — the server never responded.");
    case smtp::SessionOutcome::Kind::failed:
      break;
  }
  log()->warn("SMTP send error host={} err={}", safe(config.host), safe(outcome.error));
  co_return make_error("SMTP send error: " + outcome.error);
}

boost::asio::awaitable<Result<SmtpResult>> smtp_test_connection(SmtpConfig config) {
  auto transport = smtp::build_smtp_transport(config);
  if (!transport) co_return make_error(transport.error());

  log()->info("SMTP test_connection start host={} port={} security={}", safe(config.host), config.port,
              safe(config.security));
  auto limit = smtp::smtp_limits().test;
  auto outcome = co_await smtp::test_connection(*transport, limit);
  switch (outcome.kind) {
    // A finished session can still answer success=false: login worked but NOOP did not bring a
    // 250. Failures before the probe arrive as Kind::failed and become errors.
    case smtp::SessionOutcome::Kind::done:
      log()->info("SMTP test_connection result success={} host={}", outcome.probe, safe(config.host));
      co_return SmtpResult{outcome.probe, outcome.probe ? "Connection successful" : "Connection failed"};
    case smtp::SessionOutcome::Kind::timed_out: {
      auto s = std::to_string(whole_seconds(limit));
      auto port = std::to_string(config.port);
      log()->warn("SMTP test_connection TIMED OUT after {}s host={} port={}", s, safe(config.host), config.port);
      co_return make_error("SMTP connection timed out after " + s + "s to " + config.host + ":" + port +
                           " — the server never responded. Check the port/security, or whether outbound port " +
                           port + " is blocked by the network or firewall.");
    }
    case smtp::SessionOutcome::Kind::failed:
      break;
  }
  log()->warn("SMTP test_connection error host={} err={}", safe(config.host), safe(outcome.error));
  co_return make_error("SMTP test error: " + outcome.error);
}

}  // namespace dariv
