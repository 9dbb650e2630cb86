// The folder commands against a real Dovecot (SPECIAL-USE folders, a modified-UTF-7 name, a
// \Noselect parent), through a relay that turns a few of its answers into the forms other servers
// send, and against a scripted server for the answers Dovecot will not give.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/commands.h"
#include "dovecot_peer.h"
#include "imap/client/connect.h"
#include "imap/client/folder_commands.h"
#include "imap/client/session_pool.h"
#include "imap/client/step_limit.h"
#include "imap_scripted_replies.h"
#include "imap_test_server.h"
#include "source_tree.h"

namespace dariv::imap {
namespace {

using corvane::test::DovecotPeer;

// The suite shares one Dovecot process, started before the first test and stopped after the last,
// so folder changes made by one test are seen by the next. The create calls here are all expected
// to fail, which keeps the counts in `peer_folders` true in whatever order the tests run.
class ImapFolderCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer_ = corvane::test::start_dovecot_peer(dariv::test::source_path("scripts/peers/dovecot_peer.py"), {"--messages", "6", "--special-use"});
  }
  static void TearDownTestSuite() { peer_.stop(); }
  // A fatal failure in SetUp makes googletest skip the test body, so no test tries to connect to
  // port 0.
  void SetUp() override {
    if (peer_.port == 0) GTEST_FAIL() << "the Dovecot peer did not start";
  }
  static ImapConfig config() {
    return {"127.0.0.1", static_cast<std::uint16_t>(peer_.port), "none", peer_.user, peer_.password, "password", false};
  }
  // Flattens the result to "ok" or the error text, so one string comparison covers both outcomes.
  static std::string create(const std::string& path) {
    auto r = test::run_io(imap_create_folder(config(), path));
    return r ? "ok" : r.error();
  }
  static DovecotPeer peer_;
};
// The in-class line only declares the static member; this definition gives it storage.
DovecotPeer ImapFolderCommands::peer_;

// Error texts end in the server's own wording, which the tests do not pin, so only the first n
// characters are compared. A text shorter than n comes back whole and simply fails the comparison.
std::string prefix(const std::string& text, std::size_t n) { return text.substr(0, n); }

TEST_F(ImapFolderCommands, FolderStatusAndItsFailures) {
  auto inbox = test::run_io(imap_get_folder_status(config(), "INBOX"));
  ASSERT_TRUE(inbox) << inbox.error();
  EXPECT_NE(inbox->uidvalidity, 0u);
  // Six generated messages hold UIDs 1 to 6, so the next one to be given out is 7.
  EXPECT_EQ(inbox->uidnext, 7u);
  EXPECT_EQ(inbox->exists, 6u);
  // Not asked for, and Dovecot volunteers it only once CONDSTORE is enabled.
  EXPECT_EQ(inbox->highest_modseq, std::nullopt);
  OrderedJson j = *inbox;
  // An unset value must be written as an explicit null; `at` throws if the key is left out.
  EXPECT_TRUE(j.at("highest_modseq").is_null());

  // "no response" in these texts stands for a tagged NO from the server, as "bad response" does
  // for a BAD.
  const std::string missing = "STATUS failed: no response: ";
  auto absent = test::run_io(imap_get_folder_status(config(), "Nowhere"));
  ASSERT_FALSE(absent);
  EXPECT_EQ(prefix(absent.error(), missing.size()), missing);

  const std::string exists = "CREATE INBOX failed: no response: ";
  EXPECT_EQ(prefix(create("INBOX"), exists.size()), exists);
  // A line feed would end the command line in the middle of the name, so such a name has to fail
  // with the validate error. The message repeats the name with the line feed in it.
  const std::string broken = "CREATE a\nb failed: validate: ";
  EXPECT_EQ(prefix(create("a\nb"), broken.size()), broken);
}


// The server's own LIST order, read on a connection of its own.
std::vector<std::string> server_list_order(const ImapConfig& config) {
  // The config is passed as a coroutine parameter, which is copied into the coroutine frame, so
  // nothing in the body depends on a capture of the lambda. Every failure to open or list returns
  // an empty vector; the caller compares it with a listing that must hold twelve names, so a
  // failure here cannot pass unnoticed.
  return test::run_io([](ImapConfig config) -> boost::asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> names;
    auto session = co_await open_imap_session(config);
    if (!session) co_return names;
    auto stream = co_await corvane::run_list(*session, std::string_view(), "*");
    if (!stream) co_return names;
    // The loop ends when the stream has no further item; an item that is an error is skipped.
    while (auto item = co_await stream->next())
      if (*item) names.emplace_back((*item)->name());
    co_return names;
  }(config));
}

