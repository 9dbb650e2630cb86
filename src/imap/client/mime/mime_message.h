// One parsed RFC 5322 message over GMime: the GMime object tree, flattened into a depth-first part
// list, and the body classification (text bodies, HTML bodies, attachments) of RFC 8621 §4.1.4.
//
// Part 0 of the list is the message's top-level body; a multipart part lists the indices of its
// children; an attached message (message/rfc822 and kin) is a leaf whose inner parts are not listed.
// The GMime objects belong to the MimeMessage, which owns the whole tree; copy out what must outlive it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmime/gmime.h>

namespace dariv::mime {

struct GObjectUnref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

enum class PartKind { Text, Html, Binary, InlineBinary, Message, Multipart };

struct MimePart {
  GMimeObject* object = nullptr;  // owned by the message
  PartKind kind = PartKind::Binary;
  std::vector<std::size_t> children;  // Multipart only, in order
};

class MimeMessage {
 public:
  // Nothing when GMime finds no header field at all in `raw` (an empty input, a body alone).
  static std::optional<MimeMessage> parse(std::string_view raw);

  GMimeMessage* message() const { return message_.get(); }
  const std::vector<MimePart>& parts() const { return parts_; }

  // Indices into parts(), in document order. A body list may hold inline media next to the texts
  // (JMAP renders them in place); attachments() never holds a part of the text or HTML list that is
  // text itself.
  const std::vector<std::size_t>& text_body() const { return text_body_; }
  const std::vector<std::size_t>& html_body() const { return html_body_; }
  const std::vector<std::size_t>& attachments() const { return attachments_; }

  // The header block of the message itself (not of its body part).
  GMimeObject* headers() const { return GMIME_OBJECT(message_.get()); }

 private:
  GObjectPtr<GMimeMessage> message_;
  std::vector<MimePart> parts_;
  std::vector<std::size_t> text_body_, html_body_, attachments_;

  void flatten(GMimeObject* object);
  void classify();
};

// The last (or first) occurrence of a header in `object`'s own block, names compared without regard
// to ASCII case; null when absent.
GMimeHeader* last_header(GMimeObject* object, std::string_view name);
GMimeHeader* first_header(GMimeObject* object, std::string_view name);

// A header's raw value from its first to its last non-white-space byte, folds kept.
std::string trimmed_raw_value(GMimeHeader* header);

// A part's content with its transfer encoding undone. An attached message gives its serialized form.
std::string decoded_content(GMimeObject* part);

// Bytes written by decoded_content, without keeping them.
std::size_t decoded_size(GMimeObject* part);

// A text part's content as UTF-8: the declared charset when iconv knows it, otherwise the bytes as
// they are when they are valid UTF-8, otherwise GMime's best guess among its fallback charsets.
std::string part_text(GMimeObject* part);

// Takes ownership of a string GMime allocated: copies it (null as empty) and frees it.
std::string take_gstring(char* s);

// Lower-cased "type/subtype" of a part as GMime reads its Content-Type (text/plain by default).
std::string media_type(GMimeObject* part);

}  // namespace dariv::mime
