#include "imap/client/raw_diagnostic.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "imap/client/connect.h"
#include "imap/client/raw_connection.h"
#include "imap/client/step_limit.h"
#include "lib/logging.h"
#include "lib/text.h"

namespace dariv::imap {
namespace {

namespace asio = boost::asio;
using asio::awaitable;

constexpr std::size_t kReadBuffer = 16384;

auto log() { return logging::get(kLogTarget); }

awaitable<void> pause(Millis duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// One read of an answer under the step limit, as "S: {}"; `step` names it in the failure texts.
awaitable<Result<std::string>> read_answer(RawConnection& connection, const std::string& step) {
  const Millis limit = imap_limits().step;
  auto read = co_await within(limit, connection.read_some(kReadBuffer));
  if (!read) co_return make_error(timed_out_text(step, limit));
  if (read->error) co_return make_error(step + ": " + *read->error);
  co_return "S: " + utf8_lossy(read->data);
}

bool has_completion(std::string_view text) {
  return text.find("a3 OK") != std::string_view::npos || text.find("a3 NO") != std::string_view::npos ||
         text.find("a3 BAD") != std::string_view::npos;
}

// Everything the server sends for the FETCH until its completion; a time-out or a read error is
// written into the text rather than failing, so that what did arrive is shown.
awaitable<std::string> gather_fetch_answer(RawConnection& connection, const DiagnosticTiming& timing) {
  std::string text;
  while (true) {
    co_await pause(timing.pause);
    auto read = co_await within(timing.fetch_read, connection.read_some(kReadBuffer));
    if (!read) co_return text + "[timeout]";
    if (read->error) co_return text + "[read error: " + *read->error + "]";
    if (read->data.empty()) co_return text;
    // A marker may straddle two reads, so the search starts a little before the new text.
    const std::size_t from = text.size() > 6 ? text.size() - 6 : 0;
    text += utf8_lossy(read->data);
    if (has_completion(std::string_view(text).substr(from))) co_return text;
    if (text.size() > kDiagnosticFetchLimit) {
      text.resize(kDiagnosticFetchLimit);
      co_return text + "[truncated after " + std::to_string(kDiagnosticFetchLimit) + " bytes]";
    }
  }
}

// Server text inside one log entry: its own line breaks are kept (the transcript is meant to be
// read), every other control character is escaped.
std::string loggable(std::string_view transcript) {
  std::string out;
  std::size_t start = 0;
  while (start <= transcript.size()) {
    auto end = transcript.find('\n', start);
    std::string_view line = transcript.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    out += logging::escape_control(line);
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

awaitable<Result<std::string>> run_diagnostic(const ImapConfig& config, const std::string& folder,
                                              const std::string& uid_range, DiagnosticTiming timing) {
  const Millis step = imap_limits().step;
  auto commands = raw_commands(config, folder, uid_range, "UID FLAGS");
  if (!commands) co_return make_error(commands.error());

  auto opened = co_await RawConnection::open(config);
  if (!opened) co_return make_error(opened.error());
  RawConnection& connection = *opened;
  std::string transcript;

  if (!connection.greeting_consumed()) {
    auto greeting = co_await read_answer(connection, "greeting");
    if (!greeting) co_return make_error(greeting.error());
    transcript += *greeting;
  }

  if (auto failed = co_await connection.write_within(step, commands->login)) co_return make_error("LOGIN: " + *failed);
  auto logged_in = co_await read_answer(connection, "LOGIN read");
  if (!logged_in) co_return make_error(logged_in.error());
  transcript += *logged_in;
  if (config.auth_method == "oauth2" && logged_in->starts_with("S: +")) {
    // A refused token is explained in a continuation; the empty answer brings the tagged NO, which
    // then stands in the transcript too.
    if (auto failed = co_await connection.write_within(step, "\r\n")) co_return make_error("LOGIN: " + *failed);
    auto refused = co_await read_answer(connection, "LOGIN read");
    if (!refused) co_return make_error(refused.error());
    transcript += *refused;
  }

  if (auto failed = co_await connection.write_within(step, commands->select)) co_return make_error("SELECT: " + *failed);
  co_await pause(timing.pause);
  auto selected = co_await read_answer(connection, "SELECT read");
  if (!selected) co_return make_error(selected.error());
  transcript += *selected;

  if (auto failed = co_await connection.write_within(step, commands->fetch)) co_return make_error("FETCH: " + *failed);
  transcript += "FETCH response:\n" + co_await gather_fetch_answer(connection, timing);

  (void)co_await connection.write_within(step, "a4 LOGOUT\r\n");
  log()->info("RAW IMAP DIAGNOSTIC for {}:\n{}", logging::escape_control(folder), loggable(transcript));
  co_return transcript;
}

}  // namespace

awaitable<Result<std::string>> imap_raw_fetch_diagnostic(ImapConfig config, std::string folder, std::string uid_range,
                                                         DiagnosticTiming timing) {
  co_return co_await on_own_strand(run_diagnostic(config, folder, uid_range, timing));
}

}  // namespace dariv::imap
