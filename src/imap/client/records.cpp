/*
 * Turns the records of the IMAP commands from and into JSON. Incoming requests go through a
 * `RecordReader`, which pairs a table of key names with the members to fill and yields the first
 * error met. Results leave by one of two routes: `to_json` builds an `OrderedJson` value, while
 * `answer_text` and `message_json_text` write text straight into a `JsonWriter`. Messages,
 * attachments and folder status take their keys from one shared field list on both routes, so a
 * change to a list shows in both. The outer objects of the answers are spelled out separately in
 * each route and have to be kept alike by hand.
 */
#include "imap/client/records.h"

#include <array>

#include "lib/json_writer.h"

namespace dariv {
namespace {

// An absent optional is written as null, never left out.
template <typename T>
OrderedJson nullable(const std::optional<T>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}
// `std::optional<T>&&` is no forwarding reference: only an rvalue binds here, and its content is
// moved out, so a long body is not copied. The optional stays engaged afterwards, with a
// moved-from value inside.
template <typename T>
OrderedJson nullable(std::optional<T>&& v) {
  return v ? OrderedJson(std::move(*v)) : OrderedJson(nullptr);
}

// The fields of each record the fetch answers carry, in the order the web application reads them:
// one list for both the JSON value and the text a `JsonWriter` writes.
template <typename Attachment, typename Put>
void attachment_fields(Attachment& v, Put&& put) {
  // The record type is a template parameter so that the list accepts a const record being written
  // as text as well as a mutable one whose members are moved out.
  put("part_id", v.part_id);
  put("filename", v.filename);
  put("mime_type", v.mime_type);
  put("size", v.size);
  put("content_id", v.content_id);
  put("is_inline", v.is_inline);
}

template <typename FolderStatus, typename Put>
void folder_status_fields(FolderStatus& v, Put&& put) {
  put("uidvalidity", v.uidvalidity);
  put("uidnext", v.uidnext);
  put("exists", v.exists);
  put("unseen", v.unseen);
  put("highest_modseq", v.highest_modseq);
}

template <typename Message, typename Put>
void message_fields(Message& v, Put&& put) {
  put("uid", v.uid);
  put("folder", v.folder);
  put("message_id", v.message_id);
  put("in_reply_to", v.in_reply_to);
  put("references", v.references);
  put("from_address", v.from_address);
  put("from_name", v.from_name);
  put("to_addresses", v.to_addresses);
  put("cc_addresses", v.cc_addresses);
  put("bcc_addresses", v.bcc_addresses);
  put("reply_to", v.reply_to);
  put("subject", v.subject);
  put("date", v.date);
  put("is_read", v.is_read);
  put("is_starred", v.is_starred);
  put("is_draft", v.is_draft);
  put("body_html", v.body_html);
  put("body_text", v.body_text);
  put("snippet", v.snippet);
  put("raw_size", v.raw_size);
  put("list_unsubscribe", v.list_unsubscribe);
  put("list_unsubscribe_post", v.list_unsubscribe_post);
  put("auth_results", v.auth_results);
  put("attachments", v.attachments);
}

// A field's JSON value, taken over from the record.
template <typename T>
OrderedJson field_json(T& value) {
  // Leaves the member moved-from, so a field list may pass each member to this only once.
  return OrderedJson(std::move(value));
}
// More specialised than the overload above, so overload resolution picks it for optional members
// and an absent one becomes null.
template <typename T>
OrderedJson field_json(std::optional<T>& value) {
  return nullable(std::move(value));
}

// A record's fields moved into a JSON object. Keys are distinct by construction: appended in order,
// without the ordered map's lookup per key.
template <typename Record, typename Fields>
void move_into_json(OrderedJson& j, Record&& v, std::size_t count, Fields fields) {
  OrderedJson::object_t object;
  // Only a capacity hint: a count that lags behind the field list costs a reallocation, but no
  // field is lost.
  object.reserve(count);
  // Appending through the base container skips the duplicate check. With it, the 24 keys of a
  // message would take up to 0 + 1 + ... + 23 = 276 key comparisons. The price is that a key
  // listed twice would be stored twice.
  fields(v, [&object](const char* key, auto& value) { object.Container::emplace_back(key, field_json(value)); });
  // The value has to be an object before the next line, since `get_ref` throws when the requested
  // type is not the one held.
  j = OrderedJson(OrderedJson::value_t::object);
  j.get_ref<OrderedJson::object_t&>() = std::move(object);
}

// Messages are the bulk of a fetch answer (bodies of many kilobytes each); the command's result is
// moved into its JSON, not copied.
OrderedJson messages_json(std::vector<ImapMessage>&& messages) {
  // Starting from an array, not a default value, makes an empty vector come out as [] and not as
  // null.
  OrderedJson out = OrderedJson::array();
  auto& items = out.get_ref<OrderedJson::array_t&>();
  items.reserve(messages.size());
  for (ImapMessage& m : messages) {
    OrderedJson one;
    // The explicit move selects the rvalue overload; passing plain `m` would select the const one,
    // which copies the whole message first.
    to_json(one, std::move(m));
    items.push_back(std::move(one));
  }
  return out;
}

// The same records written as text. Declared first, since each may hold the others.
void write_field(JsonWriter& w, const ImapAttachment& v);
void write_field(JsonWriter& w, const ImapFolderStatus& v);
void write_field(JsonWriter& w, const ImapMessage& v);
template <typename T>
void write_field(JsonWriter& w, const std::optional<T>& v);
template <typename T>
void write_field(JsonWriter& w, const std::vector<T>& items);

// Strings reach this overload by conversion to a view. A bare string literal would not: pointer to
// bool is a standard conversion and wins over the one to `std::string_view`, so wrap literals in a
// view.
void write_field(JsonWriter& w, std::string_view v) { w.value(v); }
void write_field(JsonWriter& w, bool v) { w.value(v); }
void write_field(JsonWriter& w, std::int64_t v) { w.value(v); }
void write_field(JsonWriter& w, std::uint64_t v) { w.value(v); }
// Needed although wider overloads exist: without it a 32-bit argument would convert equally well
// to bool and to either 64-bit type, and the call would be ambiguous.
void write_field(JsonWriter& w, std::uint32_t v) { w.value(v); }
template <typename T>
void write_field(JsonWriter& w, const std::optional<T>& v) {
  if (v) write_field(w, *v);
  else w.null();
}
template <typename Fields, typename Record>
void write_record(JsonWriter& w, const Record& v, Fields fields) {
  w.begin_object();
  // The field list drives the output: each `put` writes one key and then its value, and
  // `write_field` recurses for nested records, as from a message to its attachments.
  fields(v, [&w](const char* key, const auto& value) {
    w.key(key);
    write_field(w, value);
  });
  w.end_object();
}
void write_field(JsonWriter& w, const ImapAttachment& v) {
  // A function template cannot be passed as an argument undeduced, so a generic lambda wraps it;
  // `r` is deduced as const here and as mutable in `move_into_json`.
  write_record(w, v, [](auto& r, auto&& put) { attachment_fields(r, put); });
}
void write_field(JsonWriter& w, const ImapFolderStatus& v) {
  write_record(w, v, [](auto& r, auto&& put) { folder_status_fields(r, put); });
}
template <typename T>
void write_field(JsonWriter& w, const std::vector<T>& items) {
  w.begin_array();
  for (const T& item : items) write_field(w, item);
  w.end_array();
}
void write_field(JsonWriter& w, const ImapMessage& v) {
  write_record(w, v, [](auto& r, auto&& put) { message_fields(r, put); });
}

// Room for the text of a message and its escapes, so that the buffer hardly ever grows.
std::size_t expected_text_bytes(const ImapMessage& m) {
  // The fixed part covers the keys and short headers. A message with two attachments and a
  // 16000-byte `body_html`, but none of the other three texts, gives 1024 + 256 + 16000 + 1000 =
  // 18280.
  std::size_t bytes = 1024 + 128 * m.attachments.size();
  auto add = [&bytes](const std::optional<std::string>& text) { bytes += text ? text->size() + text->size() / 16 : 0; };
  add(m.body_html);
  add(m.body_text);
  add(m.snippet);
  add(m.references);
  return bytes;
}

std::size_t expected_text_bytes(const std::vector<ImapMessage>& messages) {
  std::size_t bytes = 256;
  for (const ImapMessage& m : messages) bytes += expected_text_bytes(m);
  return bytes;
}

// The messages of an answer: their texts as the fetch wrote them, when it did.
void write_messages(JsonWriter& w, const FetchMessagesResult& v) {
  // No texts means either that there are no messages or that the fetch did not write them;
  // encoding `messages` is right in both cases.
  if (v.message_texts.empty()) return write_field(w, v.messages);
  w.begin_array();
  // Each text goes in as ready JSON, not as a string to be escaped, so it must be one complete
  // value such as `message_json_text` produces.
  for (const auto& text : v.message_texts) w.json(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  w.end_array();
}

std::size_t answer_bytes(const FetchMessagesResult& v) {
  // Makes the same choice as `write_messages`, so that the estimate fits the route taken. Texts of
  // 500 and 700 bytes give 256 + 501 + 701 = 1458, one byte per text being for the comma.
  if (v.message_texts.empty()) return expected_text_bytes(v.messages);
  std::size_t bytes = 256;
  for (const auto& text : v.message_texts) bytes += text.size() + 1;
  return bytes;
}

// The decoders name these keys by index, so reordering a table means changing the `field` calls
// too. The order differs between tables: `last_uid` is 1 in `kDeltaFields` but 2 in
// `kChangesFields`.
constexpr std::array<std::string_view, 7> kConfigFields = {
    "host", "port", "security", "username", "password", "auth_method", "accept_invalid_certs"};
constexpr std::array<std::string_view, 3> kDeltaFields = {"folder", "last_uid", "uidvalidity"};
constexpr std::array<std::string_view, 5> kChangesFields = {"folder", "uidvalidity", "last_uid", "modseq", "present"};

}  // namespace

Result<ImapConfig> decode_connection_config(const Json& value, std::string_view struct_name) {
  decode::RecordReader r(value, struct_name, kConfigFields, 6);
  ImapConfig c;
  // The braced list is evaluated in full, left to right, before the loop looks at any status.
  // Later fields are therefore read even after an earlier failure, and the error reported is the
  // first in list order.
  for (Status s : {r.start(), r.field(0, c.host), r.field(1, c.port), r.field(2, c.security),
                   r.field(3, c.username), r.field(4, c.password), r.field(5, c.auth_method),
                   r.field(6, c.accept_invalid_certs, /*required=*/false), r.finish()}) {
    if (!s) return make_error(s.error());
  }
  return c;
}

namespace decode {
Result<DeltaCheckRequest> Decoder<DeltaCheckRequest>::decode(const Json& v) {
  RecordReader r(v, "DeltaCheckRequest", kDeltaFields, 3);
  DeltaCheckRequest d;
  for (Status s : {r.start(), r.field(0, d.folder), r.field(1, d.last_uid),
                   r.field(2, d.uidvalidity), r.finish()}) {
    if (!s) return make_error(s.error());
  }
  return d;
}

Result<FolderChangesRequest> Decoder<FolderChangesRequest>::decode(const Json& v) {
  RecordReader r(v, "FolderChangesRequest", kChangesFields, 5);
  FolderChangesRequest d;
  for (Status s : {r.start(), r.field(0, d.folder), r.field(1, d.uidvalidity), r.field(2, d.last_uid),
                   r.field(3, d.modseq), r.field(4, d.present), r.finish()}) {
    if (!s) return make_error(s.error());
  }
  return d;
}
}  // namespace decode

void to_json(OrderedJson& j, const FolderChanges& v) {
  // A braced list of pairs that each start with a string becomes a JSON object. `nullable` keeps
  // an empty list ([]) apart from one that was not available (null).
  j = OrderedJson{{"folder", v.folder},
                  {"uidvalidity", v.uidvalidity},
                  {"uidvalidity_changed", v.uidvalidity_changed},
                  {"highest_modseq", v.highest_modseq},
                  {"changed", nullable(v.changed)},
                  {"vanished", nullable(v.vanished)},
                  {"present", nullable(v.present)}};
}

void to_json(OrderedJson& j, const ImapFolder& v) {
  j = OrderedJson{{"path", v.path},           {"raw_path", v.raw_path},
                  {"name", v.name},           {"delimiter", v.delimiter},
                  {"special_use", nullable(v.special_use)},
                  {"exists", v.exists},       {"unseen", v.unseen}};
}

void to_json(OrderedJson& j, const ImapAttachment& v) {
  // `move_into_json` empties the record it is given, so it gets a copy and the caller's attachment
  // stays whole.
  move_into_json(j, ImapAttachment(v), 6, [](auto& r, auto&& put) { attachment_fields(r, put); });
}

// Consumes the message: its strings and attachments are moved out, and the caller should not read
// them afterwards.
void to_json(OrderedJson& j, ImapMessage&& v) {
  move_into_json(j, std::move(v), 24, [](auto& r, auto&& put) { message_fields(r, put); });
}

// The copy is a temporary, so this call resolves to the rvalue overload and does not recurse.
void to_json(OrderedJson& j, const ImapMessage& v) { to_json(j, ImapMessage(v)); }

void to_json(OrderedJson& j, const ImapFolderStatus& v) {
  move_into_json(j, ImapFolderStatus(v), 5, [](auto& r, auto&& put) { folder_status_fields(r, put); });
}

void to_json(OrderedJson& j, const ImapMessageFlags& v) {
  j = OrderedJson{{"uid", v.uid}, {"is_read", v.is_read}, {"is_starred", v.is_starred}};
}

void to_json(OrderedJson& j, const DeltaCheckResult& v) {
  j = OrderedJson{{"folder", v.folder}, {"uidvalidity", v.uidvalidity},
                  {"new_uids", v.new_uids}, {"uidvalidity_changed", v.uidvalidity_changed}};
}

void to_json(OrderedJson& j, FetchMessagesResult&& v) {
  // Builds from `messages` alone; `message_texts` is neither used nor written here.
  j = OrderedJson{{"messages", messages_json(std::move(v.messages))}, {"folder_status", v.folder_status}};
}

void to_json(OrderedJson& j, const FetchMessagesResult& v) { to_json(j, FetchMessagesResult(v)); }

void to_json(OrderedJson& j, SyncFolderResult&& v) {
  j = OrderedJson{{"uids", std::move(v.uids)},
                  {"messages", messages_json(std::move(v.messages))},
                  {"folder_status", v.folder_status}};
}

void to_json(OrderedJson& j, const SyncFolderResult& v) { to_json(j, SyncFolderResult(v)); }

std::vector<std::uint8_t> message_json_text(const ImapMessage& message) {
  JsonWriter w(expected_text_bytes(message));
  write_field(w, message);
  return w.take_text();
}

// The keys and their order must match `to_json` for the same record, since both are meant to give
// the same text.
OrderedJson answer_text(const FetchMessagesResult& v) {
  JsonWriter w(answer_bytes(v));
  w.begin_object();
  w.key("messages");
  write_messages(w, v);
  w.key("folder_status");
  write_field(w, v.folder_status);
  w.end_object();
  return w.take_result();
}

OrderedJson answer_text(const SyncFolderResult& v) {
  // A 32-bit UID has at most 10 digits (4294967295), so 12 bytes cover it and its comma.
  JsonWriter w(expected_text_bytes(v.messages) + 12 * v.uids.size());
  w.begin_object();
  w.key("uids");
  w.begin_array();
  for (std::uint32_t uid : v.uids) w.value(uid);
  w.end_array();
  w.key("messages");
  write_field(w, v.messages);
  w.key("folder_status");
  write_field(w, v.folder_status);
  w.end_object();
  return w.take_result();
}

void to_json(OrderedJson& j, const SearchFolderResult& v) {
  j = OrderedJson{{"uids", v.uids}, {"folder_status", v.folder_status}};
}

}  // namespace dariv