// The expected record of one folder. `raw_path` is the name as sent on the wire and the key for
// the lookup, `path` its decoded form, and `name` the part after the last delimiter:
// "Projekt.2026" gives "2026".
struct ExpectedFolder {
  std::string raw_path, path, name;
  std::optional<std::string> special_use;
  std::uint32_t exists, unseen;
};

// Every folder of the suite's peer as `imap_list_folders` must answer it, in any order.
void expect_folders(const std::vector<ImapFolder>& listed, const std::vector<ExpectedFolder>& expected) {
  // Collected only so that a wrong folder count prints the names that were listed.
  std::vector<std::string> raw_paths;
  for (const auto& f : listed) raw_paths.push_back(f.raw_path);
  ASSERT_EQ(listed.size(), expected.size()) << ::testing::PrintToString(raw_paths);
  // The sizes are equal by now, so finding every one of the distinct expected paths also proves
  // that no extra folder was listed. The ASSERT macros return from this helper only, not from the
  // test that called it.
  for (const auto& e : expected) {
    auto it = std::find_if(listed.begin(), listed.end(), [&](const ImapFolder& f) { return f.raw_path == e.raw_path; });
    ASSERT_NE(it, listed.end()) << e.raw_path;
    EXPECT_EQ(it->path, e.path) << e.raw_path;
    EXPECT_EQ(it->name, e.name) << e.raw_path;
    EXPECT_EQ(it->delimiter, ".") << e.raw_path;
    EXPECT_EQ(it->special_use, e.special_use) << e.raw_path;
    EXPECT_EQ(it->exists, e.exists) << e.raw_path;
    EXPECT_EQ(it->unseen, e.unseen) << e.raw_path;
  }
}

// The counts follow from the generated mail: odd messages are \Seen, so of the six in INBOX
// numbers 2, 4 and 6 are unread, which gives 6 and 3.
std::vector<ExpectedFolder> peer_folders() {
  return {
      {"INBOX", "INBOX", "INBOX", "\\Inbox", 6, 3},
      {"Skr&AOQ-p &- Co", "Skräp & Co", "Skräp & Co", std::nullopt, 2, 1},
      // The attribute the server gives wins over what the name alone would say.
      {"Papierkorb", "Papierkorb", "Papierkorb", "\\Trash", 0, 0},
      {"Archive", "Archive", "Archive", "\\Junk", 0, 0},
      {"Sent", "Sent", "Sent", "\\Sent", 0, 0},
      {"Trash", "Trash", "Trash", "\\Trash", 0, 0},
      {"Drafts", "Drafts", "Drafts", "\\Drafts", 0, 0},
      {"Work Items", "Work Items", "Work Items", std::nullopt, 0, 0},
      {"Quote\"d", "Quote\"d", "Quote\"d", std::nullopt, 0, 0},
      {"Back\\slash", "Back\\slash", "Back\\slash", std::nullopt, 0, 0},
      // A \Noselect parent is listed; its STATUS is refused and the listing goes on.
      {"Projekt", "Projekt", "Projekt", std::nullopt, 0, 0},
      {"Projekt.2026", "Projekt.2026", "2026", std::nullopt, 0, 0},
  };
}

TEST_F(ImapFolderCommands, ListsEveryFolderInServerOrderWithCounts) {
  // An earlier test may have left an idle session for this config. With none before, the listing
  // must leave one; with one before, it must take that one and put it back. The `max` in the last
  // check covers both, so the test does not depend on run order.
  std::size_t idle_before = imap_session_pool().idle_count(config());
  auto listed = test::run_io(imap_list_folders(config()));
  ASSERT_TRUE(listed) << listed.error();

  std::vector<std::string> raw_paths;
  for (const auto& f : *listed) raw_paths.push_back(f.raw_path);
  // The order is checked here against a separate LIST, because `expect_folders` ignores it.
  EXPECT_EQ(raw_paths, server_list_order(config()));
  expect_folders(*listed, peer_folders());

  auto skrap = std::find_if(listed->begin(), listed->end(), [](const ImapFolder& f) { return f.path == "Skräp & Co"; });
  ASSERT_NE(skrap, listed->end());
  // Comparing the dumped text also fixes the key names and their order.
  EXPECT_EQ(OrderedJson(*skrap).dump(),
            R"({"path":"Skräp & Co","raw_path":"Skr&AOQ-p &- Co","name":"Skräp & Co","delimiter":".",)"
            R"("special_use":null,"exists":2,"unseen":1})");
  // A refused STATUS does not cost the session.
  EXPECT_EQ(imap_session_pool().idle_count(config()), std::max<std::size_t>(idle_before, 1));
}

