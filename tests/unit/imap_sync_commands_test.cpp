// The connection test against a real Dovecot (scripts/peers/dovecot_peer.py), and against the
// scripted server for LIST answers Dovecot does not give.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "dovecot_suite.h"
#include "imap/client/session_pool.h"
#include "imap/client/step_limit.h"
#include "imap/client/sync_commands.h"
#include "imap_test_server.h"

namespace dariv::imap {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class ImapSyncCommands : public test::DovecotSuite<ImapSyncCommands> {
 protected:
  static ImapConfig config(std::string security = "tls") { return peer_config(std::move(security), true); }
};

TEST_F(ImapSyncCommands, ConnectionTestCountsFoldersAndLeavesThePoolAlone) {
  ImapConfig c = config("none");  // a pool key no other test uses
  auto ok = test::run_io(imap_test_connection(c));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "Connected successfully. Found 8 folder(s).");
  EXPECT_EQ(imap_session_pool().idle_count(c), 0u);

  ImapConfig wrong = c;
  wrong.password += "x";
  auto refused = test::run_io(imap_test_connection(wrong));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().substr(0, 13), "Login failed:");
  EXPECT_EQ(imap_session_pool().idle_count(wrong), 0u);
}

// The count must come from a LIST the server carried out: a refused or cut-off listing is no proof
// that the settings work.
TEST(ImapConnectionTestList, OnlyACompletedListCounts) {
  struct Case {
    std::string list_answer;  // "{tag}" stands for the LIST command's tag; empty: close the connection
    std::string result;       // the answer, or the start of the error text
    bool logout;
  };
  const std::string entries = "* LIST (\\HasNoChildren) \"/\" INBOX\r\n* LIST () \"/\" Sent\r\n";
  const std::vector<Case> cases = {
      {entries + "{tag} OK done\r\n", "Connected successfully. Found 2 folder(s).", true},
      {"{tag} OK done\r\n", "Connected successfully. Found 0 folder(s).", true},
      {entries + "{tag} NO [SERVERBUG] listing broke\r\n", "LIST failed: no response: code: ", false},
      {"{tag} BAD unknown command\r\n", "LIST failed: bad response: code: ", false},
      {entries, "LIST failed: connection lost", false},
  };
  ImapLimits saved = imap_limits();
  set_imap_limits({3s, 10s, 3s, 3s, 3s});  // room for an answer on a loaded two-core machine
  for (const auto& c : cases) {
    std::mutex mutex;
    std::vector<std::string> words;
    std::string answer;
    {
      test::ScriptedImapServer server([&](test::ScriptedImapServer::Client& client) {
        client.send("* OK ready\r\n");
        for (std::string line = client.line(); !line.empty(); line = client.line()) {
          std::string tag = line.substr(0, line.find(' '));
          std::string word = line.substr(tag.size() + 1, line.find(' ', tag.size() + 1) - tag.size() - 1);
          {
            std::lock_guard lock(mutex);
            words.push_back(word);
          }
          if (word == "LIST") {
            std::string text = c.list_answer;
            for (auto at = text.find("{tag}"); at != std::string::npos; at = text.find("{tag}")) text.replace(at, 5, tag);
            client.send(text);
            if (text.find(tag + " ") == std::string::npos) return;
          } else {
            client.send(tag + " OK done\r\n");
          }
        }
      });
      ImapConfig config{"127.0.0.1", server.port(), "none", "u", "p", "password", false};
      auto r = test::run_io(imap_test_connection(config));
      answer = r ? *r : r.error();
      EXPECT_EQ(imap_session_pool().idle_count(config), 0u);
    }
    EXPECT_EQ(answer.substr(0, c.result.size()), c.result) << c.list_answer;
    std::lock_guard lock(mutex);
    bool logged_out = !words.empty() && words.back() == "LOGOUT";
    EXPECT_EQ(logged_out, c.logout) << c.list_answer;
  }
  set_imap_limits(saved);
}

}  // namespace
}  // namespace dariv::imap
