// Mailbox names on the wire are in IMAP's modified UTF-7: printable ASCII stands for itself, "&-"
// for "&", and any other run of characters is "&", base64 of its UTF-16 big-endian form with ","
// in place of "/" and no padding, then "-".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dariv::imap {

// None when a section is not well-formed (bad base64, stray bits, a broken surrogate pair, or an
// encoded run of printable ASCII, which would give a second spelling of the same name); callers then
// keep the name as the server sent it.
std::optional<std::string> decode_mutf7(std::string_view wire);

// None when the text is not valid UTF-8.
std::optional<std::string> encode_mutf7(std::string_view text);

}  // namespace dariv::imap
