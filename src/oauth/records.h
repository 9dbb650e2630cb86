// The records of the OAuth commands: the loopback server's identity, the redirect's outcome and the
// token endpoint's answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/json.h"

namespace dariv {

struct OAuthServerInfo {
  std::uint32_t server_id = 0;
  std::uint16_t port = 0;  // the port actually bound, which may differ from the preferred one
};

struct OAuthCallbackResult {
  std::string code;
  std::string state;
};

struct TokenExchangeResult {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::uint64_t expires_in = 0;
  std::string token_type;
  std::optional<std::string> scope;
  std::optional<std::string> id_token;
};

inline void to_json(OrderedJson& j, const OAuthServerInfo& v) {
  j = OrderedJson{{"server_id", v.server_id}, {"port", v.port}};
}

inline void to_json(OrderedJson& j, const OAuthCallbackResult& v) {
  j = OrderedJson{{"code", v.code}, {"state", v.state}};
}

inline void to_json(OrderedJson& j, const TokenExchangeResult& v) {
  auto opt = [](const std::optional<std::string>& s) { return s ? OrderedJson(*s) : OrderedJson(); };
  j = OrderedJson{{"access_token", v.access_token}, {"refresh_token", opt(v.refresh_token)},
                  {"expires_in", v.expires_in},     {"token_type", v.token_type},
                  {"scope", opt(v.scope)},          {"id_token", opt(v.id_token)}};
}

}  // namespace dariv