// Passes every byte between a client and the suite's Dovecot, except that each line the server sends
// goes through `rewrite` first: the real server's answers, a few of them in the forms other servers
// send.
class RewritingRelay {
 public:
  using Rewrite = std::function<std::string(const std::string& line)>;

  // The handler owns copies of the port and the rewrite function, so it needs nothing from the
  // relay object itself.
  RewritingRelay(std::uint16_t upstream, Rewrite rewrite)
      : server_([upstream, rewrite = std::move(rewrite)](test::ScriptedImapServer::Client& c) {
          relay(c.fd, upstream, rewrite);
        }) {}
  std::uint16_t port() const { return server_.port(); }

 private:
  // `send` may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
  // turns a write to a closed socket into an error return; without it SIGPIPE would end the whole
  // test process.
  static void send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      auto n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  // Serves one client until either side closes. Client bytes go through untouched, while server
  // bytes are cut into lines for `rewrite`. The function opens and closes only the upstream
  // socket; the client descriptor stays with the caller.
  static void relay(int client, std::uint16_t upstream, const Rewrite& rewrite) {
    int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(upstream);
    if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(server);
      return;
    }
    std::string from_server;
    char buf[65536];
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    // Waits without a time limit. `revents` is tested for any bit, not just POLLIN, so a hang-up
    // or socket error also leads to `recv`, whose result of 0 or less ends the loop.
    while (::poll(fds, 2, -1) > 0) {
      if (fds[0].revents) {
        auto n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) break;
        send_all(server, buf, static_cast<std::size_t>(n));
      }
      if (fds[1].revents) {
        auto n = ::recv(server, buf, sizeof buf, 0);
        if (n <= 0) break;
        from_server.append(buf, static_cast<std::size_t>(n));
        // One read may end inside a line or hold several. Only complete lines are rewritten and
        // sent, and the rest waits for more data: after "* OK a\r\n* LI" the first line goes out
        // and "* LI" stays in the buffer. `rewrite` gets the line without its CRLF, which is put
        // back afterwards.
        for (auto end = from_server.find("\r\n"); end != std::string::npos; end = from_server.find("\r\n")) {
          std::string line = rewrite(from_server.substr(0, end)) + "\r\n";
          send_all(client, line.data(), line.size());
          from_server.erase(0, end + 2);
        }
      }
    }
    ::close(server);
  }

  test::ScriptedImapServer server_;
};

// Dovecot's own answers, but for the STATUS of the two names with blanks, sent unquoted as GNU
// Mailutils sends them, and the LIST entry of "Work Items" with its attributes run together and
// \Sent among them. Every folder keeps its counts, and the session its place in the pool.
TEST_F(ImapFolderCommands, ListReadsUnquotedStatusNamesAndAttributesRunTogether) {
  // The relay's handler counts while the test body is busy with the listing, hence the atomic;
  // shared ownership keeps the counter alive as long as the handler's closure.
  auto rewritten = std::make_shared<std::atomic<int>>(0);
  RewritingRelay relay(static_cast<std::uint16_t>(peer_.port), [rewritten](const std::string& line) {
    for (std::string name : {"Skr&AOQ-p &- Co", "Work Items"}) {
      const std::string quoted = "* STATUS \"" + name + "\" (";
      if (line.rfind(quoted, 0) == 0) {
        ++*rewritten;
        // `quoted` ends in a quote, a blank and a parenthesis. Starting two characters before its
        // end drops the closing quote and keeps the rest, so `* STATUS "Work Items" (MESSAGES 0
        // ...` becomes `* STATUS Work Items (MESSAGES 0 ...`.
        return "* STATUS " + name + line.substr(quoted.size() - 2);
      }
    }
    const std::string work_items = " \"Work Items\"";
    // The length test comes first because the subtraction below would wrap around on a shorter
    // line.
    if (line.rfind("* LIST (", 0) == 0 && line.size() > work_items.size() &&
        line.compare(line.size() - work_items.size(), work_items.size(), work_items) == 0) {
      ++*rewritten;
      // Everything after the attribute list, that is the delimiter and the name, is kept as
      // Dovecot sent it.
      return "* LIST (\\Sent\\HasNoChildren) " + line.substr(line.find(") ") + 2);
    }
    return line;
  });
  ImapConfig through = config();
  through.port = relay.port();

  auto listed = test::run_io(imap_list_folders(through));
  ASSERT_TRUE(listed) << listed.error();
  // Two STATUS lines and one LIST line. Without this check the test would also pass if Dovecot's
  // quoting changed and nothing was rewritten.
  EXPECT_EQ(rewritten->load(), 3);
  std::vector<ExpectedFolder> expected = peer_folders();
  for (auto& e : expected)
    if (e.raw_path == "Work Items") e.special_use = "\\Sent";
  expect_folders(*listed, expected);
  EXPECT_EQ(imap_session_pool().idle_count(through), 1u);
}

