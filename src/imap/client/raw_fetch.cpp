#include "imap/client/raw_fetch.h"

#include <vector>

#include "imap/client/connect.h"
#include "imap/client/message_parse.h"
#include "imap/client/raw_connection.h"
#include "imap/client/step_limit.h"
#include "lib/logging.h"

namespace dariv::imap {
namespace {

using boost::asio::awaitable;

auto log() { return logging::get(kLogTarget); }

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Reads the answer to "a3 UID FETCH" up to its tagged completion and keeps every response that
// carried a UID before its message literal. Values after the literal are not looked for: the first
// line is all this reader parses.
awaitable<Result<std::vector<RawFetchedMessage>>> read_fetch_answer(RawConnection& connection) {
  const Millis limit = raw_long_read_limit();
  std::vector<RawFetchedMessage> messages;
  while (true) {
    auto read = co_await within(limit, connection.read_line());
    if (!read) co_return make_error("FETCH timeout");
    if (read->error) co_return make_error("FETCH read: " + *read->error);
    if (read->data.empty()) co_return make_error("Connection closed during FETCH");
    const std::string& line = read->data;
    if (line.starts_with("a3 OK")) co_return messages;
    if (line.starts_with("a3 NO") || line.starts_with("a3 BAD")) co_return make_error("FETCH failed: " + line);
    if (!line.starts_with("* ") || !contains(line, "FETCH")) continue;

    const std::uint32_t uid = raw_parse_uid(line).value_or(0);
    const auto literal = raw_literal_size(line);
    if (uid == 0) {
      const auto first = line.find_first_not_of(" \t\r\n");
      const auto last = line.find_last_not_of(" \t\r\n");
      const std::string_view trimmed = first == std::string::npos ? std::string_view() : std::string_view(line).substr(first, last - first + 1);
      log()->warn("RAW FETCH: could not parse UID from: {}", logging::escape_control(trimmed));
      if (literal) {
        auto skipped = co_await within(limit, connection.discard(*literal));
        if (!skipped) co_return make_error(timed_out_text("discard literal", limit));
        if (skipped->error) co_return make_error("discard literal: " + *skipped->error);
      }
      continue;
    }
    if (!literal) continue;
    // The size is the server's word; beyond the bound of one response it would only decide how
    // much memory a broken or hostile server makes us take.
    if (*literal > kRawLiteralLimit)
      co_return make_error("read literal for UID " + std::to_string(uid) + ": literal too large");

    RawFetchedMessage message;
    message.uid = uid;
    const std::string flags = raw_flags_text(line);
    message.is_read = contains(flags, "\\Seen");
    message.is_starred = contains(flags, "\\Flagged");
    message.is_draft = contains(flags, "\\Draft");
    message.internal_date = raw_parse_internal_date(line);
    auto bytes = co_await within(limit, connection.read_exact(static_cast<std::size_t>(*literal)));
    if (!bytes) co_return make_error(timed_out_text("read literal for UID " + std::to_string(uid), limit));
    if (bytes->error) co_return make_error("read literal for UID " + std::to_string(uid) + ": " + *bytes->error);
    message.bytes = std::move(bytes->data);
    // The rest of the response (normally ")") carries nothing we read. A failed read shows again on
    // the next line; a silent server does not get a second 60 s.
    auto rest = co_await within(limit, connection.read_line());
    if (!rest) co_return make_error("FETCH timeout");
    messages.push_back(std::move(message));
  }
}

awaitable<Result<FetchMessagesResult>> fetch_over_raw_connection(const ImapConfig& config, const std::string& folder,
                                                                 const std::string& uid_set) {
  const Millis step = imap_limits().step;
  log()->info("RAW IMAP FETCH: connecting to {}:{} for folder {}, UIDs {}", logging::escape_control(config.host),
              config.port, logging::escape_control(folder), logging::escape_control(uid_set));
  auto commands = raw_commands(config, folder, uid_set, "UID FLAGS INTERNALDATE BODY.PEEK[]");
  if (!commands) co_return make_error(commands.error());

  auto opened = co_await RawConnection::open(config);
  if (!opened) co_return make_error(opened.error());
  RawConnection& connection = *opened;

  if (!connection.greeting_consumed()) {
    auto greeting = co_await within(step, connection.read_line());
    if (!greeting) co_return make_error(timed_out_text("greeting", step));
    if (greeting->error) co_return make_error("greeting: " + *greeting->error);
  }
  auto logged_in = co_await raw_send_command(connection, commands->login, "a1", config.auth_method == "oauth2");
  if (!logged_in) co_return make_error(logged_in.error());
  auto selected = co_await raw_send_command(connection, commands->select, "a2");
  if (!selected) co_return make_error(selected.error());
  FetchMessagesResult result;
  result.folder_status = raw_select_status(*selected);

  if (auto failed = co_await connection.write_within(step, commands->fetch)) co_return make_error("FETCH write: " + *failed);
  auto raw = co_await read_fetch_answer(connection);
  if (!raw) co_return make_error(raw.error());
  log()->info("RAW IMAP FETCH {}: parsed {} raw messages", logging::escape_control(folder), raw->size());

  for (RawFetchedMessage& m : *raw) {
    auto parsed = parse_fetched_message(m.bytes, m.uid, folder, static_cast<std::uint32_t>(m.bytes.size()), m.is_read,
                                        m.is_starred, m.is_draft, m.internal_date);
    if (!parsed) {
      log()->warn("RAW FETCH: failed to parse UID {}: {}", m.uid, parsed.error());
      continue;
    }
    result.messages.push_back(std::move(*parsed));
  }
  // Nothing waits for the server's goodbye; a failed LOGOUT changes nothing that was fetched.
  (void)co_await connection.write_within(step, "a4 LOGOUT\r\n");
  co_return result;
}

}  // namespace

awaitable<Result<FetchMessagesResult>> raw_fetch_messages(const ImapConfig& config, const std::string& folder,
                                                          const std::string& uid_set) {
  co_return co_await on_own_strand(fetch_over_raw_connection(config, folder, uid_set));
}

}  // namespace dariv::imap
