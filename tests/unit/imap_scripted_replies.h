// A scripted IMAP server driven by one reply function: the greeting, then for each command line the
// text the function answers (nothing for silence). The command lines it received are kept, guarded,
// because the test reads them while the server's thread may still be waiting for the next one.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imap/client/records.h"
#include "imap/client/step_limit.h"
#include "imap_test_server.h"

namespace dariv::test {

class ScriptedReplies {
 public:
  // `reply(tag, command)`: the text to send, "" to stay silent; text ending in `kHangUp` is sent
  // without it and then the connection is closed.
  using Reply = std::function<std::string(const std::string& tag, const std::string& command)>;
  static constexpr const char* kHangUp = "\x01hang up";

  explicit ScriptedReplies(Reply reply)
      : state_(std::make_shared<State>()),
        server_([state = state_, reply = std::move(reply)](ScriptedImapServer::Client& c) {
          c.send("* OK ready\r\n");
          for (std::string line = c.line(); !line.empty(); line = c.line()) {
            std::string tag = line.substr(0, line.find(' '));
            std::string command = line.substr(tag.size() + 1);
            {
              std::lock_guard lock(state->mutex);
              state->commands.push_back(command);
            }
            std::string answer = command.rfind("LOGIN ", 0) == 0 ? tag + " OK logged in\r\n" : reply(tag, command);
            const std::string hang_up = kHangUp;
            bool last = answer.size() >= hang_up.size() && answer.compare(answer.size() - hang_up.size(), hang_up.size(), hang_up) == 0;
            if (last) answer.resize(answer.size() - hang_up.size());
            c.send(answer);
            if (last) return;
          }
        }) {}

  std::uint16_t port() const { return server_.port(); }
  int connections() const { return server_.accepted(); }
  // The commands after LOGIN, joined by "|".
  std::string commands() const {
    std::lock_guard lock(state_->mutex);
    std::string joined;
    for (const auto& c : state_->commands)
      if (c.rfind("LOGIN ", 0) != 0) joined += c + "|";
    return joined;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<std::string> commands;
  };
  std::shared_ptr<State> state_;
  ScriptedImapServer server_;
};

// For suites against the scripted server: every limit one second (ten for the whole connect), so a
// silent server costs a second; the product's limits come back afterwards.
class ScriptedImapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = imap::imap_limits();
    imap::ImapLimits limits;
    limits.step = limits.probe = limits.logout = limits.search = limits.fetch = std::chrono::seconds(1);
    limits.connection = std::chrono::seconds(10);
    imap::set_imap_limits(limits);
  }
  void TearDown() override { imap::set_imap_limits(saved_); }
  static ImapConfig config(std::uint16_t port) { return {"127.0.0.1", port, "none", "u", "p", "password", false}; }

 private:
  imap::ImapLimits saved_;
};

}  // namespace dariv::test
