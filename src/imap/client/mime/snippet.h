// The preview line of a message, cut from its plain-text body.
#pragma once

#include <string>
#include <string_view>

namespace dariv {

// Every character with the Unicode White_Space property made one space, the ends trimmed; beyond 200
// scalar values the first 200 followed by "...". Bytes that are not UTF-8 count as one character each.
std::string make_snippet(std::string_view body_text);

}  // namespace dariv
