#include "imap/client/records.h"

#include <array>

namespace dariv {
namespace {

// An absent optional is written as null, never left out.
template <typename T>
OrderedJson nullable(const std::optional<T>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}
template <typename T>
OrderedJson nullable(std::optional<T>&& v) {
  return v ? OrderedJson(std::move(*v)) : OrderedJson(nullptr);
}

// Messages are the bulk of a fetch answer (bodies of many kilobytes each); the command's result is
// moved into its JSON, not copied.
OrderedJson messages_json(std::vector<ImapMessage>&& messages) {
  OrderedJson out = OrderedJson::array();
  auto& items = out.get_ref<OrderedJson::array_t&>();
  items.reserve(messages.size());
  for (ImapMessage& m : messages) {
    OrderedJson one;
    to_json(one, std::move(m));
    items.push_back(std::move(one));
  }
  return out;
}

constexpr std::array<std::string_view, 7> kConfigFields = {
    "host", "port", "security", "username", "password", "auth_method", "accept_invalid_certs"};
constexpr std::array<std::string_view, 3> kDeltaFields = {"folder", "last_uid", "uidvalidity"};
constexpr std::array<std::string_view, 5> kChangesFields = {"folder", "uidvalidity", "last_uid", "modseq", "present"};

}  // namespace

Result<ImapConfig> decode_connection_config(const Json& value, std::string_view struct_name) {
  decode::RecordReader r(value, struct_name, kConfigFields, 6);
  ImapConfig c;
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
  j = OrderedJson{{"part_id", v.part_id}, {"filename", v.filename},
                  {"mime_type", v.mime_type}, {"size", v.size},
                  {"content_id", nullable(v.content_id)}, {"is_inline", v.is_inline}};
}

void to_json(OrderedJson& j, ImapMessage&& v) {
  // Keys are distinct by construction: appended in order, without the ordered map's lookup per key.
  OrderedJson::object_t fields;
  fields.reserve(23);
  auto put = [&fields](const char* key, OrderedJson value) { fields.Container::emplace_back(key, std::move(value)); };
  put("uid", v.uid);
  put("folder", std::move(v.folder));
  put("message_id", nullable(std::move(v.message_id)));
  put("in_reply_to", nullable(std::move(v.in_reply_to)));
  put("references", nullable(std::move(v.references)));
  put("from_address", nullable(std::move(v.from_address)));
  put("from_name", nullable(std::move(v.from_name)));
  put("to_addresses", nullable(std::move(v.to_addresses)));
  put("cc_addresses", nullable(std::move(v.cc_addresses)));
  put("bcc_addresses", nullable(std::move(v.bcc_addresses)));
  put("reply_to", nullable(std::move(v.reply_to)));
  put("subject", nullable(std::move(v.subject)));
  put("date", v.date);
  put("is_read", v.is_read);
  put("is_starred", v.is_starred);
  put("is_draft", v.is_draft);
  put("body_html", nullable(std::move(v.body_html)));
  put("body_text", nullable(std::move(v.body_text)));
  put("snippet", nullable(std::move(v.snippet)));
  put("raw_size", v.raw_size);
  put("list_unsubscribe", nullable(std::move(v.list_unsubscribe)));
  put("list_unsubscribe_post", nullable(std::move(v.list_unsubscribe_post)));
  put("auth_results", nullable(std::move(v.auth_results)));
  put("attachments", v.attachments);
  j = OrderedJson(OrderedJson::value_t::object);
  j.get_ref<OrderedJson::object_t&>() = std::move(fields);
}

void to_json(OrderedJson& j, const ImapMessage& v) { to_json(j, ImapMessage(v)); }

void to_json(OrderedJson& j, const ImapFolderStatus& v) {
  j = OrderedJson{{"uidvalidity", v.uidvalidity}, {"uidnext", v.uidnext}, {"exists", v.exists},
                  {"unseen", v.unseen}, {"highest_modseq", nullable(v.highest_modseq)}};
}

void to_json(OrderedJson& j, const ImapMessageFlags& v) {
  j = OrderedJson{{"uid", v.uid}, {"is_read", v.is_read}, {"is_starred", v.is_starred}};
}

void to_json(OrderedJson& j, const DeltaCheckResult& v) {
  j = OrderedJson{{"folder", v.folder}, {"uidvalidity", v.uidvalidity},
                  {"new_uids", v.new_uids}, {"uidvalidity_changed", v.uidvalidity_changed}};
}

void to_json(OrderedJson& j, FetchMessagesResult&& v) {
  j = OrderedJson{{"messages", messages_json(std::move(v.messages))}, {"folder_status", v.folder_status}};
}

void to_json(OrderedJson& j, const FetchMessagesResult& v) { to_json(j, FetchMessagesResult(v)); }

void to_json(OrderedJson& j, SyncFolderResult&& v) {
  j = OrderedJson{{"uids", std::move(v.uids)},
                  {"messages", messages_json(std::move(v.messages))},
                  {"folder_status", v.folder_status}};
}

void to_json(OrderedJson& j, const SyncFolderResult& v) { to_json(j, SyncFolderResult(v)); }

void to_json(OrderedJson& j, const SearchFolderResult& v) {
  j = OrderedJson{{"uids", v.uids}, {"folder_status", v.folder_status}};
}

}  // namespace dariv
