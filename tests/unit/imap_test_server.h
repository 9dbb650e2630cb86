// A scripted IMAP server on 127.0.0.1 for what Dovecot cannot be made to do: go silent, answer late,
// send odd greetings. Each accepted connection is handed to `serve` on a thread of its own, with
// blocking helpers to read the client's lines and write answers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dariv::test {

class ScriptedImapServer {
 public:
  struct Client {
    int fd;
    std::string pending;

    void send(const std::string& text) { (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }
    // The next line without its CR LF; empty once the client is gone or after `wait`.
    std::string line(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
      auto deadline = std::chrono::steady_clock::now() + wait;
      while (pending.find("\r\n") == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
        char buf[4096];
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return {};
        pending.append(buf, static_cast<std::size_t>(n));
      }
      auto end = pending.find("\r\n");
      std::string l = pending.substr(0, end);
      pending.erase(0, end + 2);
      return l;
    }
    // Keeps the connection open without a word until the client closes it.
    void stay_silent() {
      char buf[256];
      while (::recv(fd, buf, sizeof buf, 0) > 0) {
      }
    }
  };

  explicit ScriptedImapServer(std::function<void(Client&)> serve) : serve_(std::move(serve)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 16);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] {
      while (true) {
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        std::lock_guard lock(mutex_);
        if (stopping_) {
          ::close(fd);
          return;
        }
        ++accepted_;
        fds_.push_back(fd);
        threads_.emplace_back([this, fd] {
          Client c{fd, {}};
          serve_(c);
          ::shutdown(fd, SHUT_RDWR);
        });
      }
    });
  }

  ~ScriptedImapServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    for (auto& t : threads_) t.join();
    for (int fd : fds_) ::close(fd);
  }

  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  std::function<void(Client&)> serve_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::atomic<int> accepted_{0};
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
};

}  // namespace dariv::test

#include <exception>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace dariv::test {

// The one context of every test in the process. A pooled session keeps the sockets made on the
// context it was opened on, so each call must run on that same context: a context per result type
// would leave a session checked out by a later call waiting on a reactor that nobody runs.
// It is never destroyed: the static session pool, destroyed at exit, still holds its sockets.
inline boost::asio::io_context& test_io_context() {
  static auto* io = new boost::asio::io_context;
  return *io;
}

// Runs a coroutine to its end. The context outlives the call, as the product's runtime does.
template <typename T>
T run_io(boost::asio::awaitable<T> op) {
  boost::asio::io_context& io = test_io_context();
  io.restart();
  std::optional<T> out;
  std::exception_ptr failure;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(op)); },
      [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

}  // namespace dariv::test
