// The records in which the library hands answers to its callers. `FetchRecord` and `FolderName` keep
// their whole response (and so the read block it was parsed from) alive: the message bytes and names
// they hand out are views into it, never copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "imap_stream/imap_response.h"

namespace corvane {

struct MessageFlag {
  enum class Kind { Seen, Answered, Flagged, Deleted, Draft, Recent, MayCreate, Custom };
  Kind kind = Kind::Custom;
  std::string custom;  // Custom only

  bool operator==(const MessageFlag&) const = default;
};

// A flag that refers to the response's text instead of owning it (the borrowing form).
struct MessageFlagView {
  MessageFlag::Kind kind = MessageFlag::Kind::Custom;
  std::string_view custom;
};

// Exact, case-sensitive: "\seen" is a custom flag, as the server wrote it.
MessageFlagView parse_flag(std::string_view text);
MessageFlag parse_flag(std::string&& text);

struct FolderAttribute {
  enum class Kind { NoInferiors, NoSelect, Marked, Unmarked, All, Archive, Drafts, Flagged, Junk, Sent, Trash, Extension };
  Kind kind = Kind::Extension;
  std::string extension;  // Extension only

  bool operator==(const FolderAttribute&) const = default;
};

// Attribute names are case-insensitive on the wire, so \NoSelect and \Noselect are one kind.
FolderAttribute classify_folder_attribute(std::string_view text);

class FolderName {
 public:
  explicit FolderName(ImapResponse response);  // a LIST response
  const std::vector<FolderAttribute>& attributes() const { return attributes_; }
  std::optional<std::string_view> delimiter() const { return response_.parsed().delimiter; }
  std::string_view name() const { return response_.parsed().mailbox; }

 private:
  ImapResponse response_;
  std::vector<FolderAttribute> attributes_;
};

class FetchRecord {
 public:
  explicit FetchRecord(ImapResponse response);  // a FETCH response

  std::uint32_t message = 0;
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> size;
  std::optional<std::uint64_t> modseq;

  std::vector<MessageFlagView> fetch_flags() const;
  std::optional<std::string_view> fetch_body() const;
  // INTERNALDATE as UTC seconds and the offset it was written with, in seconds east of UTC.
  struct DateTime {
    std::int64_t unix_seconds = 0;
    int offset_seconds = 0;
  };
  std::optional<DateTime> fetch_internal_date() const;
  const ImapResponse& response() const { return response_; }

 private:
  ImapResponse response_;
};

// Parses "17-Jul-1996 02:44:25 -0700"; a leading blank in the day is accepted, as IMAP sends it.
std::optional<FetchRecord::DateTime> parse_internal_date(std::string_view text);

struct MailboxInfo {
  std::vector<MessageFlag> flags;
  std::uint32_t exists = 0;
  std::uint32_t recent = 0;
  std::optional<std::uint32_t> unseen;
  std::vector<MessageFlag> permanent_flags;
  std::optional<std::uint32_t> uid_next;
  std::optional<std::uint32_t> uid_validity;
  std::optional<std::uint64_t> highest_modseq;
};

}  // namespace corvane
