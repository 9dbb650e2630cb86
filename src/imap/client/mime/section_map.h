// IMAP section numbers ("1", "2", "1.2", …) of the leaf parts of a parsed message, as a server
// numbers them for BODY[section]: children of a multipart count from 1 below their parent's number;
// a message that is not multipart has its single body numbered "1". Multipart containers get no
// number, and an attached message is a leaf: its inner parts are not numbered.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "imap/client/mime/mime_message.h"

namespace dariv {

// Part index (into MimeMessage::parts()) → section number.
using SectionMap = std::unordered_map<std::size_t, std::string>;

SectionMap build_section_map(const mime::MimeMessage& message);

// The recursive step: numbers the part at `index` (and below it) under `prefix`.
void collect_section_numbers(const std::vector<mime::MimePart>& parts, std::size_t index,
                             const std::string& prefix, SectionMap& map);

// The part index whose section number is `section`, if any.
std::optional<std::size_t> find_section(const SectionMap& map, std::string_view section);

// "{index: "section", …}" in index order, for log lines.
std::string describe_section_map(const SectionMap& map);

}  // namespace dariv
