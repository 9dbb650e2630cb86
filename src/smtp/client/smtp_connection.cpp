/*
 * Speaks the SMTP dialogue over one socket, plain or TLS, as a chain of coroutines. open() must
 * succeed before send() or probe() is called; it leaves the session authenticated and the server's
 * extensions in ext_. The steps are built on command(), which pairs one written line with one
 * whole reply, so the two sides stay in turn. Before each network wait the step deadline in the
 * shared Watch is armed again, and the watchdog that reads it may close the connection, which
 * makes the pending operation fail with an error.
 */
#include "smtp/client/smtp_connection.h"

#include <algorithm>
#include <cctype>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "lib/base64.h"

namespace dariv::smtp::detail {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
// With as_tuple an operation hands back its error code as a value instead of throwing, so network
// failures can be turned into a Status with a text.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// A reply line longer than this is not SMTP; the buffer never grows past it.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

// DATA goes out dot-stuffed in pieces of this size through one buffer, so a message of tens of
// megabytes is never held a second time beside itself.
constexpr std::size_t kDataPieceBytes = 256 * 1024;

// The lambda takes unsigned char because std::toupper is undefined for negative values, which a
// plain char holding a non-ASCII byte can have.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

Extensions read_extensions(const Reply& ehlo) {
  Extensions ext;
  for (std::size_t i = 1; i < ehlo.lines.size(); ++i) {
    std::string line = upper(ehlo.lines[i]);
    // A line with neither separator gives npos, and substr then takes the whole line as the
    // keyword.
    std::string keyword = line.substr(0, line.find_first_of(" ="));
    if (keyword == "STARTTLS") ext.starttls = true;
    else if (keyword == "8BITMIME") ext.eight_bit_mime = true;
    else if (keyword == "SMTPUTF8") ext.smtputf8 = true;
    else if (keyword == "AUTH" && line.size() > 5) {
      // "AUTH PLAIN LOGIN" and the older "AUTH=PLAIN LOGIN" both list mechanisms.
      std::string rest = line.substr(5);
      std::size_t p = 0;
      while (p < rest.size()) {
        auto e = rest.find(' ', p);
        if (e == std::string::npos) e = rest.size();
        // Two spaces in a row give e == p, and the empty name between them is skipped.
        if (e > p) ext.auth.insert(rest.substr(p, e - p));
        p = e + 1;
      }
    }
  }
  return ext;
}

}  // namespace

// The transport and the watch are held by reference and must outlive the connection. The size
// given to buf_ is a hard limit: a line that fills it without CR LF ends the read with not_found,
// which read_reply() reports as too long.
Connection::Connection(asio::any_io_executor ex, const SmtpTransport& t, Watch& w)
    : t_(t), watch_(w), resolver_(ex), sock_(ex), buf_(kMaxReplyBytes) {}

// Runs at the end of quit() and also from the watchdog, possibly while an operation is pending.
// Cancelling the resolver covers the time before a socket is open; after upgrade() the live socket
// is inside tls_, and sock_ is only the moved-from shell. The error_code overloads do not throw,
// so closing twice does no harm.
void Connection::close() {
  boost::system::error_code ignored;
  resolver_.cancel();
  if (tls_) tls_->lowest_layer().close(ignored);
  sock_.close(ignored);
}

awaitable<Status> Connection::open() {
  watch_.arm_step();
  auto [rec, endpoints] = co_await resolver_.async_resolve(t_.host, std::to_string(t_.port), use_tuple);
  if (rec) co_return make_error("cannot resolve " + t_.host + ": " + rec.message());
  watch_.arm_step();
  // async_connect tries the resolved endpoints in turn until one accepts. The deadline was armed
  // once, so all attempts together share one step limit.
  auto [cec, ep] = co_await asio::async_connect(sock_, endpoints, use_tuple);
  (void)ep;
  if (cec) co_return make_error("cannot connect to " + t_.host + ":" + std::to_string(t_.port) + ": " + cec.message());

  // With implicit TLS the server sends its greeting inside the encrypted stream, so the handshake
  // has to come before the first read.
  if (t_.tls == TlsMode::implicit)
    if (auto ok = co_await upgrade(); !ok) co_return ok;
  auto greeting = co_await read_reply();
  if (!greeting) co_return make_error(greeting.error());
  if (greeting->code != 220) co_return make_error("server greeting: " + greeting->describe());
  if (auto ok = co_await ehlo(); !ok) co_return ok;

  if (t_.tls == TlsMode::starttls) {
    if (!ext_.starttls) co_return make_error("the server does not offer STARTTLS");
    auto r = co_await command("STARTTLS");
    if (!r) co_return make_error(r.error());
    if (r->code != 220) co_return make_error("STARTTLS: " + r->describe());
    // Anything the server sent after its 220 arrived in the clear and could be an injected
    // reply; it must not be read as if it came through TLS.
    if (buf_.size() != 0) co_return make_error("unexpected data after the STARTTLS reply");
    if (auto ok = co_await upgrade(); !ok) co_return ok;
    // ehlo() replaces ext_ as a whole. What was announced in the clear is dropped, and
    // authenticate() chooses from the list that came through TLS.
    if (auto ok = co_await ehlo(); !ok) co_return ok;
  }
  co_return co_await authenticate();
}

