#include "smtp/client/smtp_transport.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "lib/base64.h"
#include "net/tls.h"

namespace dariv::smtp {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace asio::experimental::awaitable_operators;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::atomic<std::int64_t> g_send_ms{120'000};
std::atomic<std::int64_t> g_test_ms{20'000};
std::atomic<std::int64_t> g_step_ms{60'000};

// A reply line longer than this is not SMTP; the buffer never grows past it.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

struct Reply {
  int code = 0;
  std::vector<std::string> lines;

  std::string text() const {
    std::string t;
    for (const auto& l : lines) t += (t.empty() ? "" : " ") + l;
    return t;
  }
  std::string describe() const {
    return std::string(code >= 500 ? "permanent" : "transient") + " error (" + std::to_string(code) + "): " + text();
  }
};

struct Extensions {
  bool starttls = false;
  bool eight_bit_mime = false;
  bool smtputf8 = false;
  std::set<std::string> auth;
};

Extensions read_extensions(const Reply& ehlo) {
  Extensions ext;
  for (std::size_t i = 1; i < ehlo.lines.size(); ++i) {
    std::string line = upper(ehlo.lines[i]);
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
        if (e > p) ext.auth.insert(rest.substr(p, e - p));
        p = e + 1;
      }
    }
  }
  return ext;
}

// Shared by the dialogue and its watchdog; both run on one strand.
struct Watch {
  Clock::time_point overall;
  Clock::time_point step;
  std::chrono::milliseconds step_limit;
  bool accepted = false;  // the server took the message: nothing after this can undo the send
  void arm_step() { step = Clock::now() + step_limit; }
};

class Connection {
 public:
  Connection(asio::any_io_executor ex, const SmtpTransport& t, Watch& w)
      : t_(t), watch_(w), resolver_(ex), sock_(ex), buf_(kMaxReplyBytes) {}

  void close() {
    boost::system::error_code ignored;
    resolver_.cancel();
    if (tls_) tls_->lowest_layer().close(ignored);
    sock_.close(ignored);
  }

  // Connect, secure, greet and authenticate.
  awaitable<Status> open() {
    watch_.arm_step();
    auto [rec, endpoints] = co_await resolver_.async_resolve(t_.host, std::to_string(t_.port), use_tuple);
    if (rec) co_return make_error("cannot resolve " + t_.host + ": " + rec.message());
    watch_.arm_step();
    auto [cec, ep] = co_await asio::async_connect(sock_, endpoints, use_tuple);
    (void)ep;
    if (cec) co_return make_error("cannot connect to " + t_.host + ":" + std::to_string(t_.port) + ": " + cec.message());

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
      if (auto ok = co_await ehlo(); !ok) co_return ok;
    }
    co_return co_await authenticate();
  }

  awaitable<Status> send(const Envelope& env, const std::string& data) {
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
    for (const auto& rcpt : env.to)
      if (auto ok = co_await expect("RCPT TO:<" + rcpt + ">", 250, 251, "RCPT TO <" + rcpt + ">"); !ok)
        co_return ok;
    if (auto ok = co_await expect("DATA", 354, 354, "DATA"); !ok) co_return ok;
    std::string payload = dot_stuff(data);
    if (auto ok = co_await write(payload); !ok) co_return ok;
    auto r = co_await read_reply();
    if (!r) co_return make_error(r.error());
    if (r->code != 250) co_return make_error("message refused: " + r->describe());
    watch_.accepted = true;
    // The message is delivered; a server that stalls on QUIT only delays the answer a little.
    watch_.step_limit = std::min(watch_.step_limit, std::chrono::milliseconds(5000));
    co_await quit();
    co_return ok_status();
  }

  // The open session answers NOOP with 250.
  awaitable<bool> probe() {
    auto r = co_await command("NOOP");
    bool ok = r && r->code == 250;
    co_await quit();
    co_return ok;
  }

 private:
  template <typename F>
  auto io(F&& f) {
    if (tls_) return f(*tls_);
    return f(sock_);
  }

  awaitable<Status> upgrade() {
    tls_.emplace(std::move(sock_), *t_.tls_context);
    if (auto ok = net::prepare_tls_client(*tls_, t_.host, t_.accept_invalid_certs); !ok) co_return ok;
    watch_.arm_step();
    auto [ec] = co_await tls_->async_handshake(asio::ssl::stream_base::client, use_tuple);
    if (ec) co_return make_error("TLS handshake failed: " + net::describe_tls_error(ec, *tls_));
    co_return ok_status();
  }

