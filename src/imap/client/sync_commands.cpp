/*
 * Tries an account's settings on a session opened for this one call: log in, list the folders, log
 * out, and answer with a sentence giving the count. A failed login or listing ends the test with
 * its own error. The whole sequence runs on one strand, as the timed races need.
 */
#include "imap/client/sync_commands.h"

#include "client/commands.h"
#include "imap/client/connect.h"
#include "imap/client/mail_ops.h"
#include "imap/client/step_limit.h"

namespace dariv::imap {
namespace {

using boost::asio::awaitable;
using corvane::ImapSession;

awaitable<Result<std::string>> test_connection_body(ImapConfig config) {
  auto opened = co_await open_imap_session(config);
  if (!opened) co_return make_error(opened.error());
  ImapSession session = std::move(*opened);
  const Millis step = imap_limits().step;
  auto listed = co_await within(step, count_folders(session));
  // The outer optional is empty on a timeout, so it must be tested before the Result inside it.
  if (!listed) co_return make_error(timed_out_text("LIST", step));
  if (!*listed) co_return make_error(listed->error());
  // A refused or lost LOGOUT changes nothing about the answer: the login and LIST already worked.
  co_await within(imap_limits().logout, corvane::run_logout(session));
  co_return "Connected successfully. Found " + std::to_string(listed->value()) + " folder(s).";
}

}  // namespace

awaitable<Result<std::string>> imap_test_connection(ImapConfig config) {
  co_return co_await on_own_strand(test_connection_body(std::move(config)));
}

}  // namespace dariv::imap
