// Login on a connected IMAP stream: LOGIN with a password, or AUTHENTICATE XOAUTH2 with the
// access token inline. Apart from connect.cpp so that neither unit is slow to compile.
#include <string>
#include <string_view>
#include <variant>

#include "client/commands.h"
#include "imap/client/connect.h"
#include "lib/base64.h"
#include "lib/logging.h"

namespace dariv::imap {
namespace {

using boost::asio::awaitable;
using corvane::ImapConnection;
using corvane::ImapSession;

auto log() { return logging::get(kLogTarget); }

bool is_connection_failure(const corvane::ImapError& e) {
  return e.kind == corvane::ImapError::Kind::Io || e.kind == corvane::ImapError::Kind::ConnectionLost;
}

// AUTHENTICATE with the initial response on the command line. A server that wants to say why it
// refuses a token sends a continuation first; the empty answer ends the exchange so that its tagged
// NO follows at once, rather than leaving both sides waiting.
awaitable<corvane::Outcome> run_xoauth2(ImapConnection& connection, std::string_view command) {
  auto tag = co_await corvane::send_command(connection, command);
  if (!tag) co_return tag.take_error();
  bool answered = false;
  while (true) {
    corvane::NextResponse next = co_await connection.stream.next_response();
    if (std::holds_alternative<corvane::EndOfStream>(next))
      co_return corvane::ImapError::of(corvane::ImapError::Kind::ConnectionLost);
    if (auto* e = std::get_if<corvane::IoError>(&next)) co_return corvane::ImapError::from_io(std::move(*e));
    const corvane::parse::Response& r = std::get<corvane::ImapResponse>(next).parsed();
    if (r.kind == corvane::parse::Kind::Continuation) {
      if (answered) co_return corvane::ImapError::of(corvane::ImapError::Kind::Bad, "a second continuation request");
      answered = true;
      if (auto e = co_await connection.stream.write_all("\r\n")) co_return corvane::ImapError::from_io(std::move(*e));
      if (auto e = co_await connection.stream.flush()) co_return corvane::ImapError::from_io(std::move(*e));
      continue;
    }
    if (r.kind == corvane::parse::Kind::Tagged && r.tag == *tag) co_return corvane::check_completion_status(r);
  }
}

}  // namespace

std::string xoauth2_initial_response(const std::string& user, const std::string& token) {
  return "user=" + user + "\x01" "auth=Bearer " + token + "\x01\x01";
}

awaitable<Result<ImapSession>> imap_authenticate(ImapConnection connection, const ImapConfig& config) {
  const std::string user = logging::escape_control(config.username);
  const std::string host = logging::escape_control(config.host);
  if (config.auth_method == "oauth2") {
    log()->info("IMAP XOAUTH2 auth starting for user={} host={} token_len={}", user, host, config.password.size());
    std::string command = "AUTHENTICATE XOAUTH2 " + encode_base64(xoauth2_initial_response(config.username, config.password));
    // The command line is not quoted, so nothing may end it early and start a second command.
    if (command.find_first_of("\r\n") != std::string::npos)
      co_return make_error("XOAUTH2 authentication failed: " + corvane::ImapError::validate('\n').to_string());
    log()->info("IMAP sending inline XOAUTH2 for {}", user);
    auto done = co_await run_xoauth2(connection, command);
    if (!done) {
      const auto& e = done.error();
      if (is_connection_failure(e)) co_return make_error("IMAP connection failed during login: " + e.to_string());
      log()->error("IMAP XOAUTH2 failed: {}", e.to_string());
      co_return make_error("XOAUTH2 authentication failed: " + e.to_string());
    }
    log()->info("IMAP XOAUTH2 auth succeeded for {}", user);
    co_return corvane::new_imap_session(std::move(connection));
  }
  log()->info("IMAP LOGIN auth for user={} host={}", user, host);
  auto session = co_await corvane::run_login(std::move(connection), config.username, config.password);
  if (!session) {
    const auto& e = session.error();
    if (is_connection_failure(e)) co_return make_error("IMAP connection failed during login: " + e.to_string());
    co_return make_error("Login failed: " + e.to_string());
  }
  co_return std::move(*session);
}

}  // namespace dariv::imap
