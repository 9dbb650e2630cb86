// Helpers shared by the library's tests: running a coroutine to its end, reading the case tables,
// and a scripted peer for what a real server cannot be made to do.
#pragma once

#include <algorithm>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <spdlog/sinks/ostream_sink.h>

#include "imap_stream/response_stream.h"
#include "log.h"

namespace corvane::test {

template <typename T>
T run(asio::awaitable<T> op) {
  asio::io_context io;
  std::optional<T> out;
  std::exception_ptr failure;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(op)); },
      [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

// C escapes of the case tables: \r \n \t \\ \" \xNN.
inline std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char e = s[++i];
    switch (e) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'x': out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)); i += 2; break;
      default: out += e;
    }
  }
  return out;
}

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The server side of a connection, played by the test: every complete line the client writes is
// handed to `respond`, whose answer becomes readable. An empty read buffer reads as the end of the
// stream, i.e. a server that closed the connection.
struct PeerState {
  std::string to_client;
  std::string from_client;
  std::size_t seen = 0;
  std::size_t chunk = SIZE_MAX;  // largest read handed out
  std::size_t reads = 0;
  std::vector<std::size_t> room;  // the free space offered by each read
  // Whether the peer tells how much a read hands out at once, as a stream reading ahead does.
  bool tells_buffered = false;
  bool fail_writes = false;
  std::function<std::string(const std::string& line)> respond = [](const std::string&) { return std::string(); };
};

class ScriptedPeer final : public ByteStream {
 public:
  explicit ScriptedPeer(std::shared_ptr<PeerState> state) : state_(std::move(state)) {}

  asio::awaitable<std::pair<error_code, std::size_t>> read_some(char* data, std::size_t size) override {
    auto& s = *state_;
    ++s.reads;
    s.room.push_back(size);
    std::size_t n = std::min({size, s.chunk, s.to_client.size()});
    std::copy_n(s.to_client.data(), n, data);
    s.to_client.erase(0, n);
    co_return std::pair{error_code{}, n};
  }

  asio::awaitable<std::pair<error_code, std::size_t>> write_some(const char* data, std::size_t size) override {
    auto& s = *state_;
    if (s.fail_writes) co_return std::pair{error_code(asio::error::broken_pipe), std::size_t{0}};
    s.from_client.append(data, size);
    std::size_t end;
    while ((end = s.from_client.find("\r\n", s.seen)) != std::string::npos) {
      std::string line = s.from_client.substr(s.seen, end - s.seen);
      s.seen = end + 2;
      s.to_client += s.respond(line);
    }
    co_return std::pair{error_code{}, size};
  }

  std::size_t buffered() const override {
    const auto& s = *state_;
    return s.tells_buffered ? std::min(s.chunk, s.to_client.size()) : 0;
  }

 private:
  std::shared_ptr<PeerState> state_;
};

// The tag at the start of a client line ("A0001 NOOP" gives "A0001").
inline std::string tag_of(const std::string& line) { return line.substr(0, line.find(' ')); }

// Captures the library's log lines at trace level while it lives.
class TraceCapture {
 public:
  TraceCapture() {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    sink->set_pattern("%n %v");
    log::set_logger_factory([sink](std::string_view target) {
      auto logger = std::make_shared<spdlog::logger>(std::string(target), sink);
      logger->set_level(spdlog::level::trace);
      return logger;
    });
  }
  ~TraceCapture() { log::set_logger_factory(nullptr); }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

}  // namespace corvane::test
