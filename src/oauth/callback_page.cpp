/*
 * Works on strings alone, in two directions: request text in, answer text out. Inbound, the first
 * line is split into tokens, the second token is the target, and its query is split and
 * form-decoded into a map; parse_oauth_callback walks that whole path and ends with a code and
 * state or a failure text. It does not compare the state with an expected value: serve_connection
 * does that before calling it. Outbound, the page is rendered first and then wrapped in a head
 * that states its length. Nothing is remembered between calls.
 */
#include "oauth/callback_page.h"

#include <cstdint>
#include <vector>

#include "lib/text.h"

namespace dariv::oauth {
namespace {

// These are the code points with Unicode's White_Space property, so a no-break space (0xA0)
// separates tokens while a zero-width space (0x200B) does not.
bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The result is a view into `text` and lives no longer than the caller's buffer. Without a line
// feed the whole text counts as the line.
std::string_view first_line(std::string_view text) {
  auto lf = text.find('\n');
  std::string_view line = lf == std::string_view::npos ? text : text.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The white-space-separated runs of a line (the line is valid UTF-8 after the lossy decoding).
std::vector<std::string_view> tokens(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < line.size();) {
    // 0xFFFD is not white space, so a position where no code point is stored counts as part of a
    // token.
    char32_t cp = 0xFFFD;
    std::size_t n = utf8_sequence(line, i, &cp);
    // A length of zero becomes one byte; without this the loop would never advance.
    if (n == 0) n = 1;
    if (unicode_space(cp)) {
      // `start` is npos outside a run, so repeated spaces produce no empty tokens.
      if (start != std::string_view::npos) out.push_back(line.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += n;
  }
  // A run that reaches the end of the line has no space after it to close it.
  if (start != std::string_view::npos) out.push_back(line.substr(start));
  return out;
}

// Zero is a valid digit, so callers must test for >= 0 rather than for non-zero.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// For example, "a%2Bb+c" becomes "a+b c": the escaped plus survives because each input byte is
// looked at once.
std::string decode_value(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '+') {
      // An escape counts only when both digits are present: in "%41" the last index, 2, is below
      // the size, 3. A cut "%4" or a "%zz" falls through and is copied literally.
      out += ' ';
    } else if (v[i] == '%' && i + 2 < v.size() && hex_value(v[i + 1]) >= 0 && hex_value(v[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(v[i + 1]) * 16 + hex_value(v[i + 2]));
      // Skips the two digits; the loop's own increment passes the percent sign.
      i += 2;
    } else {
      out += v[i];
    }
  }
  // A code that is not text after decoding is handed on exactly as the provider wrote it.
  if (!valid_utf8(out)) return std::string(v);
  return out;
}

}  // namespace

std::string request_target(std::string_view request) {
  // The tokens are views into the request, so the target is copied to outlive it.
  auto t = tokens(first_line(request));
  return t.size() >= 2 ? std::string(t[1]) : std::string();
}

// "/cb?code=a%20b&flag&state=x" gives code "a b" and state "x"; "flag" has no '=' and is left out.
std::map<std::string, std::string> parse_query_params(std::string_view target) {
  std::map<std::string, std::string> params;
  auto q = target.find('?');
  if (q == std::string_view::npos) return params;
  std::string_view query = target.substr(q + 1);
  if (auto end = query.find('?'); end != std::string_view::npos) query = query.substr(0, end);
  while (true) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    // Splitting at the first '=' keeps later ones in the value: "k=a=b" stores "a=b" under "k".
    if (auto eq = piece.find('='); eq != std::string_view::npos)
      params[std::string(piece.substr(0, eq))] = decode_value(piece.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    // After a trailing '&' the query is empty; its one empty piece is skipped and the loop ends.
    query.remove_prefix(amp + 1);
  }
  return params;
}

Result<OAuthCallbackResult> parse_oauth_callback(std::string_view request) {
  if (request.empty()) return make_error("Empty request");
  auto t = tokens(first_line(request));
  if (t.size() < 2) return make_error("No path in request");
  std::string_view target = t[1];
  auto params = parse_query_params(target);
  // This searches the text of the whole target, so the map may still hold no "error" entry; the
  // lookup below then falls back to an empty detail.
  if (target.find("error=") != std::string_view::npos) {
    auto it = params.find("error");
    return make_error("OAuth error: " + (it == params.end() ? std::string() : it->second));
  }
  auto code = params.find("code");
  // The code is looked up before the state, so a redirect with neither reports the missing code.
  if (code == params.end()) return make_error("No auth code in redirect");
  auto state = params.find("state");
  if (state == params.end()) return make_error("No state in redirect");
  return OAuthCallbackResult{code->second, state->second};
}

namespace {

// Styles and drawings are inlined, so the page refers to no other resource that the loopback
// server would have to deliver.
constexpr std::string_view kStyle =
    "html,body{margin:0;padding:0;height:100%}"
    "body{font-family:Inter,-apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,sans-serif;"
    "background:#FAFAF7;color:#1A1A1A;font-size:14px;line-height:1.5;"
    "-webkit-font-smoothing:antialiased;-moz-osx-font-smoothing:grayscale;"
    "display:flex;align-items:center;justify-content:center}"
    ".card{text-align:center;padding:40px 32px;max-width:420px}"
    ".logo{display:inline-block;margin-bottom:32px}"
    ".glyph{display:block;margin:0 auto 20px}"
    "h1{margin:0 0 8px;font-size:20px;font-weight:600;letter-spacing:-0.2px;color:#1A1A1A}"
    "p.body{margin:0;color:#56564E;font-size:14px}";

// The drawn size is 0.6 of the view box (220 to 132, 80 to 48); change both dimensions together to
// keep the proportions.
constexpr std::string_view kWordmark =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 220 80\" width=\"132\" height=\"48\" "
    "role=\"img\" aria-label=\"Dariv\">"
    "<rect x=\"8\" y=\"22\" width=\"44\" height=\"8\" rx=\"4\" fill=\"#B4522A\"/>"
    "<rect x=\"8\" y=\"36\" width=\"30\" height=\"8\" rx=\"4\" fill=\"#B4522A\"/>"
    "<rect x=\"8\" y=\"50\" width=\"44\" height=\"8\" rx=\"4\" fill=\"#B4522A\"/>"
    "<text x=\"66\" y=\"54\" font-family=\"Inter,-apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,"
    "sans-serif\" font-size=\"34\" font-weight=\"500\" fill=\"#1A1A1A\">dariv</text></svg>";

constexpr std::string_view kSuccessGlyph =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 40 40\" width=\"40\" height=\"40\" "
    "aria-hidden=\"true\" class=\"glyph\">"
    "<circle cx=\"20\" cy=\"20\" r=\"18\" fill=\"rgba(180,82,42,0.08)\" stroke=\"#B4522A\" "
    "stroke-width=\"1.5\"/>"
    "<path d=\"M12 20.5 L17.5 26 L28 15\" fill=\"none\" stroke=\"#B4522A\" stroke-width=\"2.5\" "
    "stroke-linecap=\"round\" stroke-linejoin=\"round\"/></svg>";

// The bar is centred at 18.6 + 1.4 = 20, the same x as the dot and the ring.
constexpr std::string_view kAttentionGlyph =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 40 40\" width=\"40\" height=\"40\" "
    "aria-hidden=\"true\" class=\"glyph\">"
    "<circle cx=\"20\" cy=\"20\" r=\"18\" fill=\"rgba(138,109,27,0.08)\" stroke=\"#8A6D1B\" "
    "stroke-width=\"1.5\"/>"
    "<rect x=\"18.6\" y=\"11\" width=\"2.8\" height=\"13\" rx=\"1.4\" fill=\"#8A6D1B\"/>"
    "<circle cx=\"20\" cy=\"28.5\" r=\"1.6\" fill=\"#8A6D1B\"/></svg>";

}  // namespace

std::string render_oauth_page(bool success, std::string_view title, std::string_view message,
                              std::optional<std::string_view> detail) {
  std::string page;
  // Only a starting capacity to spare reallocations; a longer page still grows.
  page.reserve(4096);
  page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Dariv</title>\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<style>";
  page += kStyle;
  page += "</style>\n</head>\n<body>\n<div class=\"card\">\n<div class=\"logo\">";
  page += kWordmark;
  page += "</div>\n<div class=\"glyph\">";
  page += success ? kSuccessGlyph : kAttentionGlyph;
  // Text is escaped because a failure detail can hold the redirect's own error value; the style
  // and SVG constants go in raw since they are markup.
  page += "</div>\n<h1>" + escape_html(title) + "</h1>\n<p class=\"body\">" + escape_html(message) + "</p>\n";
  if (detail) {
    page += "<p style=\"margin:16px 0 0;color:#8A8A82;font-size:12px;"
            "font-family:ui-monospace,SFMono-Regular,Menlo,monospace;max-width:360px;"
            "word-break:break-word\">" +
            escape_html(*detail) + "</p>\n";
  }
  page += "</div>\n</body>\n</html>\n";
  return page;
}

std::string oauth_http_response(std::string_view page) {
  // The length counts bytes, not characters: the "…" in a title takes three in UTF-8. A failure
  // page is sent with status 200 too, and the connection is announced as closing because
  // serve_connection answers one request only.
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                    std::to_string(page.size()) +
                    "\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n"
                    "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  out += page;
  return out;
}

}  // namespace dariv::oauth
