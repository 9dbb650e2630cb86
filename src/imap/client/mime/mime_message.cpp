#include "imap/client/mime/mime_message.h"

#include <mutex>

#include "lib/text.h"

namespace dariv::mime {
namespace {

void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

int header_count(GMimeObject* object) {
  GMimeHeaderList* list = object ? g_mime_object_get_header_list(object) : nullptr;
  return list ? g_mime_header_list_get_count(list) : 0;
}

bool is_inline_media(std::string_view type) {
  return type.starts_with("image/") || type.starts_with("audio/") || type.starts_with("video/");
}

bool has_name(GMimeObject* part) {
  return g_mime_object_get_content_disposition_parameter(part, "filename") != nullptr ||
         g_mime_object_get_content_type_parameter(part, "name") != nullptr;
}

bool is_attachment_disposition(GMimeObject* part) {
  const char* d = g_mime_object_get_disposition(part);
  return d && g_ascii_strcasecmp(d, "attachment") == 0;
}

bool valid_utf8(std::string_view s) { return g_utf8_validate(s.data(), s.size(), nullptr); }

// Writes a part's decoded content into `stream`.
void write_decoded(GMimeObject* part, GMimeStream* stream) {
  if (GMIME_IS_MESSAGE_PART(part)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
    if (inner) g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, stream);
  } else if (GMIME_IS_PART(part)) {
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
    if (content) g_mime_data_wrapper_write_to_stream(content, stream);
  }
  g_mime_stream_flush(stream);
}

}  // namespace

std::optional<MimeMessage> MimeMessage::parse(std::string_view raw) {
  ensure_gmime();
  GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  MimeMessage m;
  m.message_.reset(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!m.message_) return std::nullopt;
  GMimeObject* body = g_mime_message_get_mime_part(m.message_.get());
  // GMime moves the Content-* fields into the body part, so a message whose only fields are those
  // has an empty top-level block but is still a message.
  if (header_count(m.headers()) == 0 && header_count(body) == 0) return std::nullopt;
  if (body) m.flatten(body);
  m.classify();
  return m;
}

void MimeMessage::flatten(GMimeObject* object) {
  std::size_t index = parts_.size();
  parts_.push_back(MimePart{object, PartKind::Binary, {}});
  if (GMIME_IS_MULTIPART(object)) {
    parts_[index].kind = PartKind::Multipart;
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    int n = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < n; ++i) {
      GMimeObject* child = g_mime_multipart_get_part(multipart, i);
      if (!child) continue;
      parts_[index].children.push_back(parts_.size());
      flatten(child);
    }
    return;
  }
  PartKind kind;
  std::string type = media_type(object);
  if (GMIME_IS_MESSAGE_PART(object))
    kind = PartKind::Message;
  else if (type == "text/plain")
    kind = PartKind::Text;
  else if (type == "text/html")
    kind = PartKind::Html;
  else if (const char* d = g_mime_object_get_disposition(object); d && g_ascii_strcasecmp(d, "inline") == 0)
    kind = PartKind::InlineBinary;
  else
    kind = PartKind::Binary;
  parts_[index].kind = kind;
}

