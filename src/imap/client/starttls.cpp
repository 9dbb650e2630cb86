// The plain part of "starttls" for the session's connection. Apart from connect.cpp, which was the
// slowest unit of the build to compile with it.
#include <cctype>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "imap/client/byte_streams.h"
#include "imap/client/step_limit.h"
#include "lib/text.h"

namespace dariv::imap {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// A greeting or STARTTLS answer longer than this is not IMAP; the buffer never grows past it.
constexpr std::size_t kRawLineLimit = 4096;

awaitable<std::pair<error_code, std::size_t>> read_line(tcp::socket& socket, std::string& buffer) {
  auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer, kRawLineLimit), "\r\n", use_tuple);
  co_return std::pair{ec, n};
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

}  // namespace

// Greeting, STARTTLS and its tagged answer, read as whole lines.

awaitable<Status> negotiate_starttls(tcp::socket& socket) {
  const Millis step = imap_limits().step;
  std::string buffer;
  auto greeting = co_await within(step, read_line(socket, buffer));
  if (!greeting) co_return make_error(timed_out_text("Reading server greeting", step));
  auto [gec, glen] = *greeting;
  if (gec == asio::error::not_found) co_return make_error("Unexpected server greeting: " + utf8_lossy(buffer));
  if (gec) co_return make_error("Failed to read server greeting: " + gec.message());
  std::string line = buffer.substr(0, glen);
  // Only "* OK" invites a login; PREAUTH or BYE must not be answered with STARTTLS.
  if (!starts_with_nocase(line, "* OK")) co_return make_error("Unexpected server greeting: " + utf8_lossy(line));
  buffer.erase(0, glen);

  auto [wec, written] = co_await asio::async_write(socket, asio::buffer("a001 STARTTLS\r\n", 15), use_tuple);
  (void)written;
  if (wec) co_return make_error("Failed to send STARTTLS: " + wec.message());

  // Untagged lines (a CAPABILITY) may come before the tagged answer; all of them share one limit.
  auto answer = co_await within(step, [&]() -> awaitable<Result<std::string>> {
    std::string read;
    while (true) {
      auto [ec, n] = co_await read_line(socket, buffer);
      if (ec == asio::error::not_found) co_return make_error("STARTTLS rejected: " + utf8_lossy(read + buffer));
      if (ec) co_return make_error("Failed to read STARTTLS response: " + ec.message());
      std::string l = buffer.substr(0, n);
      buffer.erase(0, n);
      read += l;
      if (!starts_with_nocase(l, "a001 ")) continue;
      if (starts_with_nocase(l, "a001 OK")) co_return read;
      co_return make_error("STARTTLS rejected: " + utf8_lossy(read));
    }
  }());
  if (!answer) co_return make_error(timed_out_text("STARTTLS response", step));
  if (!*answer) co_return make_error(answer->error());
  // Whatever arrived after the tagged OK came in the clear and could have been injected by anyone
  // on the path; it goes with `buffer`, never into the TLS session.
  co_return ok_status();
}

}  // namespace dariv::imap