using test::ScriptedReplies;

// Answers a LIST with `list` (untagged lines, then `completion` unless it is empty) and each STATUS
// from `status` by the quoted name; a name without an entry gets silence.
ScriptedReplies::Reply list_then_status(std::string list, std::string completion,
                                        std::map<std::string, std::string> status) {
  // Captures by value, since the returned function is called after these parameters are gone.
  return [=](const std::string& tag, const std::string& command) -> std::string {
    if (command.rfind("LIST ", 0) == 0) return completion.empty() ? list : list + tag + " " + completion + "\r\n";
    if (command.rfind("STATUS ", 0) == 0) {
      // Takes what lies between "STATUS " (7 characters) and the last " (". For `STATUS "a/b"
      // (MESSAGES UNSEEN)` that is `"a/b"` with its quotes, so the map keys must carry quotes too.
      std::string name = command.substr(7, command.rfind(" (") - 7);
      auto it = status.find(name);
      if (it == status.end()) return "";
      // An entry that begins with NO becomes the tagged completion itself; any other entry is an
      // untagged line followed by a tagged OK.
      return it->second.rfind("NO", 0) == 0 ? tag + " " + it->second + "\r\n"
                                           : it->second + "\r\n" + tag + " OK done\r\n";
    }
    return tag + " OK done\r\n";
  };
}

class ImapListScripted : public test::ScriptedImapTest {};

TEST_F(ImapListScripted, NilDelimiterRefusedStatusAndSeveralAttributes) {
  // Each entry covers one edge: a NIL delimiter is reported as "/" and still splits a/b; a refused
  // STATUS leaves both counts at 0; \Sent wins over \Archive and over the name Trash; a path
  // ending in its delimiter has an empty name. A count missing from the answer reads as 0.
  ScriptedReplies server(list_then_status(
      "* LIST (\\HasNoChildren) NIL a/b\r\n"
      "* LIST (\\Noselect \\HasChildren) \"/\" Parent\r\n"
      "* LIST (\\HasNoChildren \\Sent \\Archive) \"/\" Parent/Trash\r\n"
      "* LIST () \".\" \"Ends.\"\r\n",
      "OK done",
      {{"\"a/b\"", "* STATUS \"a/b\" (MESSAGES 4 UNSEEN 1)"},
       {"\"Parent\"", "NO [NONEXISTENT] no such mailbox"},
       {"\"Parent/Trash\"", "* STATUS \"Parent/Trash\" (MESSAGES 3)"},
       {"\"Ends.\"", "* STATUS \"Ends.\" (UNSEEN 2)"}}));
  auto listed = test::run_io(imap_list_folders(config(server.port())));
  ASSERT_TRUE(listed) << listed.error();
  OrderedJson j = *listed;
  EXPECT_EQ(j.dump(),
            R"([{"path":"a/b","raw_path":"a/b","name":"b","delimiter":"/","special_use":null,"exists":4,"unseen":1},)"
            R"({"path":"Parent","raw_path":"Parent","name":"Parent","delimiter":"/","special_use":null,"exists":0,"unseen":0},)"
            R"({"path":"Parent/Trash","raw_path":"Parent/Trash","name":"Trash","delimiter":"/","special_use":"\\Sent","exists":3,"unseen":0},)"
            R"({"path":"Ends.","raw_path":"Ends.","name":"","delimiter":".","special_use":null,"exists":0,"unseen":2}])");
  EXPECT_EQ(server.commands(),
            "LIST \"\" *|STATUS \"a/b\" (MESSAGES UNSEEN)|STATUS \"Parent\" (MESSAGES UNSEEN)|"
            "STATUS \"Parent/Trash\" (MESSAGES UNSEEN)|STATUS \"Ends.\" (MESSAGES UNSEEN)|");
  EXPECT_EQ(imap_session_pool().idle_count(config(server.port())), 1u);
}

