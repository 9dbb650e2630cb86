// Transfer encodings undone the way mail needs them: leniently, and without losing the last bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dariv::mime {

// Base64 as mail carries it: characters outside the alphabet (line breaks, stray blanks) are
// skipped, and "=" closes the quantum in progress, so that pieces encoded apart and written one
// after the other still decode. A quantum left open at the end gives what its characters hold
// (two characters one byte, three characters two), as if its padding were there; a lone
// character holds no whole byte and gives nothing.
std::string decode_base64_lenient(std::string_view text);

// The length decode_base64_lenient gives for `text`, without decoding it.
std::size_t base64_decoded_size(std::string_view text);

}  // namespace dariv::mime