  awaitable<Status> write(const std::string& bytes) {
    watch_.arm_step();
    auto [ec, n] = co_await io([&](auto& s) { return asio::async_write(s, asio::buffer(bytes), use_tuple); });
    (void)n;
    if (ec) co_return make_error("write failed: " + ec.message());
    co_return ok_status();
  }

  awaitable<Result<Reply>> read_reply() {
    Reply reply;
    for (;;) {
      watch_.arm_step();
      auto [ec, n] = co_await io([&](auto& s) { return asio::async_read_until(s, buf_, "\r\n", use_tuple); });
      if (ec == asio::error::eof) co_return make_error("connection closed by the server");
      if (ec == asio::error::not_found) co_return make_error("server reply too long");
      if (ec) co_return make_error("read failed: " + ec.message());
      // A streambuf's readable bytes are one contiguous buffer.
      asio::const_buffer readable = buf_.data();
      std::string line(static_cast<const char*>(readable.data()), n - 2);
      buf_.consume(n);
      if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
          !std::isdigit(static_cast<unsigned char>(line[1])) || !std::isdigit(static_cast<unsigned char>(line[2])) ||
          (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
        co_return make_error("malformed server reply");
      int code = std::stoi(line.substr(0, 3));
      if (reply.lines.empty()) reply.code = code;
      else if (code != reply.code) co_return make_error("malformed server reply");
      reply.lines.push_back(line.size() > 4 ? line.substr(4) : std::string());
      if (line.size() == 3 || line[3] == ' ') co_return reply;
      if (reply.lines.size() > 1000) co_return make_error("server reply too long");
    }
  }

  awaitable<Result<Reply>> command(const std::string& line) {
    if (auto ok = co_await write(line + "\r\n"); !ok) co_return make_error(ok.error());
    co_return co_await read_reply();
  }

  // Sends one command; a reply other than `code` or `alt` fails the step named `what`.
  awaitable<Status> expect(std::string line, int code, int alt, std::string what) {
    auto r = co_await command(line);
    if (!r) co_return make_error(r.error());
    if (r->code != code && r->code != alt)
      co_return make_error(what + ": " + r->describe());
    co_return ok_status();
  }

  awaitable<Status> ehlo() {
    auto r = co_await command("EHLO [127.0.0.1]");
    if (!r) co_return make_error(r.error());
    if (r->code != 250) co_return make_error("EHLO: " + r->describe());
    ext_ = read_extensions(*r);
    co_return ok_status();
  }

  awaitable<Status> authenticate() {
    std::optional<Mechanism> chosen;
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
    Result<Reply> r = make_error("");
    switch (*chosen) {
      case Mechanism::plain:
        r = co_await command("AUTH PLAIN " + encode_base64(std::string(1, '\0') + t_.username + '\0' + t_.password));
        break;
      case Mechanism::login: {
        r = co_await command("AUTH LOGIN");
        if (r && r->code == 334) r = co_await command(encode_base64(t_.username));
        if (r && r->code == 334) r = co_await command(encode_base64(t_.password));
        break;
      }
      case Mechanism::xoauth2: {
        r = co_await command("AUTH XOAUTH2 " +
                             encode_base64("user=" + t_.username + "\x01" "auth=Bearer " + t_.password + "\x01\x01"));
        if (r && r->code == 334) {
          // The challenge carries the provider's JSON error; an empty line asks for the final reply.
          auto detail = *r;
          r = co_await command("");
          if (r && r->code != 235) r->lines.insert(r->lines.begin(), detail.text());
        }
        break;
      }
    }
    if (!r) co_return make_error(r.error());
    if (r->code != 235) co_return make_error("authentication failed: " + r->describe());
    co_return ok_status();
  }

  // Polite end of the session; its failure changes nothing.
  awaitable<void> quit() {
    auto r = co_await command("QUIT");
    (void)r;
    close();
  }

  const SmtpTransport& t_;
  Watch& watch_;
  tcp::resolver resolver_;
  tcp::socket sock_;
  std::optional<net::TlsStream> tls_;
  asio::streambuf buf_;
  Extensions ext_;
};

enum class Expiry { overall, step, none };

awaitable<Expiry> watchdog(Watch& w, Connection& c) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    auto now = Clock::now();
    if (now >= w.overall || now >= w.step) {
      // Closing aborts whatever the dialogue is waiting for, TLS included.
      c.close();
      co_return now >= w.overall ? Expiry::overall : Expiry::step;
    }
    timer.expires_at(std::min(w.overall, w.step));
    auto [ec] = co_await timer.async_wait(use_tuple);
    if (ec) co_return Expiry::none;
  }
}

