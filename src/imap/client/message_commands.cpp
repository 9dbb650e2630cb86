#include "imap/client/message_commands.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "imap/client/command_frame.h"
#include "imap/client/mail_ops.h"
#include "imap/client/message_parse.h"
#include "imap/client/mime/mime_message.h"
#include "imap/client/mime/section_map.h"
#include "imap/client/step_limit.h"
#include "lib/base64.h"
#include "lib/text.h"

namespace dariv::imap {

using boost::asio::awaitable;
using corvane::FetchRecord;

namespace {

// The answer to one UID FETCH and the record in it that belongs to the requested message. The
// message bytes and flags of a record are views into the answer, so both travel together.
struct FetchedRecord {
  FetchItems items;
  std::size_t index = 0;
  const FetchRecord& record() const { return items[index].value(); }
};

// The record of `uid`: preferably one that carries message bytes, since a flag update for the same
// message may arrive before the real answer. Without any UID in the answer the first record stands.
std::optional<std::size_t> record_of(const FetchItems& items, std::uint32_t uid) {
  std::optional<std::size_t> first, first_of_uid;
  bool any_uid = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i]) continue;
    const FetchRecord& r = items[i].value();
    if (!first) first = i;
    if (!r.uid) continue;
    any_uid = true;
    if (*r.uid != uid) continue;
    if (r.fetch_body()) return i;
    if (!first_of_uid) first_of_uid = i;
  }
  return any_uid ? first_of_uid : first;
}

// Runs `fetch` under the fetch limit and picks the record of `uid`. `missing` is the text for an
// answer without it (a UID the folder does not hold, or a refused fetch); when the connection ended
// before it came, the text is "{step} failed: connection lost" instead. `step` also names the
// fetch in its time-out text.
awaitable<Result<FetchedRecord>> fetch_record(CommandSession& cs, awaitable<Result<FetchItems>> fetch,
                                              std::uint32_t uid, std::string_view step,
                                              std::string missing) {
  const Millis limit = imap_limits().fetch;
  auto answer = co_await within(limit, std::move(fetch));
  if (!answer) co_return make_error(timed_out_text(step, limit));
  if (!*answer) co_return make_error(answer->error());
  FetchItems items = std::move(answer->value());
  // An unreadable record, or a connection lost half-way, leaves the dialogue in an unknown place:
  // whatever else was read may still answer the call, but the session must not be lent again.
  if (has_error_items(items)) cs.reusable = false;
  auto index = record_of(items, uid);
  if (!index) {
    // A connection that ended before the record came says nothing about the message: named as a
    // missing message, a network failure would read as a deletion to whoever handles the error.
    if (auto lost = lost_connection_text(items)) co_return make_error(std::string(step) + " failed: " + *lost);
    co_return make_error(std::move(missing));
  }
  if (!items[*index]->fetch_body()) co_return make_error("No body for UID " + std::to_string(uid));
  co_return FetchedRecord{std::move(items), *index};
}

}  // namespace

awaitable<Result<ImapMessage>> imap_fetch_message_body(ImapConfig config, std::string folder, std::uint32_t uid) {
  co_return co_await run_imap_command<ImapMessage>(
      config, folder, [&folder, uid](CommandSession& cs) -> awaitable<Result<ImapMessage>> {
        const std::string uid_set = std::to_string(uid);
        auto fetched = co_await fetch_record(cs, fetch_body_with_flags(cs.session, uid_set), uid,
                                             "UID FETCH for UID " + uid_set,
                                             "Message UID " + uid_set + " not found in " + folder);
        if (!fetched) co_return make_error(fetched.error());
        const FetchRecord& record = fetched->record();
        bool seen = false, flagged = false, draft = false;
        for (const auto& flag : record.fetch_flags()) {
          seen |= flag.kind == corvane::MessageFlag::Kind::Seen;
          flagged |= flag.kind == corvane::MessageFlag::Kind::Flagged;
          draft |= flag.kind == corvane::MessageFlag::Kind::Draft;
        }
        std::string_view body = *record.fetch_body();
        co_return parse_fetched_message(body, uid, folder, static_cast<std::uint32_t>(body.size()), seen, flagged,
                                        draft, std::nullopt);
      });
}

awaitable<Result<std::string>> imap_fetch_raw_message(ImapConfig config, std::string folder, std::uint32_t uid) {
  co_return co_await run_imap_command<std::string>(
      config, folder, [&folder, uid](CommandSession& cs) -> awaitable<Result<std::string>> {
        const std::string uid_set = std::to_string(uid);
        auto fetched = co_await fetch_record(cs, fetch_raw_source(cs.session, uid_set), uid,
                                             "UID FETCH raw message",
                                             "Message UID " + uid_set + " not found in " + folder);
        if (!fetched) co_return make_error(fetched.error());
        co_return utf8_lossy(*fetched->record().fetch_body());
      });
}

awaitable<Result<std::string>> imap_fetch_attachment(ImapConfig config, std::string folder, std::uint32_t uid,
                                                     std::string part_id) {
  co_return co_await run_imap_command<std::string>(
      config, folder, [&part_id, uid](CommandSession& cs) -> awaitable<Result<std::string>> {
        const std::string uid_set = std::to_string(uid);
        auto fetched = co_await fetch_record(cs, fetch_attachment_source(cs.session, uid_set), uid,
                                             "UID FETCH attachment", "No response for UID " + uid_set);
        if (!fetched) co_return make_error(fetched.error());
        std::string_view raw = *fetched->record().fetch_body();
        std::optional<mime::MimeMessage> message = mime::MimeMessage::parse_in_place(raw);
        if (!message) co_return make_error("Failed to parse message UID " + uid_set);
        auto index = find_section(build_section_map(*message), part_id);
        if (!index) co_return make_error("Section " + part_id + " not found in message UID " + uid_set);
        // An attached message comes as its source in the fetched message, byte for byte.
        co_return encode_base64(mime::decoded_content(message->parts()[*index]));
      });
}

}  // namespace dariv::imap
