// Calls to an OAuth 2.0 token endpoint: the authorisation-code grant and the refresh grant, each a
// form POST over a fresh HTTP client, its JSON answer read strictly into a TokenExchangeResult.
//
// The endpoint must be https (plain http only to a loopback address): the form carries the code,
// the refresh token and the client secret. Redirects are not followed, so a 30x can never carry
// the form elsewhere. Connecting may take 30 s, the whole call 60 s. Nothing here is logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.h"
#include "oauth/records.h"

namespace dariv::oauth {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

struct ExchangeRequest {
  std::string token_url, code, client_id, redirect_uri;
  std::optional<std::string> code_verifier, client_secret, scope;
};

struct RefreshRequest {
  std::string token_url, refresh_token, client_id;
  std::optional<std::string> client_secret, scope;
};

// The pairs in the order the endpoint receives them.
FormPairs exchange_form(const ExchangeRequest& r);
FormPairs refresh_form(const RefreshRequest& r);

// application/x-www-form-urlencoded: unreserved bytes as they are, space as '+', the rest %XX.
std::string form_encode(const FormPairs& pairs);

// Reads the endpoint's answer: a JSON object; access_token, token_type (text) and expires_in (a JSON
// integer ≥ 0) required; refresh_token, scope, id_token optional (null = absent); no key twice.
Result<TokenExchangeResult> parse_token_response(std::string_view body);

// Blocking calls; run them on a worker thread.
Result<TokenExchangeResult> oauth_exchange_token(const ExchangeRequest& r);
Result<TokenExchangeResult> oauth_refresh_token(const RefreshRequest& r);

}  // namespace dariv::oauth
