#include "imap/client/records.h"

#include <array>

namespace dariv {
namespace {

// An absent optional is written as null, never left out.
template <typename T>
OrderedJson nullable(const std::optional<T>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

constexpr std::array<std::string_view, 7> kConfigFields = {
    "host", "port", "security", "username", "password", "auth_method", "accept_invalid_certs"};
constexpr std::array<std::string_view, 3> kDeltaFields = {"folder", "last_uid", "uidvalidity"};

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
}  // namespace decode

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

void to_json(OrderedJson& j, const ImapMessage& v) {
  j = OrderedJson::object();
  j["uid"] = v.uid;
  j["folder"] = v.folder;
  j["message_id"] = nullable(v.message_id);
  j["in_reply_to"] = nullable(v.in_reply_to);
  j["references"] = nullable(v.references);
  j["from_address"] = nullable(v.from_address);
  j["from_name"] = nullable(v.from_name);
  j["to_addresses"] = nullable(v.to_addresses);
  j["cc_addresses"] = nullable(v.cc_addresses);
  j["bcc_addresses"] = nullable(v.bcc_addresses);
  j["reply_to"] = nullable(v.reply_to);
  j["subject"] = nullable(v.subject);
  j["date"] = v.date;
  j["is_read"] = v.is_read;
  j["is_starred"] = v.is_starred;
  j["is_draft"] = v.is_draft;
  j["body_html"] = nullable(v.body_html);
  j["body_text"] = nullable(v.body_text);
  j["snippet"] = nullable(v.snippet);
  j["raw_size"] = v.raw_size;
  j["list_unsubscribe"] = nullable(v.list_unsubscribe);
  j["list_unsubscribe_post"] = nullable(v.list_unsubscribe_post);
  j["auth_results"] = nullable(v.auth_results);
  j["attachments"] = v.attachments;
}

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

void to_json(OrderedJson& j, const FetchMessagesResult& v) {
  j = OrderedJson{{"messages", v.messages}, {"folder_status", v.folder_status}};
}

void to_json(OrderedJson& j, const SyncFolderResult& v) {
  j = OrderedJson{{"uids", v.uids}, {"messages", v.messages}, {"folder_status", v.folder_status}};
}

void to_json(OrderedJson& j, const SearchFolderResult& v) {
  j = OrderedJson{{"uids", v.uids}, {"folder_status", v.folder_status}};
}

}  // namespace dariv
