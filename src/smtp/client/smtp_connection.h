// The SMTP dialogue on one connection: connect, TLS, greeting, EHLO, AUTH, the envelope and the
// message, QUIT. Internal to the SMTP client: smtp_transport.cpp runs it under its watchdog. A unit
// of its own so that neither half is slow to compile.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/streambuf.hpp>

#include "lib/result.h"
#include "net/tls.h"
#include "smtp/client/envelope.h"
#include "smtp/client/smtp_transport.h"

namespace dariv::smtp::detail {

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

// Shared by the dialogue and its watchdog; both run on one strand.
struct Watch {
  std::chrono::steady_clock::time_point overall;
  std::chrono::steady_clock::time_point step;
  std::chrono::milliseconds step_limit;
  bool accepted = false;  // the server took the message: nothing after this can undo the send
  void arm_step() { step = std::chrono::steady_clock::now() + step_limit; }
};

class Connection {
 public:
  Connection(boost::asio::any_io_executor ex, const SmtpTransport& t, Watch& w);

  void close();

  // Connect, secure, greet and authenticate.
  boost::asio::awaitable<Status> open();

  boost::asio::awaitable<Status> send(const Envelope& env, const std::string& data);

  // The open session answers NOOP with 250.
  boost::asio::awaitable<bool> probe();

 private:
  template <typename F>
  auto io(F&& f) {
    if (tls_) return f(*tls_);
    return f(sock_);
  }

  boost::asio::awaitable<Status> upgrade();

  boost::asio::awaitable<Status> write(const std::string& bytes);

  boost::asio::awaitable<Result<Reply>> read_reply();

  boost::asio::awaitable<Result<Reply>> command(const std::string& line);

  // Sends one command; a reply other than `code` or `alt` fails the step named `what`.
  boost::asio::awaitable<Status> expect(std::string line, int code, int alt, std::string what);

  boost::asio::awaitable<Status> ehlo();

  boost::asio::awaitable<Status> authenticate();

  // Polite end of the session; its failure changes nothing.
  boost::asio::awaitable<void> quit();

  const SmtpTransport& t_;
  Watch& watch_;
  boost::asio::ip::tcp::resolver resolver_;
  boost::asio::ip::tcp::socket sock_;
  std::optional<net::TlsStream> tls_;
  boost::asio::streambuf buf_;
  Extensions ext_;
};


}  // namespace dariv::smtp::detail
