// The preview line of a message, cut from its plain-text body.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dariv {

// Every character with the Unicode White_Space property becomes one U+0020, one for one. Bytes that
// are not valid UTF-8 are copied unchanged.
std::string whitespace_to_spaces(std::string_view text);

// The first `n` Unicode scalar values of a UTF-8 text (all of it when shorter).
std::string first_chars(std::string_view text, std::size_t n);

// White space made spaces and trimmed; beyond 200 scalar values the first 200 followed by "...".
std::string make_snippet(std::string_view body_text);

}  // namespace dariv
