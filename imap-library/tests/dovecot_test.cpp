// The session commands against a real Dovecot on 127.0.0.1 (scripts/peers/dovecot_peer.py).
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>

#include "client/commands.h"
#include "dovecot_peer.h"
#include "test_support.h"
#include "source_tree.h"

namespace corvane {
namespace {

// One peer serves the whole suite, so what one test changes in its mailboxes stays for the next.
// The transcript test needs the fresh state with six messages; a test placed before it must leave
// INBOX and the folder list as they were.
class Dovecot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = test::start_dovecot_peer(dariv::test::source_path("scripts/peers/dovecot_peer.py"), {"--messages", "6"}); }
  // stop closes the peer's standard input before it waits for the process; the peer ends on that
  // close, so the wait can return.
  static void TearDownTestSuite() { peer_.stop(); }
  // A peer that could not be started leaves port at 0. The fatal failure here keeps the test body
  // from running against it.
  void SetUp() override {
    if (peer_.port == 0) GTEST_FAIL() << "the Dovecot peer did not start";
  }
  static test::DovecotPeer peer_;
};
test::DovecotPeer Dovecot::peer_;

// Opens a new connection on each call, so a refused login leaves nothing behind for the next one.
asio::awaitable<Result<ImapSession>> login(int port, std::string user, std::string password) {
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  // as_tuple hands the error code back as a value; without it a failed connect would throw out of
  // the coroutine instead of becoming an ImapError.
  auto [ec] = co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)},
                                            asio::as_tuple(asio::use_awaitable));
  if (ec) co_return ImapError::from_io(IoError::system(ec));
  co_return co_await run_login(new_imap_connection(std::move(socket)), user, password);
}

std::string text(const Outcome& o) { return o ? "ok" : o.error().to_string(); }