// The content and the envelope are judged separately: a UTF-8 body with ASCII addresses needs
// 8BITMIME but not SMTPUTF8. Both checks come before MAIL FROM, so a message the server cannot
// take fails before a transaction begins.
awaitable<Status> Connection::send(const Envelope& env, const std::string& data) {
  bool eight_bit = has_non_ascii(data);
  bool utf8 = has_non_ascii(env.from) ||
              std::any_of(env.to.begin(), env.to.end(), [](const std::string& a) { return has_non_ascii(a); });
  if (eight_bit && !ext_.eight_bit_mime)
    co_return make_error("Message contains non-ascii chars but server does not support 8BITMIME");
  if (utf8 && !ext_.smtputf8)
    co_return make_error("Envelope contains non-ascii chars but server does not support SMTPUTF8");

  std::string mail = "MAIL FROM:<" + env.from + ">";
  if (eight_bit) mail += " BODY=8BITMIME";
  if (utf8) mail += " SMTPUTF8";
  if (auto ok = co_await expect(mail, 250, 250, "MAIL FROM"); !ok) co_return ok;
  // The first refused recipient ends the send before DATA, so nobody gets the message. 251 also
  // counts as accepted: the server will forward the mail.
  for (const auto& rcpt : env.to)
    if (auto ok = co_await expect("RCPT TO:<" + rcpt + ">", 250, 251, "RCPT TO <" + rcpt + ">"); !ok)
      co_return ok;
  if (auto ok = co_await expect("DATA", 354, 354, "DATA"); !ok) co_return ok;
  DotStuffer payload(data);
  std::string piece;
  // The last piece holds the end-of-data line, so the server's verdict can only be read after the
  // loop. Each write arms the step deadline anew; a slow upload is therefore limited per piece,
  // and as a whole only by the overall limit.
  while (payload.next(piece, kDataPieceBytes))
    if (auto ok = co_await write(piece); !ok) co_return ok;
  auto r = co_await read_reply();
  if (!r) co_return make_error(r.error());
  if (r->code != 250) co_return make_error("message refused: " + r->describe());
  // Set before QUIT is sent. If the watchdog closes the connection during QUIT, run_session() sees
  // this flag and still reports success, so the user is not led to send the message twice.
  watch_.accepted = true;
  // The message is delivered; a server that stalls on QUIT only delays the answer a little.
  watch_.step_limit = std::min(watch_.step_limit, std::chrono::milliseconds(5000));
  co_await quit();
  co_return ok_status();
}

// A lost connection and a reply other than 250 both give false; unlike open(), this step reports
// no error text.
awaitable<bool> Connection::probe() {
  auto r = co_await command("NOOP");
  bool ok = r && r->code == 250;
  co_await quit();
  co_return ok;
}

// Moving sock_ into tls_ switches io() to the TLS stream for the rest of the session. The TLS
// settings for the host and the certificate policy must be in place before the handshake starts.
awaitable<Status> Connection::upgrade() {
  tls_.emplace(std::move(sock_), *t_.tls_context);
  if (auto ok = net::prepare_tls_client(*tls_, t_.host, t_.accept_invalid_certs); !ok) co_return ok;
  watch_.arm_step();
  auto [ec] = co_await tls_->async_handshake(asio::ssl::stream_base::client, use_tuple);
  if (ec) co_return make_error("TLS handshake failed: " + net::describe_tls_error(ec, *tls_));
  co_return ok_status();
}

awaitable<Status> Connection::write(const std::string& bytes) {
  watch_.arm_step();
  // The lambda is generic because io() passes either of two stream types. asio::buffer only refers
  // to the bytes, so the caller must keep them alive until the write is done, as command() does
  // with a temporary inside its co_await expression.
  auto [ec, n] = co_await io([&](auto& s) { return asio::async_write(s, asio::buffer(bytes), use_tuple); });
  (void)n;
  if (ec) co_return make_error("write failed: " + ec.message());
  co_return ok_status();
}

