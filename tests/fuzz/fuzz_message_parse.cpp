// libFuzzer target: message bytes come straight from a server, so any input must end in a message
// or the one parse failure, never a crash or a read outside the input; and what comes out must keep
// its promises: valid UTF-8 everywhere, a snippet of at most 203 characters, and every attachment's
// part id leading back to a part of the same message.
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "imap/client/message_parse.h"

namespace {

void check_text(const std::string& s) {
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) std::abort();
}

void check_text(const std::optional<std::string>& s) {
  if (s) check_text(*s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  auto r = dariv::parse_fetched_message(raw, 1, "INBOX", static_cast<std::uint32_t>(size), false, false, false, 0);
  if (!r.ok()) {
    if (r.error() != "Failed to parse MIME message") std::abort();
    return 0;
  }
  const dariv::ImapMessage& m = r.value();
  // Parsing is a pure function of the bytes, so one more parse stands for the one each download of
  // a part makes; parsing again per attachment made a many-part message cost seconds a run.
  std::optional<dariv::mime::MimeMessage> parsed;
  dariv::SectionMap sections;
  if (!m.attachments.empty()) {
    parsed = dariv::mime::MimeMessage::parse(raw);
    if (!parsed) std::abort();
    sections = dariv::build_section_map(*parsed);
  }
  for (const auto* s : {&m.message_id, &m.in_reply_to, &m.references, &m.from_address, &m.from_name,
                        &m.to_addresses, &m.cc_addresses, &m.bcc_addresses, &m.reply_to, &m.subject, &m.body_html,
                        &m.body_text, &m.snippet, &m.list_unsubscribe, &m.list_unsubscribe_post, &m.auth_results})
    check_text(*s);
  if (m.snippet && g_utf8_strlen(m.snippet->data(), static_cast<gssize>(m.snippet->size())) > 203) std::abort();
  if (m.body_text && !m.snippet) std::abort();
  for (const auto& a : m.attachments) {
    check_text(a.part_id);
    check_text(a.filename);
    check_text(a.mime_type);
    check_text(a.content_id);
    if (!dariv::attachment_content(*parsed, sections, a.part_id).ok()) std::abort();
  }
  return 0;
}