// Every command of the library in one dialogue; each step appends one line to the transcript.
asio::awaitable<std::string> dialogue(int port, std::string user, std::string password) {
  // The early returns after the login put the transcript so far in front of the error, so a failed
  // comparison shows how far the dialogue came.
  std::ostringstream t;
  auto bad = co_await login(port, user, password + "x");
  t << "bad login: " << (bad ? "ok" : bad.error().to_string().substr(0, 32)) << "\n";
  auto s = co_await login(port, user, password);
  if (!s) co_return "login: " + s.error().to_string();
  ImapSession& session = *s;
  t << "login: ok\n";

  auto select = co_await run_select(session, "INBOX");
  if (!select) co_return t.str() + "select: " + select.error().to_string();
  t << "select: exists " << select->exists << " uid_next " << select->uid_next.value_or(0) << " flags "
    << select->flags.size() << " permanent " << select->permanent_flags.size() << " validity "
    << (select->uid_validity ? "set" : "absent") << "\n";
  auto missing = co_await run_select(session, "No Such Box");
  t << "select missing: " << (missing ? "ok" : missing.error().to_string().substr(0, 31)) << "\n";
  // A failed SELECT leaves no mailbox selected under IMAP, and the UID commands below need INBOX.
  select = co_await run_select(session, "INBOX");

  auto status = co_await run_status(session, "Work Items", "(MESSAGES UIDNEXT UNSEEN HIGHESTMODSEQ)");
  t << "status: " << (status ? "exists " + std::to_string(status->exists) + " uid_next " +
                                   std::to_string(status->uid_next.value_or(0))
                             : status.error().to_string())
    << "\n";

  auto all = co_await run_uid_search(session, "ALL");
  auto seen = co_await run_uid_search(session, "SEEN");
  // The server refuses this criterion, and run_uid_search turns a tagged NO into an empty result:
  // the transcript reads "refused 0", not an error.
  auto refused = co_await run_uid_search(session, "BOGUS-CRITERION");
  // 99 stands for a failed search; it differs from the expected 6 and 3, so a failure cannot pass
  // unnoticed.
  t << "search: all " << (all ? all->size() : 99) << " seen " << (seen ? seen->size() : 99) << " refused "
    << (refused ? std::to_string(refused->size()) : refused.error().to_string()) << "\n";

  // BODY.PEEK[] reads the body without setting \Seen; the store step below depends on that for
  // message 2.
  auto fetch = co_await run_uid_fetch(session, "1:3", "(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[])");
  if (!fetch) co_return t.str() + "fetch: " + fetch.error().to_string();
  int records = 0;
  bool bodies_match = true;
  while (auto item = co_await fetch->next()) {
    if (!*item) co_return t.str() + "fetch item: " + item->error().to_string();
    FetchRecord& r = item->value();
    ++records;
    auto body = r.fetch_body();
    // The chain carries a mismatch through to the end and tests body and size before reading them.
    // The record with UID 2 must be as long as its RFC822.SIZE and contain "Subject: Test message
    // 2".
    bodies_match = bodies_match && body && r.size && body->size() == *r.size && r.fetch_internal_date() &&
                   body->find("Subject: Test message " + std::to_string(*r.uid)) != std::string_view::npos;
  }
  t << "fetch: " << records << " records, bodies " << (bodies_match ? "match" : "differ") << "\n";

  auto store = co_await run_uid_store(session, "2", "+FLAGS (\\Flagged $Forwarded)");
  // System flags shrink to "sys " and custom ones keep their text. "sys $Forwarded " therefore
  // means one system flag, the new \Flagged; a \Seen set by the fetch would add a second "sys ".
  std::string flags;
  while (auto item = co_await store->next())
    if (*item)
      for (auto f : item->value().fetch_flags())
        flags += f.kind == MessageFlag::Kind::Custom ? std::string(f.custom) + " " : std::string("sys ");
  t << "store: " << flags << "\n";

  for (const char* box : {"Dest \"Q\" \\ box", "Moved"}) t << "create " << box << ": " << text(co_await run_create(session, box)) << "\n";
  t << "create again: " << text(co_await run_create(session, "Moved")).substr(0, 12) << "\n";
  t << "copy: " << text(co_await run_uid_copy(session, "1", "Dest \"Q\" \\ box")) << "\n";
  t << "move: " << text(co_await run_uid_move(session, "3", "Moved")) << "\n";
  t << "copy to missing: " << text(co_await run_uid_copy(session, "1", "Nowhere")).substr(0, 30) << "\n";

  t << "append: " << text(co_await run_append(session, "Dest \"Q\" \\ box", "(\\Seen)", std::nullopt, "Subject: appended\r\n\r\nhi\r\n")) << "\n";
  t << "append missing: " << text(co_await run_append(session, "Nowhere", std::nullopt, std::nullopt, "x")) << "\n";
  // The expected count of 2 is the copy of UID 1 plus the appended message.
  auto dest = co_await run_status(session, "Dest \"Q\" \\ box", "(MESSAGES)");
  t << "dest holds: " << (dest ? dest->exists : 99) << "\n";

  auto list = co_await run_list(session, std::nullopt, "*");
  // Owned strings, because name() is a view into an item that is gone after its round of the loop.
  // They are sorted afterwards, since the order of LIST answers is up to the server.
  std::vector<std::string> names;
  while (auto item = co_await list->next())
    if (*item) names.emplace_back(item->value().name()), void(item->value().delimiter());
  std::sort(names.begin(), names.end());
  t << "list:";
  for (const auto& n : names) t << " [" << n << "]";
  t << "\n";

  auto deleted = co_await run_uid_store(session, "4:5", "+FLAGS.SILENT (\\Deleted)");
  // The empty loop reads the STORE through to its end before EXPUNGE is sent.
  while (co_await deleted->next()) {
  }
  // The move took UID 3 away, so INBOX holds UIDs 1, 2, 4, 5 and 6, and the deleted UIDs 4 and 5
  // are sequence numbers 3 and 4. The expected "4 3" removes the higher one first, which leaves
  // number 3 unchanged.
  auto expunge = co_await run_expunge(session);
  auto expunged = co_await parse_expunge_responses(*expunge);
  t << "expunge:";
  for (auto& e : expunged) t << " " << (e ? std::to_string(*e) : e.error().to_string());
  t << "\n";

  t << "noop: " << text(co_await run_noop(session)) << "\n";
  t << "logout: " << text(co_await run_logout(session)) << "\n";
  t << "after logout: " << (co_await run_noop(session) ? "ok" : "fails") << "\n";
  co_return t.str();
}

