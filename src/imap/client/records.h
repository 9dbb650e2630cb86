// The records of the IMAP commands: the connection settings and delta-check requests the web
// application sends, and the result records it reads back.
//
// Result records are written with every field present, in declaration order, optional values as
// JSON null. The web application keys a folder's sync state on `folder_status.uidvalidity` and the
// message `uid`, and passes `raw_path` back as the folder argument of every later command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/decode.h"

namespace dariv {

// Connection settings; also the key material of the session pool. `security` is compared only when
// a connection is opened; `password` holds the access token when `auth_method` is "oauth2".
struct ImapConfig {
  std::string host;
  std::uint16_t port = 0;
  std::string security;
  std::string username;
  std::string password;
  std::string auth_method;
  bool accept_invalid_certs = false;

  bool operator==(const ImapConfig&) const = default;
};

struct DeltaCheckRequest {
  std::string folder;
  std::uint32_t last_uid = 0;
  std::uint32_t uidvalidity = 0;  // 0: none stored yet

  bool operator==(const DeltaCheckRequest&) const = default;
};

// What a sync run holds of a folder it wants the server's changes for: the UIDVALIDITY and highest
// UID it stored, the modification sequence it last read up to (0: none yet), and whether it wants
// the UIDs still present at or below `last_uid` when the server cannot name the vanished ones.
struct FolderChangesRequest {
  std::string folder;
  std::uint32_t uidvalidity = 0;
  std::uint32_t last_uid = 0;
  std::uint64_t modseq = 0;
  bool present = false;

  bool operator==(const FolderChangesRequest&) const = default;
};

struct ImapFolder {
  std::string path;
  std::string raw_path;
  std::string name;
  std::string delimiter;
  std::optional<std::string> special_use;
  std::uint32_t exists = 0;
  std::uint32_t unseen = 0;
};

struct ImapAttachment {
  std::string part_id;
  std::string filename;
  std::string mime_type;
  std::uint32_t size = 0;
  std::optional<std::string> content_id;
  bool is_inline = false;
};

struct ImapMessage {
  std::uint32_t uid = 0;
  std::string folder;
  std::optional<std::string> message_id;
  std::optional<std::string> in_reply_to;
  std::optional<std::string> references;
  std::optional<std::string> from_address;
  std::optional<std::string> from_name;
  std::optional<std::string> to_addresses;
  std::optional<std::string> cc_addresses;
  std::optional<std::string> bcc_addresses;
  std::optional<std::string> reply_to;
  std::optional<std::string> subject;
  std::int64_t date = 0;
  bool is_read = false;
  bool is_starred = false;
  bool is_draft = false;
  std::optional<std::string> body_html;
  std::optional<std::string> body_text;
  std::optional<std::string> snippet;
  std::uint32_t raw_size = 0;
  std::optional<std::string> list_unsubscribe;
  std::optional<std::string> list_unsubscribe_post;
  std::optional<std::string> auth_results;
  std::vector<ImapAttachment> attachments;
};

// `unseen` is a count when it comes from STATUS, but the first unseen sequence number when it comes
// from a SELECT's UNSEEN response code; the web application knows which command it asked.
struct ImapFolderStatus {
  std::uint32_t uidvalidity = 0;
  std::uint32_t uidnext = 0;
  std::uint32_t exists = 0;
  std::uint32_t unseen = 0;
  std::optional<std::uint64_t> highest_modseq;
};

struct ImapMessageFlags {
  std::uint32_t uid = 0;
  bool is_read = false;
  bool is_starred = false;
};

struct DeltaCheckResult {
  std::string folder;
  std::uint32_t uidvalidity = 0;
  std::vector<std::uint32_t> new_uids;
  bool uidvalidity_changed = false;
};

// The changes of one folder at or below the request's `last_uid`. `highest_modseq` is 0 when the
// server keeps none for the folder. `changed` holds the flags of the messages changed since the
// request's modseq (of every message when it was 0); none when the server keeps no modseqs.
// `vanished` is the server's own list of expunged UIDs; `present` the UIDs still there, when asked
// for and no `vanished` was had. Empty lists and none everywhere when `uidvalidity_changed`.
struct FolderChanges {
  std::string folder;
  std::uint32_t uidvalidity = 0;
  bool uidvalidity_changed = false;
  std::uint64_t highest_modseq = 0;
  std::optional<std::vector<ImapMessageFlags>> changed;
  std::optional<std::vector<std::uint32_t>> vanished;
  std::optional<std::vector<std::uint32_t>> present;
};

struct FetchMessagesResult {
  std::vector<ImapMessage> messages;
  ImapFolderStatus folder_status;
  // The JSON text of each of `messages`, in the same order, when the fetch wrote each message as it
  // was parsed, while the server still sent the next ones; empty when it did not. `answer_text`
  // takes the texts as they stand, so whoever fills them keeps them the texts of `messages`.
  std::vector<std::vector<std::uint8_t>> message_texts{};
};

struct SyncFolderResult {
  std::vector<std::uint32_t> uids;
  std::vector<ImapMessage> messages;
  ImapFolderStatus folder_status;
};

struct SearchFolderResult {
  std::vector<std::uint32_t> uids;
  ImapFolderStatus folder_status;
};

void to_json(OrderedJson& j, const ImapFolder& v);
void to_json(OrderedJson& j, const ImapAttachment& v);
void to_json(OrderedJson& j, const ImapMessage& v);
void to_json(OrderedJson& j, ImapMessage&& v);
void to_json(OrderedJson& j, const ImapFolderStatus& v);
void to_json(OrderedJson& j, const ImapMessageFlags& v);
void to_json(OrderedJson& j, const DeltaCheckResult& v);
void to_json(OrderedJson& j, const FolderChanges& v);
void to_json(OrderedJson& j, const FetchMessagesResult& v);
void to_json(OrderedJson& j, FetchMessagesResult&& v);
void to_json(OrderedJson& j, const SyncFolderResult& v);
void to_json(OrderedJson& j, SyncFolderResult&& v);
void to_json(OrderedJson& j, const SearchFolderResult& v);

// The JSON text of one message as the answers below write it, for `FetchMessagesResult::message_texts`.
std::vector<std::uint8_t> message_json_text(const ImapMessage& message);

// The answers that carry whole messages, as the JSON text their `to_json` value serialises to,
// written without building that value (see `json_text_result`).
OrderedJson answer_text(const FetchMessagesResult& v);
OrderedJson answer_text(const SyncFolderResult& v);

// Shared by ImapConfig and SmtpConfig, which carry the same seven keys under the same rules.
Result<ImapConfig> decode_connection_config(const Json& value, std::string_view struct_name);

namespace decode {
template <>
struct Decoder<ImapConfig> {
  static Result<ImapConfig> decode(const Json& v) { return decode_connection_config(v, "ImapConfig"); }
};
template <>
struct Decoder<DeltaCheckRequest> {
  static Result<DeltaCheckRequest> decode(const Json& v);
};
template <>
struct Decoder<FolderChangesRequest> {
  static Result<FolderChangesRequest> decode(const Json& v);
};
}  // namespace decode

}  // namespace dariv