// Collects one reply, which may span lines: after "250-SIZE 1000" the '-' asks for another line,
// and "250 8BITMIME" ends it, giving code 250 and the lines "SIZE 1000" and "8BITMIME". All lines
// must carry the same code.
awaitable<Result<Reply>> Connection::read_reply() {
  Reply reply;
  for (;;) {
    watch_.arm_step();
    auto [ec, n] = co_await io([&](auto& s) { return asio::async_read_until(s, buf_, "\r\n", use_tuple); });
    if (ec == asio::error::eof) co_return make_error("connection closed by the server");
    if (ec == asio::error::not_found) co_return make_error("server reply too long");
    if (ec) co_return make_error("read failed: " + ec.message());
    // A streambuf's readable bytes are one contiguous buffer.
    asio::const_buffer readable = buf_.data();
    // n counts up to and including CR LF, hence the 2. The read may have fetched more than this
    // line; consume(n) leaves the surplus for the next call, and the copy must be made before it.
    std::string line(static_cast<const char*>(readable.data()), n - 2);
    buf_.consume(n);
    // These checks also protect std::stoi below, which would throw on text without digits; three
    // digits always fit an int.
    if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
        !std::isdigit(static_cast<unsigned char>(line[1])) || !std::isdigit(static_cast<unsigned char>(line[2])) ||
        (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
      co_return make_error("malformed server reply");
    int code = std::stoi(line.substr(0, 3));
    if (reply.lines.empty()) reply.code = code;
    else if (code != reply.code) co_return make_error("malformed server reply");
    reply.lines.push_back(line.size() > 4 ? line.substr(4) : std::string());
    if (line.size() == 3 || line[3] == ' ') co_return reply;
    // Tested only after a continuation line, so the 1001st such line fails. Each line arms the
    // step deadline again, so without this cap only the overall limit would stop an endless reply.
    if (reply.lines.size() > 1000) co_return make_error("server reply too long");
  }
}

awaitable<Result<Reply>> Connection::command(const std::string& line) {
  if (auto ok = co_await write(line + "\r\n"); !ok) co_return make_error(ok.error());
  co_return co_await read_reply();
}

// Callers that accept a single code pass it twice, as DATA does with 354. The error names `what`
// and not the line that was sent.
awaitable<Status> Connection::expect(std::string line, int code, int alt, std::string what) {
  auto r = co_await command(line);
  if (!r) co_return make_error(r.error());
  if (r->code != code && r->code != alt)
    co_return make_error(what + ": " + r->describe());
  co_return ok_status();
}

awaitable<Status> Connection::ehlo() {
  auto r = co_await command("EHLO [127.0.0.1]");
  if (!r) co_return make_error(r.error());
  if (r->code != 250) co_return make_error("EHLO: " + r->describe());
  ext_ = read_extensions(*r);
  co_return ok_status();
}

awaitable<Status> Connection::authenticate() {
  std::optional<Mechanism> chosen;
  // The order of t_.mechanisms decides, not the server's: for "LOGIN PLAIN" a password account
  // still uses PLAIN.
  for (auto m : t_.mechanisms) {
    const char* name = m == Mechanism::plain ? "PLAIN" : m == Mechanism::login ? "LOGIN" : "XOAUTH2";
    if (ext_.auth.count(name)) {
      chosen = m;
      break;
    }
  }
  // Without a mechanism we would have to send unauthenticated; a relay that accepts that is not
  // the account the user configured.
  if (!chosen) co_return make_error("No compatible authentication mechanism was found");
  // Only a starting value; each case below assigns the real reply.
  Result<Reply> r = make_error("");
  switch (*chosen) {
    case Mechanism::plain:
      // PLAIN is an empty authorization identity, NUL, user name, NUL, password. The
      // std::string(1, '\0') is needed because a "\0" literal would convert to an empty string. A
      // 4-byte name and a 6-byte password make 12 bytes, or 16 base64 characters.
      r = co_await command("AUTH PLAIN " + encode_base64(std::string(1, '\0') + t_.username + '\0' + t_.password));
      break;
    case Mechanism::login: {
      r = co_await command("AUTH LOGIN");
      // Each answer is sent only after a 334 prompt. Any other reply stays in r and is judged
      // after the switch, so the password is not sent once the name is refused.
      if (r && r->code == 334) r = co_await command(encode_base64(t_.username));
      if (r && r->code == 334) r = co_await command(encode_base64(t_.password));
      break;
    }
    case Mechanism::xoauth2: {
      // t_.password holds the bearer token here. The literal is split after "\x01" because the 'a'
      // of "auth" would otherwise be read as a further hex digit.
      r = co_await command("AUTH XOAUTH2 " +
                           encode_base64("user=" + t_.username + "\x01" "auth=Bearer " + t_.password + "\x01\x01"));
      if (r && r->code == 334) {
        // The challenge carries the provider's JSON error; an empty line asks for the final reply.
        auto detail = *r;
        r = co_await command("");
        // The copied challenge text goes in front, so describe() shows the provider's detail
        // first, while the code remains that of the final reply.
        if (r && r->code != 235) r->lines.insert(r->lines.begin(), detail.text());
      }
      break;
    }
  }
  if (!r) co_return make_error(r.error());
  if (r->code != 235) co_return make_error("authentication failed: " + r->describe());
  co_return ok_status();
}

// Waits for the reply, or for an error, and closes in either case; the connection cannot be used
// afterwards.
awaitable<void> Connection::quit() {
  auto r = co_await command("QUIT");
  (void)r;
  close();
}

}  // namespace dariv::smtp::detail
