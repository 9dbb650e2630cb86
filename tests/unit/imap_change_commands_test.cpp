// Move, delete and append against real Dovecots, one announcing MOVE and one that does not, and the
// choice of the copy road against a scripted server (Dovecot carries out an unannounced MOVE).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dovecot_peer.h"
#include "imap/client/change_commands.h"
#include "imap/client/command_frame.h"
#include "imap/client/flag_commands.h"
#include "imap/client/folder_commands.h"
#include "imap/client/mail_ops.h"
#include "imap_test_server.h"
#include "lib/base64.h"
#include "log_capture.h"
#include "source_tree.h"

namespace dariv::imap {
namespace {

namespace asio = boost::asio;
using corvane::test::DovecotPeer;
using Client = test::ScriptedImapServer::Client;

// Turns a result into one string, so a single EXPECT_EQ covers both outcomes: success reads
// "null", and after a failure the mismatch prints the error text itself.
std::string text_of(const Result<std::nullptr_t>& r) { return r ? "null" : r.error(); }
// Used where the server's own wording follows a fixed start. substr clamps n, so a text shorter
// than n compares unequal instead of throwing.
std::string prefix(const std::string& text, std::size_t n) { return text.substr(0, n); }

// Points at port 1 of the loopback address, where nothing is expected to listen. A call that gives
// its proper answer with this configuration got there without a server.
ImapConfig unreachable() { return {"127.0.0.1", 1, "none", "u", "p", "password", false}; }

ImapConfig config_of(const DovecotPeer& peer) {
  return {"127.0.0.1", static_cast<std::uint16_t>(peer.port), "none", peer.user, peer.password, "password", false};
}

// Produces the form imap_append_message takes: encoded with the standard alphabet, then stripped
// of padding and moved to the URL alphabet. "ab" gives "YWI=" and so "YWI"; the bytes ff ff give
// "//8=" and so "__8".
std::string base64url(std::string_view bytes) {
  std::string text = encode_base64(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

// The parameter picks the peer: true for the one announcing MOVE, false for the other. Both live
// as long as the suite, so changes to a mailbox carry over from test to test. The tests therefore
// compare counts with one taken at their start and use separate UIDs: 1 to 4 for moving, 7 and 8
// for deleting. A new test must pick its UIDs with that in mind.
class ImapChangeCommands : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    // Suite set-up runs once for both parameter values, so both peers are started here whichever
    // one a test will use.
    with_move_ = corvane::test::start_dovecot_peer(dariv::test::source_path("scripts/peers/dovecot_peer.py"), {"--messages", "8"});
    without_move_ = corvane::test::start_dovecot_peer(dariv::test::source_path("scripts/peers/dovecot_peer.py"), {"--messages", "8", "--no-move"});
  }
  static void TearDownTestSuite() {
    with_move_.stop();
    without_move_.stop();
  }
  void SetUp() override {
    // A fatal failure in SetUp makes googletest skip the test body, which would otherwise try to
    // connect to port 0.
    if (with_move_.port == 0 || without_move_.port == 0) GTEST_FAIL() << "a Dovecot peer did not start";
  }
  static ImapConfig config() { return config_of(GetParam() ? with_move_ : without_move_); }

  static std::uint32_t count(const std::string& folder) {
    auto status = test::run_io(imap_get_folder_status(config(), folder));
    // A failed status call gives a number far above the eight messages of a peer. Even if the
    // calls before and after a move both fail, 9999 does not equal 9999 - 2, so the test still
    // fails.
    return status ? status->exists : 9999;
  }
  static std::uint32_t uid_next(const std::string& folder) {
    auto status = test::run_io(imap_get_folder_status(config(), folder));
    // IMAP UIDs start at 1, so the 0 of a failed call cannot name a stored message.
    return status ? status->uidnext : 0;
  }
  static std::string move(std::vector<std::uint32_t> uids, std::string destination) {
    return text_of(test::run_io(imap_move_messages(config(), "INBOX", std::move(uids), std::move(destination))));
  }
  static DovecotPeer with_move_, without_move_;
};
DovecotPeer ImapChangeCommands::with_move_;
DovecotPeer ImapChangeCommands::without_move_;

// The inbox count is taken once, so the expected drops add up: 2 after the first move, 3 after the
// second, and still 3 after the refused one.
TEST_P(ImapChangeCommands, MoveToExistingMissingAndUncreatableFolders) {
  std::uint32_t inbox = count("INBOX");
  EXPECT_EQ(move({2, 1}, "Archive"), "null");
  EXPECT_EQ(count("Archive"), 2u);
  EXPECT_EQ(count("INBOX"), inbox - 2);

  {
    // The capture covers this one move. A logged failure followed by "null" means the first
    // attempt was refused, the folder was created and a second attempt succeeded. The text says
    // UID COPY for both parameter values, the peer announcing MOVE included.
    test::LogCapture logs;
    EXPECT_EQ(move({3}, "Made By Move"), "null");
    EXPECT_TRUE(logs.has("info brelmo::imap::client [imap] UID COPY to 'Made By Move' failed (no response: "));
  }
  EXPECT_EQ(count("Made By Move"), 1u);
  EXPECT_EQ(count("INBOX"), inbox - 3);

  // Dovecot refuses a name with an empty level, to CREATE as to COPY; nothing leaves the inbox.
  const std::string uncreatable = "UID COPY failed after creating 'Bad..Name': no response: ";
  EXPECT_EQ(prefix(move({4}, "Bad..Name"), uncreatable.size()), uncreatable);
  EXPECT_EQ(count("INBOX"), inbox - 3);

  // An empty list succeeds even without a reachable server, so it has to be settled before
  // connecting.
  EXPECT_EQ(text_of(test::run_io(imap_move_messages(unreachable(), "INBOX", {}, "Archive"))), "null");
}

TEST_P(ImapChangeCommands, DeleteRemovesOnlyTheNamedMessages) {
  std::uint32_t inbox = count("INBOX");
  // Another client's \Deleted mark is its own business: only the named UIDs are expunged.
  ASSERT_EQ(text_of(test::run_io(imap_set_flags(config(), "INBOX", {7}, {"Deleted"}, true))), "null");
  // Naming UID 8 twice is accepted and removes one message, hence inbox - 1 below.
  EXPECT_EQ(text_of(test::run_io(imap_delete_messages(config(), "INBOX", {8, 8}))), "null");
  EXPECT_EQ(count("INBOX"), inbox - 1);
  // A server leaves UIDs that no longer exist out of its answer. One entry with UID 7 thus shows
  // both that 8 is gone and that the message marked by the other client survived.
  auto left = test::run_io(imap_fetch_flags(config(), "INBOX", {7, 8}));
  ASSERT_TRUE(left) << left.error();
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].uid, 7u);

