// Bytes of mail text in whatever charset they came in, made UTF-8. Lengths are byte lengths
// throughout: a NUL is a character like any other here (callers that hand text on decide what
// becomes of it), and nothing is cut short.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dariv::mime {

// GMime's one-time set-up, before anything here or in the parser touches it.
void ensure_gmime();

// Text without a usable charset label: UTF-8 when the bytes are valid UTF-8 as a whole, otherwise
// windows-1252 for all of them. Mail in 8 bits without a label is nearly always one of the two,
// and reading it as Latin-1 would turn the typographic quotes, dashes and the euro sign of
// windows-1252 into invisible C1 controls.
std::string undeclared_to_utf8(std::string_view bytes);

// windows-1252 as UTF-8; its five unassigned bytes become U+FFFD.
std::string windows1252_to_utf8(std::string_view bytes);

// Text under a declared charset label (null for none). Under a label of UTF-8 or US-ASCII, bytes
// that are not valid UTF-8 are damaged UTF-8 when well-formed multi-byte sequences are among them
// (each ill-formed piece becomes U+FFFD) and otherwise a wrong label, read as undeclared. An unknown
// label is no label. Any other label is converted; a byte sequence the charset does not define
// becomes U+FFFD, unless the whole text is valid UTF-8, which then is what it was.
std::string declared_to_utf8(std::string_view bytes, const char* charset);
// The same for bytes the caller gives up: text that needs no conversion is handed back, not copied.
std::string declared_to_utf8(std::string&& bytes, const char* charset);

// `bytes` converted from `charset` with U+FFFD for each sequence the charset does not define; none
// when iconv does not know the charset.
std::optional<std::string> charset_to_utf8(std::string_view bytes, const char* charset);

// Each NUL made U+FFFD: texts handed to the web application travel on as C strings in places.
void replace_nul(std::string& text);

}  // namespace dariv::mime