TEST_F(Dovecot, EveryCommandAgainstARealServer) {
  // The password holds a double quote and a backslash: LOGIN must quote both.
  ASSERT_NE(peer_.password.find('"'), std::string::npos);
  // Without these checks a plain password would let the test pass with no escaping exercised.
  ASSERT_NE(peer_.password.find('\\'), std::string::npos);
  std::string transcript = test::run(dialogue(peer_.port, peer_.user, peer_.password));
  EXPECT_EQ(transcript,
            "bad login: no response: code: Some(Other(\"A\n"
            "login: ok\n"
            "select: exists 6 uid_next 7 flags 5 permanent 6 validity set\n"
            "select missing: no response: code: None, info: \n"
            "status: exists 0 uid_next 1\n"
            "search: all 6 seen 3 refused 0\n"
            "fetch: 3 records, bodies match\n"
            "store: sys $Forwarded \n"
            "create Dest \"Q\" \\ box: ok\n"
            "create Moved: ok\n"
            "create again: no response:\n"
            "copy: ok\n"
            "move: ok\n"
            "copy to missing: no response: code: Some(TryCre\n"
            "append: ok\n"
            "append missing: could not append mail to mailbox\n"
            "dest holds: 2\n"
            "list: [Archive] [Back\\slash] [Dest \"Q\" \\ box] [Drafts] [INBOX] [Moved] [Quote\"d] [Sent] [Trash] [Work Items]\n"
            "expunge: 4 3\n"
            "noop: ok\n"
            "logout: ok\n"
            "after logout: fails\n");
}

// XOAUTH2 against Dovecot's oauth2 passdb, whose introspection endpoint accepts only the peer's
// token. A refused token is first answered with a continuation carrying the reason; the client's
// empty line then draws the tagged NO.
asio::awaitable<std::string> xoauth2(int port, std::string user, std::string token) {
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  auto [ec] = co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)},
                                            asio::as_tuple(asio::use_awaitable));
  if (ec) co_return "connect: " + ec.message();
  ImapConnection connection = new_imap_connection(std::move(socket));
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows:
  // "\x01auth" would begin with the single character 0x1a.
  std::string response = "user=" + user + "\x01" "auth=Bearer " + token + "\x01\x01";
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  // Packs three bytes into 24 bits and emits four letters of 6 bits each; missing bytes become
  // "=". A last group of the single byte 0x01 gives v = 0x010000, indexes 0 and 16, and so "AQ==".
  for (std::size_t i = 0; i < response.size(); i += 3) {
    // Going through uint8_t keeps a byte of 0x80 or more from being sign-extended into the
    // neighbouring bits.
    std::uint32_t v = std::uint8_t(response[i]) << 16;
    if (i + 1 < response.size()) v |= std::uint8_t(response[i + 1]) << 8;
    if (i + 2 < response.size()) v |= std::uint8_t(response[i + 2]);
    b64 += kAlphabet[(v >> 18) & 63];
    b64 += kAlphabet[(v >> 12) & 63];
    b64 += i + 1 < response.size() ? kAlphabet[(v >> 6) & 63] : '=';
    b64 += i + 2 < response.size() ? kAlphabet[v & 63] : '=';
  }
  auto tag = co_await send_command(connection, "AUTHENTICATE XOAUTH2 " + b64);
  if (!tag) co_return "send: " + tag.error().to_string();
  std::string seen;
  while (true) {
    NextResponse next = co_await connection.stream.next_response();
    if (!std::holds_alternative<ImapResponse>(next)) co_return seen + "stream ended";
    const parse::Response& r = std::get<ImapResponse>(next).parsed();
    if (r.kind == parse::Kind::Continuation) {
      seen += "continuation; ";
      co_await connection.stream.write_all("\r\n");
      co_await connection.stream.flush();
    } else if (r.kind == parse::Kind::Tagged && r.tag == *tag) {
      Outcome status = check_completion_status(r);
      if (!status) co_return seen + status.error().to_string().substr(0, 12);
      // The connection moves into a session only after the tagged OK; the SELECT then proves that
      // the server really treats it as logged in.
      ImapSession session = new_imap_session(std::move(connection));
      co_return seen + "ok, select " + (co_await run_select(session, "INBOX") ? "ok" : "fails");
    }
  }
}

TEST_F(Dovecot, Xoauth2AcceptsTheIntrospectedTokenOnly) {
  ASSERT_FALSE(peer_.oauth_token.empty());
  EXPECT_EQ(test::run(xoauth2(peer_.port, peer_.user, peer_.oauth_token)), "ok, select ok");
  EXPECT_EQ(test::run(xoauth2(peer_.port, peer_.user, peer_.oauth_token + "x")), "continuation; no response:");
}

}  // namespace
}  // namespace corvane
