// The SMTP connection record and the answer of both SMTP commands.
//
// SmtpConfig carries the same seven keys as ImapConfig and is decoded by the same matcher, so an
// account row becomes one config object that both protocols accept.
#pragma once

#include "imap/client/records.h"

namespace dariv {

struct SmtpConfig : ImapConfig {
  SmtpConfig() = default;
  explicit SmtpConfig(ImapConfig c) : ImapConfig(std::move(c)) {}
};

// The web application decides by `success`, never by the message.
struct SmtpResult {
  bool success = false;
  std::string message;
};

inline void to_json(OrderedJson& j, const SmtpResult& v) {
  j = OrderedJson{{"success", v.success}, {"message", v.message}};
}

namespace decode {
template <>
struct Decoder<SmtpConfig> {
  static Result<SmtpConfig> decode(const Json& v) {
    auto c = decode_connection_config(v, "SmtpConfig");
    if (!c) return make_error(c.error());
    return SmtpConfig(std::move(*c));
  }
};
}  // namespace decode

}  // namespace dariv
