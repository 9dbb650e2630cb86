/*
 * Walks the flat part list from index 0, following child indices depth first, and records a dotted
 * number for each leaf it reaches. Lookup and log text then work from that map alone.
 */
#include "imap/client/mime/section_map.h"

#include <algorithm>

namespace dariv {

SectionMap build_section_map(const mime::MimeMessage& message) {
  SectionMap map;
  collect_section_numbers(message.parts(), 0, "", map);
  return map;
}

void collect_section_numbers(const std::vector<mime::MimePart>& parts, std::size_t index,
                             const std::string& prefix, SectionMap& map) {
  if (index >= parts.size()) return;
  const mime::MimePart& part = parts[index];
  if (part.kind != mime::PartKind::Multipart) {
    // The prefix is still empty when no multipart was entered on the way here.
    map.emplace(index, prefix.empty() ? "1" : prefix);
    return;
  }
  for (std::size_t i = 0; i < part.children.size(); ++i) {
    std::string number = std::to_string(i + 1);
    // The second child under prefix "2" becomes "2.2"; under an empty prefix it is just "2".
    collect_section_numbers(parts, part.children[i], prefix.empty() ? number : prefix + "." + number, map);
  }
}

std::optional<std::size_t> find_section(const SectionMap& map, std::string_view section) {
  for (const auto& [index, number] : map)
    if (number == section) return index;
  return std::nullopt;
}

std::string describe_section_map(const SectionMap& map) {
  // Copied out and sorted because the hash map iterates in no fixed order.
  std::vector<std::pair<std::size_t, std::string>> entries(map.begin(), map.end());
  std::sort(entries.begin(), entries.end());
  std::string out = "{";
  for (const auto& [index, number] : entries) {
    if (out.size() > 1) out += ", ";
    out += std::to_string(index) + ": \"" + number + "\"";
  }
  return out + "}";
}

}  // namespace dariv
