/*
 * Sends the authorization-code and refresh grants to a token endpoint and turns the JSON answer
 * into a TokenExchangeResult. Both public calls build a list of name and value pairs and pass it
 * to post_form, which checks the URL, encodes the form, performs one POST and parses a 2xx body.
 * The transfer blocks the calling thread until it ends or times out. Each call has its own curl
 * handle and buffers; the one thing shared is the library's one-time initialisation. Failures are
 * returned as text whose prefix tells which stage failed.
 */
#include "oauth/token_client.h"

#include <cstdlib>
#include <mutex>

#include <curl/curl.h>

#include "lib/json.h"
#include "lib/text.h"

namespace dariv::oauth {
namespace {

// The first prefix is for a request that got no usable HTTP answer, the second for an answer
// outside 2xx. Details are appended directly, so each text ends with its own ": ".
struct Texts {
  const char* request_failed;
  const char* status_failed;
};
constexpr Texts kExchange{"Token exchange request failed: ", "Token exchange failed: "};
constexpr Texts kRefresh{"Token refresh request failed: ", "Token refresh failed: "};

// libcurl may call this several times for one body, with data that is not null-terminated.
// Returning any count other than the one received would abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// The form carries secrets, so it may only travel encrypted; the loopback exception is for a
// token endpoint on this machine.
Status check_token_url(const std::string& url) {
  // Using libcurl's own parser makes this check and the later request read the URL alike; a plain
  // prefix test could mistake user info before an '@' for the host.
  CURLU* u = curl_url();
  if (!u) return make_error("out of memory");
  Status result = ok_status();
  // Both start as null so that the frees at the end are valid on every path, including a failed
  // parse.
  char* scheme = nullptr;
  char* host = nullptr;
  // With no flags set, a URL without a scheme is refused instead of being given a guessed one.
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) {
    result = make_error(std::string("invalid URL: ") + curl_url_strerror(rc));
  } else if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
             curl_url_get(u, CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    result = make_error("invalid URL: no scheme or host");
  } else {
    std::string s = scheme, h = host;
    // Host names are compared exactly. libcurl returns an IPv6 host with its brackets, hence the
    // form of the last literal.
    bool loopback = h == "127.0.0.1" || h == "localhost" || h == "[::1]";
    if (s != "https" && !(s == "http" && loopback))
      result = make_error("the token URL must use https");
  }
  // libcurl allocated these strings for the caller, so they are released here; the branch above
  // worked on copies.
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(u);
  return result;
}

Result<TokenExchangeResult> post_form(const std::string& url, const FormPairs& pairs, const Texts& texts) {
  // Global initialisation must not run concurrently with itself on every libcurl build, and calls
  // may come from several threads.
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  // Runs before the form is even encoded, so a refused URL is never contacted.
  if (auto ok = check_token_url(url); !ok) return make_error(texts.request_failed + ok.error());

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return make_error(std::string(texts.request_failed) + "cannot create an HTTP client");
  std::string body = form_encode(pairs);
  std::string response;
  // Zeroed so that an empty first byte later means libcurl wrote no detail.
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  headers = curl_slist_append(headers, "Accept: application/json");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers, curl_slist_free_all);

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying the data, so `body` must stay alive and unchanged
  // until the transfer is over.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  // A redirect would carry the exchange to a URL that check_token_url has not seen. A 302
  // therefore ends in the status failure below.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  // This bounds the whole transfer, including the up to 30 seconds allowed for connecting.
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
  // Keeps libcurl from using signals for time-outs, which are unsuitable in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 asks for the certificate to match the host name; the line above asks for its chain
  // to be verified.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl is built with a fixed bundle path; honour OpenSSL's usual override of the system store
  // so both TLS clients of the host trust the same certificates.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response);

  // An HTTP error status still gives CURLE_OK here, because failing on such statuses is not
  // switched on; that lets the error body be read below.
  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    // The web application recognises a time-out by these words.
    if (rc == CURLE_OPERATION_TIMEDOUT && detail.find("timed out") == std::string::npos)
      detail += " (timed out)";
    return make_error(texts.request_failed + detail);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 200 && status <= 299) {
    auto parsed = parse_token_response(response);
    if (!parsed) return make_error("Failed to parse token response: " + parsed.error());
    return parsed;
  }
  // The provider's error code (invalid_grant, …) is in the body; the web application reads it.
  return make_error(texts.status_failed + (valid_utf8(response) ? response : std::string("Unknown error")));
}

