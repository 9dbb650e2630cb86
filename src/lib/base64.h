// Base64 of RFC 4648, strict both ways: one byte string has exactly one accepted text, so a value
// that passes through the host unchanged comes back byte for byte, and a text that was cut, wrapped
// or re-padded on its way is refused instead of silently read as something else.
#pragma once

#include <string>
#include <string_view>

#include "lib/result.h"

namespace dariv {

// Standard alphabet, always "="-padded.
std::string encode_base64(std::string_view bytes);

// Standard alphabet with exact "=" padding. White space, line ends, a missing or surplus "=" and
// non-zero bits after the last byte are errors; the error text names what was wrong and where.
Result<std::string> decode_base64(std::string_view text);

// The URL-safe alphabet ("-" and "_") without padding, with the same strictness otherwise.
Result<std::string> decode_base64url(std::string_view text);

// decode_base64url over the text's own buffer, for texts of many megabytes that must not be held
// twice (a whole message with its attachments). On success `text` holds the bytes; on an error,
// which reads as decode_base64url's, its content is unspecified.
Status decode_base64url_in_place(std::string& text);

// "0x41 'A'": a byte as decoders name it in their errors.
std::string describe_byte(unsigned char c);

}  // namespace dariv