template <typename Body>
awaitable<SessionOutcome> run_session(const SmtpTransport& t, std::chrono::milliseconds limit, Body body) {
  auto ex = co_await asio::this_coro::executor;
  // The dialogue and its watchdog share the connection; a strand keeps them off each other.
  auto strand = asio::make_strand(ex);
  co_return co_await asio::co_spawn(
      strand,
      [&t, limit, body]() -> awaitable<SessionOutcome> {
        Watch w{Clock::now() + limit, {}, std::chrono::milliseconds(g_step_ms.load())};
        w.arm_step();
        Connection c(co_await asio::this_coro::executor, t, w);
        auto r = co_await (body(c) || watchdog(w, c));
        if (r.index() == 0) {
          auto v = std::get<0>(std::move(r));
          if (!v) co_return SessionOutcome{SessionOutcome::Kind::failed, false, v.error()};
          co_return SessionOutcome{SessionOutcome::Kind::done, *v, {}};
        }
        if (w.accepted) co_return SessionOutcome{SessionOutcome::Kind::done, true, {}};
        if (std::get<1>(r) == Expiry::overall) co_return SessionOutcome{SessionOutcome::Kind::timed_out, false, {}};
        co_return SessionOutcome{SessionOutcome::Kind::failed, false,
                                 "timed out waiting for the server after " +
                                     std::to_string(g_step_ms.load() / 1000) + "s"};
      },
      asio::use_awaitable);
}

}  // namespace

void set_smtp_limits(SmtpLimits limits) {
  g_send_ms = limits.send.count();
  g_test_ms = limits.test.count();
  g_step_ms = limits.step.count();
}

SmtpLimits smtp_limits() {
  return {std::chrono::milliseconds(g_send_ms.load()), std::chrono::milliseconds(g_test_ms.load()),
          std::chrono::milliseconds(g_step_ms.load())};
}

Result<SmtpTransport> build_smtp_transport(const SmtpConfig& config) {
  SmtpTransport t;
  t.host = config.host;
  t.port = config.port;
  t.security = config.security;
  t.username = config.username;
  t.password = config.password;
  t.accept_invalid_certs = config.accept_invalid_certs;
  if (config.auth_method == "oauth2") t.mechanisms = {Mechanism::xoauth2};
  else t.mechanisms = {Mechanism::plain, Mechanism::login};

  // A typo in the security word must never mean "send the password in the clear".
  std::string mode = lower(config.security);
  if (mode == "tls" || mode == "ssl") t.tls = TlsMode::implicit;
  else if (mode == "starttls") t.tls = TlsMode::starttls;
  else if (mode == "none") t.tls = TlsMode::none;
  else return make_error("Unknown security mode: " + config.security + ". Use \"tls\", \"starttls\", or \"none\".");

  if (t.tls != TlsMode::none) {
    auto ctx = net::make_tls_client_context(config.accept_invalid_certs);
    if (!ctx) {
      if (config.accept_invalid_certs) return make_error("SMTP TLS params error: " + ctx.error());
      return make_error((t.tls == TlsMode::implicit ? "SMTP relay error: " : "SMTP STARTTLS error: ") + ctx.error());
    }
    t.tls_context = std::move(*ctx);
  }
  return t;
}

awaitable<SessionOutcome> send_message(const SmtpTransport& t, const Envelope& env, std::string data,
                                       std::chrono::milliseconds limit) {
  co_return co_await run_session(t, limit, [&env, &data](Connection& c) -> awaitable<Result<bool>> {
    if (auto ok = co_await c.open(); !ok) co_return make_error(ok.error());
    if (auto ok = co_await c.send(env, data); !ok) co_return make_error(ok.error());
    co_return true;
  });
}

awaitable<SessionOutcome> test_connection(const SmtpTransport& t, std::chrono::milliseconds limit) {
  co_return co_await run_session(t, limit, [](Connection& c) -> awaitable<Result<bool>> {
    if (auto ok = co_await c.open(); !ok) co_return make_error(ok.error());
    co_return co_await c.probe();
  });
}

}  // namespace dariv::smtp