  // A missing folder fails at SELECT, before any message is marked or expunged.
  const std::string no_folder = "SELECT Nowhere failed: no response: ";
  EXPECT_EQ(prefix(text_of(test::run_io(imap_delete_messages(config(), "Nowhere", {1}))), no_folder.size()), no_folder);
  EXPECT_EQ(text_of(test::run_io(imap_delete_messages(unreachable(), "INBOX", {}))), "null");
}

TEST_P(ImapChangeCommands, AppendStoresTheBytesAsSent) {
  // Eight-bit bytes, no line end at the close, and lengths that end the text on each of the three
  // places a base64 group can. (Lines end in CR LF: Dovecot's Maildir keeps bare LFs as line ends.)
  const std::string message =
      "From: Dariv <dariv@example.test>\r\nSubject: R\xc3\xa4ksm\xc3\xb6rg\xc3\xa5s\r\n\r\nline one\r\nline\ttwo \xff\xfe";
  struct Case {
    std::string body;
    std::optional<std::string> flags;
    bool read;
  };
  // The lengths are n, n + 1, n + 2 and n + 3, which covers each remainder modulo 3. The flags
  // cover a list with \Seen, no list, an empty list, and a list with a keyword but without \Seen;
  // the first alone may make the message read.
  std::vector<Case> cases = {{message, "(\\Seen)", true}, {message + "x", std::nullopt, false},
                             {message + "xy", "()", false}, {message + "xyz", "(\\Draft $Label)", false}};
  for (const auto& c : cases) {
    // UIDNEXT must be read before the append: it is the UID the new message will get, provided
    // nothing else is added to Sent in between.
    std::uint32_t uid = uid_next("Sent");
    ASSERT_EQ(text_of(test::run_io(imap_append_message(config(), "Sent", c.flags, base64url(c.body)))), "null");
    std::string stored;
    bool read = false;
    auto r = test::run_io(run_imap_command<Unit>(config(), "Sent", [&](CommandSession& s) -> asio::awaitable<Result<Unit>> {
      auto items = co_await fetch_body_with_flags(s.session, std::to_string(uid));
      if (!items) co_return make_error(items.error());
      // The order matters, because each test guards the dereference in the next. A missing message
      // or body ends as an error in r and not as a null access.
      if (items->size() != 1 || !(*items)[0] || !(*items)[0]->fetch_body()) co_return make_error("no message");
      stored = std::string(*(*items)[0]->fetch_body());
      // The server may report further flags next to \Seen, so the loop looks for it anywhere in
      // the list.
      for (auto f : (*items)[0]->fetch_flags()) read = read || f.kind == corvane::MessageFlag::Kind::Seen;
      co_return Unit{};
    }));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(stored, c.body);
    EXPECT_EQ(read, c.read) << c.flags.value_or("null");
  }

  // The library reports a refused APPEND by its kind alone: the server's NO ends the exchange.
  EXPECT_EQ(text_of(test::run_io(imap_append_message(config(), "Nowhere", std::nullopt, base64url(message)))),
            "APPEND failed: could not append mail to mailbox");
}

