// Connection, login, the pool with the command frame and the mail operations against a real Dovecot
// on 127.0.0.1 (scripts/peers/dovecot_peer.py): the three security modes, certificate checks with
// and without `accept_invalid_certs`, LOGIN and XOAUTH2 through the oauth2 passdb.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "dovecot_peer.h"
#include "imap/client/command_frame.h"
#include "imap/client/connect.h"
#include "imap/client/mail_ops.h"
#include "imap/client/uid_set.h"
#include "imap_test_server.h"
#include "log_capture.h"
#include "source_tree.h"

namespace dariv::imap {
namespace {

namespace asio = boost::asio;
using corvane::test::DovecotPeer;

// Both servers start once for the whole suite and are shared by its tests, so what one test
// changes on them, the next one sees. MailOperations is the test that alters messages; the others
// need only that INBOX can be selected.
class ImapDovecot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer_ = corvane::test::start_dovecot_peer(dariv::test::source_path("scripts/peers/dovecot_peer.py"), {"--messages", "6"});
    other_host_ = corvane::test::start_dovecot_peer(dariv::test::source_path("scripts/peers/dovecot_peer.py"), {"--messages", "1", "--cert-host", "mail.example.test"});
  }
  static void TearDownTestSuite() {
    peer_.stop();
    other_host_.stop();
  }
  void SetUp() override {
    // Port 0 marks a peer that did not start. The fatal failure here makes gtest skip the test
    // body, so no test connects to port 0.
    if (peer_.port == 0 || other_host_.port == 0) GTEST_FAIL() << "the Dovecot peer did not start";
  }

  static ImapConfig config(const DovecotPeer& p, std::string security, bool accept_invalid_certs = true) {
    // "none" and "starttls" share the plain port; only "tls" has a port of its own. Braced
    // initialisers are evaluated left to right, so `security` is compared before it is moved from.
    return {"127.0.0.1", static_cast<std::uint16_t>(security == "tls" ? p.tls_port : p.port), std::move(security),
            p.user, p.password, "password", accept_invalid_certs};
  }

  static std::string connect(const ImapConfig& c) {
    // The lambda captures nothing and takes the config by value, so the coroutine frame owns its
    // copy for as long as it is suspended.
    return test::run_io([](ImapConfig c) -> asio::awaitable<std::string> {
      auto session = co_await open_imap_session(c);
      if (!session) co_return session.error();
      // A NOOP after login shows that the session really answers commands. Its failure gets the
      // "noop: " prefix, which tells it apart from an error in opening the session.
      auto noop = co_await corvane::run_noop(*session);
      co_return noop ? "ok" : "noop: " + noop.error().to_string();
    }(c));
  }

  static DovecotPeer peer_, other_host_;
};
DovecotPeer ImapDovecot::peer_, ImapDovecot::other_host_;

// Compares only the fixed head of an error, since the tail is the server's or TLS library's
// wording. A text shorter than `n` comes back whole.
std::string start(const std::string& text, std::size_t n) { return text.substr(0, n); }

TEST_F(ImapDovecot, LogsInInEverySecurityMode) {
  for (std::string mode : {"none", "starttls", "tls"}) EXPECT_EQ(connect(config(peer_, mode)), "ok") << mode;
}