// A count or UID past 32 bits would reach the record cut down to some other number.
TEST_F(ImapListScripted, StatusValuesPastTheirWidthCountAsNotReported) {
  ScriptedReplies server([](const std::string& tag, const std::string& command) -> std::string {
    if (command.rfind("STATUS ", 0) != 0) return tag + " OK done\r\n";
    // Cut to 32 bits, 4294967301 would become UIDVALIDITY 5 and 4294967297 would become one
    // message; both must read 0 instead. HIGHESTMODSEQ is wider, so 4294967296 has to come through
    // whole.
    return "* STATUS Big (UIDVALIDITY 4294967301 UIDNEXT 7 MESSAGES 4294967297 UNSEEN 2 HIGHESTMODSEQ 4294967296)\r\n" +
           tag + " OK done\r\n";
  });
  auto status = test::run_io(imap_get_folder_status(config(server.port()), "Big"));
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(OrderedJson(*status).dump(),
            R"({"uidvalidity":0,"uidnext":7,"exists":0,"unseen":2,"highest_modseq":4294967296})");
}

TEST_F(ImapListScripted, StatusTimeOutEndsTheCountingAndDropsTheSession) {
  // Only A has a STATUS entry, so the server stays silent on B and the client runs into its time
  // limit there.
  ScriptedReplies server(list_then_status("* LIST () \"/\" A\r\n* LIST () \"/\" B\r\n* LIST () \"/\" C\r\n", "OK done",
                                          {{"\"A\"", "* STATUS \"A\" (MESSAGES 5 UNSEEN 2)"}}));
  auto listed = test::run_io(imap_list_folders(config(server.port())));
  // A time-out while counting does not fail the listing: all three folders are returned, with zero
  // counts from B on.
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ(std::make_pair((*listed)[0].exists, (*listed)[0].unseen), std::make_pair(5u, 2u));
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ((*listed)[i].exists, 0u) << i;
    EXPECT_EQ((*listed)[i].unseen, 0u) << i;
  }
  // C is never asked about: B's answer may still come, and C's STATUS would read it.
  EXPECT_EQ(server.commands(), "LIST \"\" *|STATUS \"A\" (MESSAGES UNSEEN)|STATUS \"B\" (MESSAGES UNSEEN)|");
  // B's answer is still outstanding, so a later command on this session could read it as its own.
  EXPECT_EQ(imap_session_pool().idle_count(config(server.port())), 0u);
}

TEST_F(ImapListScripted, RefusedBrokenOrLateListAnswers) {
  const std::string entry = "* LIST () \"/\" Only\r\n";
  // One way for LIST to go wrong. `hang_up` closes the connection after `list` is sent; otherwise
  // an empty `completion` means the tagged line never comes. `idle` is the number of sessions
  // expected in the pool afterwards.
  struct Case {
    std::string name, list, completion;
    bool hang_up;
    std::string result;  // "error: …" or the raw paths listed, joined by "|"
    std::size_t idle;
  };
  const std::string late = "error: LIST stream timed out after 1s \u2014 check your server settings or network connection";
  // Once an entry has arrived, a NO or a lost connection still yields the partial list, but
  // silence is an error even then. The session is kept only in the case where LIST was completed
  // after an entry and the connection still answers.
  std::vector<Case> cases = {
      {"NO without entries", "", "NO [CANNOT] not now", false, "error: LIST failed: no response: ", 0},
      {"BAD without entries", "", "BAD unknown command", false, "error: LIST failed: bad response: ", 0},
      {"NO after an entry", entry, "NO partial", false, "Only|", 1},
      {"closed before any entry", "", "", true, "error: LIST failed: connection lost", 0},
      {"closed after an entry", entry, "", true, "Only|", 0},
      {"silent after an entry", entry, "", false, late, 0},
  };
  for (const auto& c : cases) {
    // Capturing `c` by reference works because the server is destroyed at the end of each pass,
    // before the case it refers to.
    ScriptedReplies server([&c](const std::string& tag, const std::string& command) -> std::string {
      if (command.rfind("LIST ", 0) == 0) {
        if (c.hang_up) return c.list + ScriptedReplies::kHangUp;
        return c.completion.empty() ? c.list : c.list + tag + " " + c.completion + "\r\n";
      }
      // After a hang-up case the STATUS is cut off as well, so the folder is listed without
      // counts.
      if (c.hang_up) return ScriptedReplies::kHangUp;
      return "* STATUS Only (MESSAGES 1)\r\n" + tag + " OK done\r\n";
    });
    auto listed = test::run_io(imap_list_folders(config(server.port())));
    std::string got;
    if (!listed) got = "error: " + listed.error();
    else
      for (const auto& f : *listed) got += f.raw_path + "|";
    // Only the expected length is compared, since the server's own text may follow the error
    // prefix.
    EXPECT_EQ(got.substr(0, c.result.size()), c.result) << c.name << ": " << got;
    EXPECT_EQ(imap_session_pool().idle_count(config(server.port())), c.idle) << c.name;
  }
}

}  // namespace
}  // namespace dariv::imap
