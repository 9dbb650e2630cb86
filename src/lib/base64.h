// Standard base64 (RFC 4648 alphabet with "=" padding) for the SASL exchanges of SMTP and IMAP.
#pragma once

#include <string>
#include <string_view>

namespace dariv {

std::string base64_encode(std::string_view bytes);

}  // namespace dariv
