// UTF-8 and HTML text helpers shared by the protocols: everything the host hands to the web
// application or a browser must be valid UTF-8, whatever bytes a server or a file system gave it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dariv {

// Length of the well-formed UTF-8 sequence starting at `i` (its code point into `*cp`), or 0 when
// the bytes there are not one: overlong forms, surrogates, values past U+10FFFF and truncated
// sequences are all refused.
std::size_t utf8_sequence(std::string_view s, std::size_t i, char32_t* cp = nullptr);

bool valid_utf8(std::string_view s);

// Where the run of ASCII bytes that starts at `from` ends (at the first byte from 0x80 on, or at
// the end).
std::size_t ascii_run_end(std::string_view s, std::size_t from);

// Replaces ill-formed UTF-8 with U+FFFD, one for each maximal subpart of an ill-formed sequence.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of a Unicode scalar value; the caller has ruled out surrogates and values
// past U+10FFFF.
void append_utf8(std::string& out, char32_t cp);

// '&', '<' and '>' as entities; quotes stay (callers never put the text inside an attribute).
std::string escape_html(std::string_view text);

}  // namespace dariv
