// Turns the raw bytes of one fetched message into the ImapMessage the web application reads: the
// top-level headers reduced to plain texts, the text and HTML bodies (each lending a rendering to
// the other when missing), the snippet, and the attachment parts under the IMAP section numbers by
// which they can be fetched again.
//
// Header values come from the message's own header block; where a field occurs more than once the
// last one counts, except Authentication-Results, where the topmost (the one the receiving server
// added) is the one to trust. Every text in the result is valid UTF-8 and owned by the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/client/mime/mime_message.h"
#include "imap/client/mime/section_map.h"
#include "imap/client/records.h"
#include "lib/result.h"

namespace dariv {

// The one failure: "Failed to parse MIME message", when the bytes hold no header field at all.
// `fallback_date` (the INTERNALDATE, when the caller has one) stands in for a missing or unreadable
// Date; without either the date is 0. No I/O apart from a debug line and warnings.
Result<ImapMessage> parse_fetched_message(std::string_view raw, std::uint32_t uid, std::string folder,
                                          std::uint32_t raw_size, bool is_read, bool is_starred,
                                          bool is_draft, std::optional<std::int64_t> fallback_date);

// The attachment record of part `index`; none for an index outside the list, or (with a warning
// naming `uid`) for a part the section map does not number.
std::optional<ImapAttachment> extract_attachment_info(const std::vector<mime::MimePart>& parts,
                                                      const SectionMap& map, std::uint32_t uid,
                                                      std::size_t index);

// A header's value as raw text, first to last non-white-space byte, folds kept; none when absent.
std::optional<std::string> header_text(GMimeHeader* header);

// "Name <addr>" or "addr" for every address of the header, groups flattened, joined by ", "; none
// when the header is absent or yields no address.
std::optional<std::string> format_address_list(GMimeHeader* header);

// The decoded content of the part numbered `part_id` (transfer encoding undone, charset untouched;
// an attached message as its own bytes). Fails with "Failed to parse MIME message" or
// "Attachment part {} not found".
Result<std::string> attachment_content(std::string_view raw, std::string_view part_id);

// The same from a message parsed already and its section map: a caller asking for many parts
// parses and numbers the message once. Fails only with "Attachment part {} not found".
Result<std::string> attachment_content(const mime::MimeMessage& message, const SectionMap& sections,
                                       std::string_view part_id);

}  // namespace dariv