// A missing key and a JSON null both mean "not given", while an empty string is kept as a value.
// Any other type is an error rather than being ignored.
Result<std::optional<std::string>> optional_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return make_error(std::string("invalid type for ") + key + ": expected a string");
  return std::optional<std::string>(it->get<std::string>());
}

// Unlike in optional_text, a null here is reported as a wrong type.
Result<std::string> required_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return make_error(std::string("missing field `") + key + "`");
  if (!it->is_string()) return make_error(std::string("invalid type for ") + key + ": expected a string");
  return it->get<std::string>();
}

}  // namespace

FormPairs exchange_form(const ExchangeRequest& r) {
  FormPairs f{{"code", r.code}, {"client_id", r.client_id}, {"redirect_uri", r.redirect_uri},
              {"grant_type", "authorization_code"}};
  if (r.code_verifier) f.emplace_back("code_verifier", *r.code_verifier);
  // An empty secret is treated like none, so the field is left out instead of being sent blank. An
  // empty scope, in contrast, is sent.
  if (r.client_secret && !r.client_secret->empty()) f.emplace_back("client_secret", *r.client_secret);
  if (r.scope) f.emplace_back("scope", *r.scope);
  return f;
}

FormPairs refresh_form(const RefreshRequest& r) {
  FormPairs f{{"refresh_token", r.refresh_token}, {"client_id", r.client_id}, {"grant_type", "refresh_token"}};
  if (r.client_secret && !r.client_secret->empty()) f.emplace_back("client_secret", *r.client_secret);
  if (r.scope) f.emplace_back("scope", *r.scope);
  return f;
}

// "a b/é" becomes "a+b%2F%C3%A9": non-ASCII text is escaped byte by byte, and '~' is escaped too.
std::string form_encode(const FormPairs& pairs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto encode = [](std::string& out, std::string_view s) {
    // The bytes must be unsigned: 0xC3 gives the indexes 12 and 3, whereas a negative char would
    // shift to a negative index.
    for (unsigned char c : s) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.' || c == '_' || c == '*') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  };
  std::string out;
  for (const auto& [k, v] : pairs) {
    // After the first pair `out` holds at least its '=', so the separator is right even when name
    // and value are empty.
    if (!out.empty()) out += '&';
    encode(out, k);
    out += '=';
    encode(out, v);
  }
  return out;
}

// The result is filled field by field, but the first bad field returns an error, so a caller never
// sees a partly filled one.
Result<TokenExchangeResult> parse_token_response(std::string_view body) {
  auto parsed = parse_args_json(body);
  if (!parsed) return make_error(parsed.error());
  const Json& obj = *parsed;
  if (!obj.is_object()) return make_error("expected a JSON object");
  // A repeated key is ambiguous: which access token would be the real one?
  if (obj.contains(std::string(kDuplicateKeysMember))) return make_error("duplicate field in token response");

  TokenExchangeResult r;
  auto access = required_text(obj, "access_token");
  if (!access) return make_error(access.error());
  r.access_token = std::move(*access);
  auto expires = obj.find("expires_in");
  if (expires == obj.end()) return make_error("missing field `expires_in`");
  // 3600 passes; -1, 3600.0 and a quoted "3600" are refused.
  if (!expires->is_number_integer() || (expires->is_number_integer() && !expires->is_number_unsigned()))
    return make_error("invalid type for expires_in: expected an unsigned integer");
  r.expires_in = expires->get<std::uint64_t>();
  auto type = required_text(obj, "token_type");
  if (!type) return make_error(type.error());
  r.token_type = std::move(*type);
  // Pairing each key with a pointer to its member gives the three optional fields the same checks.
  for (auto [key, slot] : {std::pair{"refresh_token", &r.refresh_token}, std::pair{"scope", &r.scope},
                           std::pair{"id_token", &r.id_token}}) {
    auto v = optional_text(obj, key);
    if (!v) return make_error(v.error());
    *slot = std::move(*v);
  }
  return r;
}

Result<TokenExchangeResult> oauth_exchange_token(const ExchangeRequest& r) {
  return post_form(r.token_url, exchange_form(r), kExchange);
}

// The token that was sent is not copied into the result: when the answer names no new one,
// refresh_token stays empty.
Result<TokenExchangeResult> oauth_refresh_token(const RefreshRequest& r) {
  return post_form(r.token_url, refresh_form(r), kRefresh);
}

}  // namespace dariv::oauth