// The body-structure walk of RFC 8621 §4.1.4. `text` and `html` are null once an alternative has
// chosen the other rendering for the rest of this container.
void MimeMessage::classify() {
  if (parts_.empty()) return;
  struct Walker {
    MimeMessage& m;
    void walk(const std::vector<std::size_t>& list, std::string_view multipart_type, bool in_alternative,
              std::vector<std::size_t>* html, std::vector<std::size_t>* text) {
      const std::size_t text_length = text ? text->size() : 0;
      const std::size_t html_length = html ? html->size() : 0;
      for (std::size_t i = 0; i < list.size(); ++i) {
        const MimePart& part = m.parts_[list[i]];
        std::string type = media_type(part.object);
        if (part.kind == PartKind::Multipart) {
          std::string sub = type.substr(type.find('/') + 1);
          walk(part.children, sub, in_alternative || sub == "alternative", html, text);
          continue;
        }
        const bool media = is_inline_media(type);
        const bool body_type = type == "text/plain" || type == "text/html" || media;
        const bool is_inline =
            !is_attachment_disposition(part.object) && body_type &&
            (i == 0 || (multipart_type != "related" && (media || !has_name(part.object))));
        if (!is_inline) {
          m.attachments_.push_back(list[i]);
          continue;
        }
        if (multipart_type == "alternative") {
          if (type == "text/plain" && text)
            text->push_back(list[i]);
          else if (type == "text/html" && html)
            html->push_back(list[i]);
          else
            m.attachments_.push_back(list[i]);
          continue;
        }
        if (in_alternative) {
          if (type == "text/plain") html = nullptr;
          if (type == "text/html") text = nullptr;
        }
        if (text) text->push_back(list[i]);
        if (html) html->push_back(list[i]);
        // Only the first text and HTML part are shown, so media between text parts would be out
        // of reach unless it is also offered as an attachment.
        if (media) m.attachments_.push_back(list[i]);
      }
      if (multipart_type == "alternative" && text && html) {
        // An alternative that offered only one rendering lends it to the other list.
        if (text->size() == text_length && html->size() != html_length)
          text->insert(text->end(), html->begin() + html_length, html->end());
        else if (html->size() == html_length && text->size() != text_length)
          html->insert(html->end(), text->begin() + text_length, text->end());
      }
    }
  };
  Walker{*this}.walk({0}, "mixed", false, &html_body_, &text_body_);
}

GMimeHeader* last_header(GMimeObject* object, std::string_view name) {
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  std::string key(name);
  for (int i = g_mime_header_list_get_count(list) - 1; i >= 0; --i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
    if (g_ascii_strcasecmp(g_mime_header_get_name(h), key.c_str()) == 0) return h;
  }
  return nullptr;
}

GMimeHeader* first_header(GMimeObject* object, std::string_view name) {
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  std::string key(name);
  int n = g_mime_header_list_get_count(list);
  for (int i = 0; i < n; ++i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
    if (g_ascii_strcasecmp(g_mime_header_get_name(h), key.c_str()) == 0) return h;
  }
  return nullptr;
}

std::string trimmed_raw_value(GMimeHeader* header) {
  const char* raw = g_mime_header_get_raw_value(header);
  std::string_view v = raw ? raw : "";
  constexpr std::string_view ws = " \t\r\n";
  auto first = v.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  return std::string(v.substr(first, v.find_last_not_of(ws) - first + 1));
}

std::string decoded_content(GMimeObject* part) {
  GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new());
  write_decoded(part, stream.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

std::size_t decoded_size(GMimeObject* part) {
  GObjectPtr<GMimeStream> stream(g_mime_stream_null_new());
  write_decoded(part, stream.get());
  return GMIME_STREAM_NULL(stream.get())->written;
}

std::string part_text(GMimeObject* part) {
  std::string bytes = decoded_content(part);
  const char* charset = g_mime_object_get_content_type_parameter(part, "charset");
  if (charset && g_ascii_strcasecmp(charset, "utf-8") != 0 && g_ascii_strcasecmp(charset, "us-ascii") != 0) {
    iconv_t cd = g_mime_iconv_open("UTF-8", g_mime_charset_iconv_name(charset));
    if (cd != reinterpret_cast<iconv_t>(-1)) {
      char* converted = g_mime_iconv_strndup(cd, bytes.data(), bytes.size());
      g_mime_iconv_close(cd);
      if (converted) return utf8_lossy(take_gstring(converted));
    }
  }
  if (valid_utf8(bytes)) return bytes;
  // Undeclared or mislabelled 8-bit text: let GMime pick the charset that reads most of it.
  return utf8_lossy(take_gstring(g_mime_utils_decode_8bit(nullptr, bytes.data(), bytes.size())));
}

std::string take_gstring(char* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

std::string media_type(GMimeObject* part) {
  GMimeContentType* ct = g_mime_object_get_content_type(part);
  if (!ct) return "text/plain";
  const char* type = g_mime_content_type_get_media_type(ct);
  const char* sub = g_mime_content_type_get_media_subtype(ct);
  return lower(type ? type : "") + "/" + lower(sub ? sub : "");
}

}  // namespace dariv::mime