// Without a trusted chain both checks fail in the handshake; with the peer's certificate trusted
// (SSL_CERT_FILE) only the host-name check remains, which the other peer's certificate fails.
TEST_F(ImapDovecot, CertificateChecksAndTheirOptOut) {
  const std::string tls_fail = "TLS handshake with 127.0.0.1 failed: ";
  const std::string upgrade_fail = "TLS upgrade after STARTTLS failed: ";
  EXPECT_EQ(start(connect(config(peer_, "tls", false)), tls_fail.size()), tls_fail);
  EXPECT_EQ(start(connect(config(peer_, "starttls", false)), upgrade_fail.size()), upgrade_fail);
  EXPECT_EQ(connect(config(other_host_, "tls", true)), "ok");
  EXPECT_EQ(connect(config(other_host_, "starttls", true)), "ok");

  // The variable is process-wide and has to be set before the connection that should trust this
  // certificate; the last argument replaces a value already there.
  setenv("SSL_CERT_FILE", (peer_.dir + "/cert.pem").c_str(), 1);
  EXPECT_EQ(connect(config(peer_, "tls", false)), "ok");
  setenv("SSL_CERT_FILE", (other_host_.dir + "/cert.pem").c_str(), 1);
  EXPECT_EQ(start(connect(config(other_host_, "tls", false)), tls_fail.size()), tls_fail);
  EXPECT_EQ(start(connect(config(other_host_, "starttls", false)), upgrade_fail.size()), upgrade_fail);
  // Removes the trust again so that later tests in this process don't inherit it. The checks above
  // are EXPECT, not ASSERT, so a failed one still reaches this line.
  unsetenv("SSL_CERT_FILE");
}

TEST_F(ImapDovecot, LoginAndXoauth2Outcomes) {
  ImapConfig wrong = config(peer_, "tls");
  wrong.password += "x";
  EXPECT_EQ(start(connect(wrong), 25), "Login failed: no response");

  ImapConfig oauth = config(peer_, "tls");
  oauth.auth_method = "oauth2";
  // With "oauth2" the password field carries the access token, so changing that field below is
  // enough to have the same account refused.
  oauth.password = peer_.oauth_token;
  test::LogCapture logs;
  EXPECT_EQ(connect(oauth), "ok");
  EXPECT_TRUE(logs.has("IMAP XOAUTH2 auth succeeded for " + peer_.user));
  oauth.password += "-revoked";
  // Dovecot explains the refusal in a continuation first; the answer must still come at once.
  EXPECT_EQ(start(connect(oauth), 42), "XOAUTH2 authentication failed: no response");
}

// Runs one pooled command on INBOX with `body` and returns its error text or "ok".
template <typename Body>
std::string in_folder(const ImapConfig& c, std::string folder, Body body) {
  auto r = test::run_io(run_imap_command<Unit>(c, std::move(folder), std::move(body)));
  return r ? "ok" : r.error();
}

auto noop_body() {
  return [](CommandSession& s) -> asio::awaitable<Result<Unit>> {
    // Makes the body check that the frame has filled in the mailbox by the time it runs; without
    // it the command fails with "no mailbox".
    if (!s.mailbox) co_return make_error("no mailbox");
    co_return Unit{};
  };
}

