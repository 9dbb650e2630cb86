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
// answer without it (a UID the folder does not hold, or a refused fetch).
awaitable<Result<FetchedRecord>> fetch_record(CommandSession& cs, awaitable<Result<FetchItems>> fetch,
                                              std::uint32_t uid, std::string_view timeout_step,
                                              std::string missing) {
  const Millis limit = imap_limits().fetch;
  auto answer = co_await within(limit, std::move(fetch));
  if (!answer) co_return make_error(timed_out_text(timeout_step, limit));
  if (!*answer) co_return make_error(answer->error());
  FetchItems items = std::move(answer->value());
  // An unreadable record, or a connection lost half-way, leaves the dialogue in an unknown place:
  // whatever else was read may still answer the call, but the session must not be lent again.
  if (has_error_items(items)) cs.reusable = false;
  auto index = record_of(items, uid);
  if (!index) co_return make_error(std::move(missing));
  if (!items[*index]->fetch_body()) co_return make_error("No body for UID " + std::to_string(uid));
  co_return FetchedRecord{std::move(items), *index};
}

// The source of the attached message at `index` exactly as it stands in `raw`: from its first header
// line to the delimiter of the enclosing multipart (or the end, for a message that is nothing but an
// attached message). Reserialising it instead would change its line ends and folding.
std::string attached_message_source(const mime::MimeMessage& message, std::size_t index, std::string_view raw) {
  GMimeObject* part = message.parts()[index].object;
  GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
  std::optional<std::size_t> begin;
  auto earliest_header = [&](GMimeObject* object) {
    GMimeHeaderList* list = object ? g_mime_object_get_header_list(object) : nullptr;
    for (int i = 0; list && i < g_mime_header_list_get_count(list); ++i) {
      gint64 offset = g_mime_header_get_offset(g_mime_header_list_get_header_at(list, i));
      if (offset >= 0 && static_cast<std::size_t>(offset) < raw.size())
        begin = std::min(begin.value_or(raw.size()), static_cast<std::size_t>(offset));
    }
  };
  if (inner) {
    earliest_header(GMIME_OBJECT(inner));
    earliest_header(g_mime_message_get_mime_part(inner));
  }
  // A message without a single header line leaves nothing to anchor on.
  if (!begin) return mime::decoded_content(part);

  std::size_t end = raw.size();
  const auto& parts = message.parts();
  auto parent = std::find_if(parts.begin(), parts.end(), [&](const mime::MimePart& p) {
    return std::find(p.children.begin(), p.children.end(), index) != p.children.end();
  });
  const char* boundary = parent == parts.end() ? nullptr : g_mime_multipart_get_boundary(GMIME_MULTIPART(parent->object));
  if (boundary) {
    // The line break before a delimiter belongs to the delimiter, not to the part.
    const std::string delimiter = "\n--" + std::string(boundary);
    for (std::size_t at = raw.find(delimiter, *begin); at != std::string_view::npos; at = raw.find(delimiter, at + 1)) {
      std::size_t after = at + delimiter.size();
      bool line_ends = after >= raw.size() || raw.compare(after, 2, "--") == 0 ||
                       raw[after] == '\r' || raw[after] == '\n' || raw[after] == ' ' || raw[after] == '\t';
      if (!line_ends) continue;
      end = at > *begin && raw[at - 1] == '\r' ? at - 1 : at;
      break;
    }
  }
  return std::string(raw.substr(*begin, end - *begin));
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
        std::optional<mime::MimeMessage> message = mime::MimeMessage::parse(raw);
        if (!message) co_return make_error("Failed to parse message UID " + uid_set);
        auto index = find_section(build_section_map(*message), part_id);
        if (!index) co_return make_error("Section " + part_id + " not found in message UID " + uid_set);
        const mime::MimePart& part = message->parts()[*index];
        co_return encode_base64(part.kind == mime::PartKind::Message ? attached_message_source(*message, *index, raw)
                                                                     : mime::decoded_content(part.object));
      });
}

}  // namespace dariv::imap
