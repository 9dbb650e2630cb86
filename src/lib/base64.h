// Base64 of RFC 4648, strict: the standard alphabet, always "="-padded, and one accepted text per
// byte string, so bytes that pass through the host come back unchanged.
#pragma once

#include <string>
#include <string_view>

#include "lib/result.h"

namespace dariv {

std::string encode_base64(std::string_view bytes);
// White space, a missing or surplus "=" and stray bits after the last byte are errors.
Result<std::string> decode_base64(std::string_view text);

}  // namespace dariv