TEST_F(ImapDovecot, TheFrameReusesOneLoginAndDropsFailedSessions) {
  ImapConfig c = config(peer_, "none");  // a pool key of its own: the other tests use TLS
  test::LogCapture logs;
  // The calls run one after another, so the session handed back by the first serves the other two:
  // one login and one idle session in the end.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(in_folder(c, "INBOX", noop_body()), "ok");
  std::string text = logs.text();
  std::size_t logins = 0;
  for (auto at = text.find("IMAP LOGIN auth for user="); at != std::string::npos; at = text.find("IMAP LOGIN auth", at + 1)) ++logins;
  EXPECT_EQ(logins, 1u);
  EXPECT_EQ(imap_session_pool().idle_count(c), 1u);

  // The 38 characters are the whole "SELECT No Such Folder failed: " prefix (30) plus the first 8
  // of the reason. The failed SELECT also costs the pool its idle session.
  EXPECT_EQ(start(in_folder(c, "No Such Folder", noop_body()), 38), "SELECT No Such Folder failed: no respo");
  EXPECT_EQ(imap_session_pool().idle_count(c), 0u);
  // A line break in a folder name could end the command line and begin a second command, so the
  // name must be refused, under the same SELECT prefix.
  EXPECT_EQ(start(in_folder(c, "IN\r\nBOX", noop_body()), 26), "SELECT IN\r\nBOX failed: val");
  // The body's own error comes back unchanged, with no step name in front. The pool was empty
  // before this call, so the zero below shows that this call's session was not kept.
  EXPECT_EQ(in_folder(c, "INBOX", [](CommandSession&) -> asio::awaitable<Result<Unit>> { co_return make_error("body failed"); }),
            "body failed");
  EXPECT_EQ(imap_session_pool().idle_count(c), 0u);
  // A body that succeeded over an answer with errors keeps its result but not its session.
  EXPECT_EQ(in_folder(c, "INBOX", [](CommandSession& s) -> asio::awaitable<Result<Unit>> {
              s.reusable = false;
              co_return Unit{};
            }),
            "ok");
  EXPECT_EQ(imap_session_pool().idle_count(c), 0u);
  // After the dropped sessions a clean command logs in afresh and fills the pool again, so earlier
  // failures leave the account usable.
  EXPECT_EQ(in_folder(c, "INBOX", noop_body()), "ok");
  EXPECT_EQ(imap_session_pool().idle_count(c), 1u);
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // Moving on by one character also counts overlapping matches: "aa" occurs twice in "aaa".
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Three commands for one account at once, on the product's kind of runtime (a thread pool): three
// connections, and of the three sessions handed back two stay idle.
TEST_F(ImapDovecot, ConcurrentCommandsOnAThreadPool) {
  using namespace std::chrono_literals;
  ImapConfig c = config(peer_, "starttls");  // a pool key no other test uses
  test::LogCapture logs;
  asio::thread_pool threads(4);
  // Counts the bodies that have started, and is atomic because they run on different pool threads.
  // Each waits for all three, so no session goes back early; otherwise a late command could reuse
  // one and the login count would fall below 3.
  std::atomic<int> inside{0};
  // The coroutine reaches its captures through this closure object, so `command` must outlive the
  // three runs; the `get()` calls below wait for them.
  auto command = [&]() -> asio::awaitable<std::string> {
    auto r = co_await run_imap_command<Unit>(c, "INBOX", [&](CommandSession&) -> asio::awaitable<Result<Unit>> {
      ++inside;
      asio::steady_timer wait(co_await asio::this_coro::executor);
      while (inside < 3) {
        wait.expires_after(20ms);
        // Awaiting the timer gives the thread back between polls, where a blocking sleep would
        // hold it.
        co_await wait.async_wait(asio::use_awaitable);
      }
      co_return Unit{};
    });
    co_return r ? "ok" : r.error();
  };
  std::vector<std::future<std::string>> done;
  for (int i = 0; i < 3; ++i) done.push_back(asio::co_spawn(threads, command(), asio::use_future));
  for (auto& f : done) EXPECT_EQ(f.get(), "ok");
  EXPECT_EQ(imap_session_pool().idle_count(c), 2u);
  EXPECT_EQ(count(logs.text(), "IMAP LOGIN auth for user="), 3u);

  // The idle sessions belong to this test's runtime: take them out before it goes.
  auto take = [&]() -> asio::awaitable<bool> {
    auto s = co_await checkout_imap_session(c);
    co_return s.ok();
  };
  // Each checkout is awaited before the next. The login count staying at 3 proves that both
  // sessions came from the idle ones and not from new connections.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(asio::co_spawn(threads, take(), asio::use_future).get());
  EXPECT_EQ(count(logs.text(), "IMAP LOGIN auth for user="), 3u);
  threads.join();
}

// Writes each item as "uid:letters;" in the order of the answer, so UID 1 with \Flagged and \Seen
// reads "1:FS;". Other flags add no letter, a missing UID shows as 0 and a failed item as
// "error;".
std::string flags_text(const FetchItems& items) {
  std::string out;
  for (const auto& item : items) {
    if (!item) {
      out += "error;";
      continue;
    }
    out += std::to_string(item->uid.value_or(0)) + ":";
    for (auto f : item->fetch_flags())
      out += f.kind == corvane::MessageFlag::Kind::Seen ? "S" : f.kind == corvane::MessageFlag::Kind::Flagged ? "F" : "";
    out += ";";
  }
  return out;
}

TEST_F(ImapDovecot, MailOperations) {
  ImapConfig c = config(peer_, "tls");
  // Steps are noted here and compared once at the end, because gtest's ASSERT macros use a plain
  // `return`, which a coroutine doesn't allow.
  std::string transcript;
  auto r = test::run_io(run_imap_command<Unit>(c, "INBOX", [&](CommandSession& s) -> asio::awaitable<Result<Unit>> {
    auto& session = s.session;
    auto line = [&](const std::string& step, const Status& st) { transcript += step + ": " + (st ? "ok" : st.error()) + "\n"; };

    // One name comes without the backslash and one with it; both must end up as system flags, as
    // the fetch below confirms.
    std::vector<std::string> names{"Seen", "\\Flagged"};
    auto query = build_store_query(names, true);
    {
      std::string both = make_uid_set({1, 2});
      Status st = co_await store_uid_flags(session, both, *query);
      line("store", st);
    }
    // UID 999 is not in the folder. The flag fetch must leave it out without an error, and the raw
    // fetch below must give an empty source.
    std::string set = make_uid_set({1, 2, 999});
    auto flags = co_await fetch_uid_flags(session, "INBOX", set);
    transcript += "flags: " + flags_text(*flags) + "\n";
    auto missing = co_await fetch_raw_source(session, "999");
    transcript += "missing: " + std::to_string(missing->size()) + "\n";
    auto body = co_await fetch_message_batch(session, "INBOX", "3");
    // The order of the tests matters: one item, then no error in it, then a body, so nothing is
    // dereferenced before it is known to be there.
    transcript += "batch body: " + std::string(body->size() == 1 && (*body)[0] && (*body)[0]->fetch_body() ? "yes" : "no") + "\n";
    // Counted before the move to "Created By Move", so the expected 8 doesn't depend on that step.
    auto folders = co_await count_folders(session);
    transcript += "folders: " + std::to_string(*folders) + "\n";
    {
      // The server refuses this command but the connection stays in use: the steps that follow run
      // on the same session.
      Status st = co_await store_uid_flags(session, "1", "+FLAGS (\\Bogus-System-Flag)");
      // Dovecot appends its timing to the text.
      line("refused store", st ? st : Status(make_error(st.error().substr(0, st.error().find("Invalid system flag")))));
    }
    {
      Status st = co_await move_messages(session, "4", "Archive");
      line("move", st);
    }
    {
      Status st = co_await move_messages(session, "5", "Created By Move");
      line("move to a new folder", st);
    }
    {
      Status st = co_await mark_uids_deleted(session, "6");
      line("delete", st);
    }
    {
      // Expunging by UID removes only messages already marked \Deleted, so the marking step has to
      // come first.
      Status st = co_await expunge_uids(session, "6");
      line("expunge", st);
    }
    // Of six messages, 4 and 5 were moved away and 6 was expunged, which leaves 1, 2 and 3.
    auto left = co_await corvane::run_uid_search(session, "ALL");
    transcript += "left: " + std::to_string(left->size()) + "\n";
    auto archive = co_await corvane::run_status(session, "Archive", "(MESSAGES)");
    transcript += "archive: " + std::to_string(archive->exists) + "\n";
    co_return Unit{};
  }));
  // The body returns Unit whatever its steps reported, so a failure here comes from the frame
  // around it, such as login or SELECT.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(transcript,
            "store: ok\n"
            "flags: 1:FS;2:FS;\n"
            "missing: 0\n"
            "batch body: yes\n"
            "folders: 8\n"
            "refused store: UID STORE failed: bad response: code: None, info: Some(\"Error in IMAP command UID STORE: \n"
            "move: ok\n"
            "move to a new folder: ok\n"
            "delete: ok\n"
            "expunge: ok\n"
            "left: 3\n"
            "archive: 1\n");
}

}  // namespace
}  // namespace dariv::imap