// With an unreachable server, a decoding or flag error instead of a connection error proves that
// the input was checked first.
TEST(ImapAppend, BadInputIsRefusedBeforeAnyConnection) {
  struct Case {
    std::optional<std::string> flags;
    std::string raw;
    std::string error;
  };
  // Offsets count from 0: the padding in "YWI=" is at 3, and "_/8" gets past the valid underscore
  // to stop at 1. Five characters cannot be base64, as the one left after a group of four holds
  // just 6 bits. Flags must be one parenthesised list with nothing after it, since a literal
  // marker or a line break there would change the command sent. The error text shows CR and LF as
  // question marks.
  std::vector<Case> cases = {
      {std::nullopt, "YWI=", "base64url decode failed: invalid byte 0x3d '=' at offset 3"},
      {std::nullopt, "+/8", "base64url decode failed: invalid byte 0x2b '+' at offset 0"},
      {std::nullopt, "_/8", "base64url decode failed: invalid byte 0x2f '/' at offset 1"},
      {std::nullopt, "YWJjZ", "base64url decode failed: invalid length 5"},
      {"(\\Seen) {5}", "YWI", "invalid flag: (\\Seen) {5}"},
      {"\\Seen", "YWI", "invalid flag: \\Seen"},
      {"(\\Seen)\r\nA9 DELETE INBOX", "YWI", "invalid flag: (\\Seen)??A9 DELETE INBOX"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text_of(test::run_io(imap_append_message(unreachable(), "Sent", c.flags, c.raw))), c.error) << c.raw;
}

// Answers every command with OK (CAPABILITY by the script) and records the command lines.
std::function<void(Client&)> serve(const std::string& capability, std::vector<std::string>& lines) {
  // Both captures are references, so the capability string and the vector must outlive the server
  // that runs this function.
  return [&capability, &lines](Client& c) {
    c.send("* OK\r\n");
    for (std::string line = c.line(); !line.empty(); line = c.line()) {
      // The reply has to repeat the client's tag, the text before the first space; the remainder
      // is what gets recorded.
      std::string tag = line.substr(0, line.find(' '));
      std::string command = line.substr(tag.size() + 1);
      lines.push_back(command);
      if (command == "CAPABILITY") c.send("* CAPABILITY " + capability + "\r\n" + tag + " OK done\r\n");
      else c.send(tag + " OK done\r\n");
    }
  };
}

TEST(ImapMoveCommand, UsesMoveOnlyWhenTheServerAnnouncesIt) {
  struct Case {
    std::string capability;
    std::string lines;  // after LOGIN
  };
  // Without MOVE the same effect takes a copy, a \Deleted mark and an expunge, in that order, so
  // that nothing is removed before its copy exists. UID EXPUNGE belongs to UIDPLUS, and the second
  // CAPABILITY comes just before it. The UIDs go out as given, in their order and with the
  // repeated 9.
  std::vector<Case> cases = {
      {"IMAP4rev1 UIDPLUS MOVE", "SELECT \"INBOX\"|CAPABILITY|UID MOVE 9,3,9 \"Archive\"|"},
      {"IMAP4rev1 UIDPLUS",
       "SELECT \"INBOX\"|CAPABILITY|UID COPY 9,3,9 \"Archive\"|UID STORE 9,3,9 +FLAGS (\\Deleted)|CAPABILITY|"
       "UID EXPUNGE 9,3,9|"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    {
      // The inner block destroys the server before lines is read below, because the serving
      // function writes to that vector.
      test::ScriptedImapServer server(serve(c.capability, lines));
      ImapConfig config{"127.0.0.1", server.port(), "none", "u", "p", "password", false};
      EXPECT_EQ(text_of(test::run_io(imap_move_messages(config, "INBOX", {9, 3, 9}, "Archive"))), "null");
    }
    std::string joined;
    // Index 0 holds the LOGIN command, which the expected text leaves out.
    for (std::size_t i = 1; i < lines.size(); ++i) joined += lines[i] + "|";
    EXPECT_EQ(joined, c.lines) << c.capability;
  }
}

INSTANTIATE_TEST_SUITE_P(Dovecot, ImapChangeCommands, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "AnnouncingMove" : "WithoutMove"; });

}  // namespace
}  // namespace dariv::imap
