// The message fetch, folder search and folder sync commands against a real Dovecot holding a few
// hundred mixed MIME messages (scripts/peers/dovecot_peer.py --mixed-mime: message i was received
// on 1 Jan 2025 plus i days at noon UTC, is \Seen when i is odd, \Flagged when i % 5 == 0, \Draft when
// i % 7 == 0; message 7 has no Date header, message 13 no header at all). A scripted server stands in
// where Dovecot cannot be made to misbehave.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "dovecot_peer.h"
#include "imap/client/fetch_commands.h"
#include "imap/client/flag_commands.h"
#include "imap/client/message_commands.h"
#include "imap/client/records.h"
#include "imap/client/raw_fetch.h"
#include "imap/client/session_pool.h"
#include "imap/client/step_limit.h"
#include "imap_scripted_replies.h"
#include "imap_test_server.h"
#include "log_capture.h"
#include "source_tree.h"

namespace dariv::imap {
namespace {

using namespace std::chrono_literals;
using corvane::test::DovecotPeer;
using Client = test::ScriptedImapServer::Client;

constexpr int kMessages = 300;
constexpr std::int64_t kFirstDay = 1735732800;  // 2025-01-01 12:00 UTC
constexpr std::int64_t kDay = 86400;

ImapConfig config_for(std::uint16_t port, const std::string& user = "u", const std::string& password = "p") {
  return {"127.0.0.1", port, "none", user, password, "password", false};
}

// The UID sets of the UID FETCH commands the library wrote, read from its trace lines.
std::vector<std::string> fetched_sets(const std::string& log) {
  std::vector<std::string> sets;
  const std::string mark = "UID FETCH ";
  for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    auto start = at + mark.size();
    auto end = log.find_first_not_of("0123456789,", start);
    if (end != start && end != std::string::npos && log[end] == ' ' && log.compare(end, 2, " (") == 0)
      sets.push_back(log.substr(start, end - start));
  }
  return sets;
}

// Captures the host's lines and the library's trace of what it sent.
class TraceCapture : public test::LogCapture {
 public:
  TraceCapture() : LogCapture("%l %n %v", spdlog::level::trace) {}
};

class ImapFetchCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer_ = corvane::test::start_dovecot_peer(dariv::test::source_path("scripts/peers/dovecot_peer.py"),
                                              {"--mixed-mime", "--messages", std::to_string(kMessages)});
  }
  static void TearDownTestSuite() { peer_.stop(); }
  void SetUp() override {
    saved_ = imap_limits();
    if (peer_.port == 0) GTEST_FAIL() << "the Dovecot peer did not start";
  }
  void TearDown() override { set_imap_limits(saved_); }
  static ImapConfig config() {
    return config_for(static_cast<std::uint16_t>(peer_.port), peer_.user, peer_.password);
  }
  static std::vector<std::uint32_t> uids_of(const std::vector<ImapMessage>& messages) {
    std::vector<std::uint32_t> out;
    for (const auto& m : messages) out.push_back(m.uid);
    return out;
  }
  static DovecotPeer peer_;
  ImapLimits saved_;
};
DovecotPeer ImapFetchCommands::peer_;

TEST_F(ImapFetchCommands, FetchSendsTheCallersOrderAndAnswersInTheServersOrder) {
  TraceCapture log;
  auto r = test::run_io(imap_fetch_messages(config(), "INBOX", {42, 7, 99999}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fetched_sets(log.text()), std::vector<std::string>{"42,7,99999"});
  EXPECT_TRUE(log.has("IMAP SELECT INBOX: exists=300, uidvalidity=")) << log.text();
  EXPECT_TRUE(log.has("fetching UIDs: 42,7,99999"));
  EXPECT_TRUE(log.has("IMAP FETCH INBOX: 2 ok, 0 errors from uid_fetch"));
  // Dovecot answers in mailbox order; the UID it no longer has is simply missing.
  EXPECT_EQ(uids_of(r->messages), (std::vector<std::uint32_t>{7, 42}));

  const ImapFolderStatus& s = r->folder_status;
  EXPECT_NE(s.uidvalidity, 0u);
  EXPECT_EQ(s.uidnext, 301u);
  EXPECT_EQ(s.exists, 300u);
  EXPECT_EQ(s.unseen, 2u);  // the sequence number of the first unseen message, not a count
  EXPECT_EQ(s.highest_modseq, std::nullopt);

  // Message 7 has no Date header: its INTERNALDATE stands in.
  const ImapMessage& seven = r->messages[0];
  EXPECT_EQ(seven.date, kFirstDay + 7 * kDay);
  EXPECT_TRUE(seven.is_read);
  EXPECT_TRUE(seven.is_draft);
  EXPECT_FALSE(seven.is_starred);
  EXPECT_EQ(seven.folder, "INBOX");
  EXPECT_EQ(r->messages[1].subject, "Plain 42");
  EXPECT_EQ(r->messages[1].date, kFirstDay + 42 * kDay);
  // The pooled session went back after a clean call.
  EXPECT_GE(imap_session_pool().idle_count(config()), 1u);
}

TEST_F(ImapFetchCommands, AChunkOfMixedMessagesKeepsFlagsBodiesAndAttachments) {
  test::LogCapture log;
  std::vector<std::uint32_t> chunk;
  for (std::uint32_t i = 1; i <= 200; ++i) chunk.push_back(i);
  auto r = test::run_io(imap_fetch_messages(config(), "INBOX", chunk));
  ASSERT_TRUE(r) << r.error();
  // Message 13 holds no header field: left out with one warning, the rest of the chunk answered.
  ASSERT_EQ(r->messages.size(), 199u);
  EXPECT_TRUE(log.has("Failed to parse message UID 13: Failed to parse MIME message")) << log.text();
  EXPECT_FALSE(log.has("Falling back"));

  for (const ImapMessage& m : r->messages) {
    const std::uint32_t i = m.uid;
    SCOPED_TRACE("UID " + std::to_string(i));
    EXPECT_EQ(m.is_read, i % 2 == 1);
    EXPECT_EQ(m.is_starred, i % 5 == 0);
    EXPECT_EQ(m.is_draft, i % 7 == 0);
    EXPECT_EQ(m.date, kFirstDay + i * kDay);
    EXPECT_EQ(m.message_id, "mixed" + std::to_string(i) + "@example.test");
    EXPECT_GT(m.raw_size, 100u);
    switch (i % 6) {
      case 0:
        EXPECT_EQ(m.body_text, "Gr\u00fc\u00dfe from message " + std::to_string(i) + ".\r\n");
        break;
      case 1:
        EXPECT_TRUE(m.body_text && m.body_text->starts_with("Text part")) << m.body_text.value_or("none");
        EXPECT_TRUE(m.body_html && m.body_html->find("HTML part") != std::string::npos);
        EXPECT_TRUE(m.attachments.empty());
        break;
      case 2:
        ASSERT_EQ(m.attachments.size(), 1u);
        EXPECT_EQ(m.attachments[0].filename, "data" + std::to_string(i) + ".bin");
        EXPECT_EQ(m.attachments[0].mime_type, "application/octet-stream");
        EXPECT_EQ(m.attachments[0].part_id, "2");
        break;
      case 3:  // ISO-8859-1, quoted-printable, subject as an encoded word
        EXPECT_EQ(m.subject, "Gr\u00fc\u00dfe Latin1 " + std::to_string(i));
        EXPECT_TRUE(m.body_text && m.body_text->find("Caf\u00e9 cr\u00e8me") != std::string::npos);
        break;
      case 4:  // windows-1252, 8bit
        EXPECT_TRUE(m.body_html && m.body_html->find("\u201cQuoted\u201d \u20ac") != std::string::npos)
            << m.body_html.value_or("none");
        break;
      case 5:
        ASSERT_EQ(m.attachments.size(), 1u);
        EXPECT_EQ(m.attachments[0].content_id, "img" + std::to_string(i) + "@example.test");
        EXPECT_TRUE(m.attachments[0].is_inline);
        break;
    }
  }
}

// The chunked fetch writes each message's JSON text while the server still sends the next ones; the
// command's answer must still be, byte for byte, the text of the messages it returns, in their order,
// with a message left out leaving no trace, whichever road answered.
TEST_F(ImapFetchCommands, TheAnswerTextOfAFetchIsTheTextOfItsMessages) {
  std::vector<std::uint32_t> whole_chunk;
  for (std::uint32_t i = 1; i <= 200; ++i) whole_chunk.push_back(i);
  struct Case {
    std::string name;
    std::vector<std::uint32_t> uids;
    std::size_t messages;
  };
  const std::vector<Case> cases = {
      {"a chunk of mixed messages, one of them left out", whole_chunk, 199},
      {"the caller's order and a UID the folder lacks", {150, 13, 6, 299, 99999, 1}, 4},
      {"only a message left out", {13}, 0},
      {"nothing the folder holds (the raw road)", {99999}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = test::run_io(imap_fetch_messages(config(), "INBOX", c.uids));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->messages.size(), c.messages);
    FetchMessagesResult from_values = *r;
    from_values.message_texts.clear();
    const std::string written = dump_json(answer_text(*r));
    EXPECT_EQ(written, dump_json(answer_text(from_values)));
    EXPECT_EQ(written, dump_json(OrderedJson(from_values)));
  }
}

TEST_F(ImapFetchCommands, EmptyAnswersNeedNoFallback) {
  struct Case {
    std::string folder;
    std::vector<std::uint32_t> uids;
    std::uint32_t exists;
  };
  // An empty folder, and a non-empty one whose only record fails to parse: the empty-fetch test looks
  // at FETCH responses, not at the messages made from them.
  for (const Case& c : {Case{"Archive", {1, 2}, 0}, Case{"INBOX", {13}, 300}}) {
    test::LogCapture log;
    auto r = test::run_io(imap_fetch_messages(config(), c.folder, c.uids));
    ASSERT_TRUE(r) << c.folder << ": " << r.error();
    EXPECT_TRUE(r->messages.empty());
    EXPECT_EQ(r->folder_status.exists, c.exists);
    EXPECT_FALSE(log.has("Falling back")) << log.text();
  }
}

TEST_F(ImapFetchCommands, NoUidsIsRefusedWithoutANetworkStep) {
  test::ScriptedImapServer server([](Client& c) { c.stay_silent(); });
  auto r = test::run_io(imap_fetch_messages(config_for(server.port()), "INBOX", {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No UIDs provided");
  EXPECT_EQ(server.accepted(), 0);
}

// A server that takes any login, answers SELECT with `exists` messages and every library UID FETCH
// with no data at all. The raw road's own dialogue (tags "a1" to "a4") gets one message for UID 5.
// `fetch` may replace the answer to the library's fetches (the command line is passed in).
struct EmptyFetchServer {
  std::uint32_t exists = 3;
  std::function<void(Client&, const std::string& tag, const std::string& line)> fetch;
  std::string search_hits;  // the numbers of the answer to UID SEARCH
  std::vector<std::string> fetch_lines;
  std::mutex mutex;

  void serve(Client& c) {
    c.send("* OK ready\r\n");
    for (std::string line = c.line(); !line.empty(); line = c.line()) {
      const std::string tag = line.substr(0, line.find(' '));
      const std::string command = line.substr(tag.size() + 1);
      auto is = [&](const char* word) { return command.rfind(word, 0) == 0; };
      if (is("LOGIN") || is("login")) {
        c.send(tag + " OK logged in\r\n");
      } else if (is("CAPABILITY")) {
        c.send("* CAPABILITY IMAP4rev1\r\n" + tag + " OK done\r\n");
      } else if (is("SELECT")) {
        c.send("* " + std::to_string(exists) + " EXISTS\r\n* OK [UIDVALIDITY 77] ok\r\n* OK [UIDNEXT 9] ok\r\n" +
               tag + " OK [READ-WRITE] selected\r\n");
      } else if (is("UID FETCH") && tag == "a3") {
        const std::string msg = "Subject: raw road\r\nMessage-ID: <raw5@example.test>\r\n\r\nraw body\r\n";
        c.send("* 1 FETCH (UID 5 FLAGS (\\Seen) INTERNALDATE \"02-Jan-2025 12:00:00 +0000\" BODY[] {" +
               std::to_string(msg.size()) + "}\r\n" + msg + ")\r\n" + tag + " OK fetched\r\n");
      } else if (is("UID FETCH")) {
        {
          std::lock_guard lock(mutex);
          fetch_lines.push_back(command);
        }
        if (fetch)
          fetch(c, tag, command);
        else
          c.send(tag + " OK nothing to say\r\n");
      } else if (is("UID SEARCH")) {
        c.send("* SEARCH " + search_hits + "\r\n" + tag + " OK searched\r\n");
      } else if (is("LOGOUT")) {
        c.send("* BYE bye\r\n" + tag + " OK bye\r\n");
        return;
      } else {
        c.send(tag + " OK\r\n");
      }
    }
  }
};

TEST(ImapFetchFallback, AnEmptyFetchOfAFullFolderTakesTheRawRoadAndDropsTheSession) {
  EmptyFetchServer script;
  test::ScriptedImapServer server([&](Client& c) { script.serve(c); });
  const ImapConfig config = config_for(server.port());
  test::LogCapture log;
  auto r = test::run_io(imap_fetch_messages(config, "INBOX", {5, 6}));
  ASSERT_EQ(script.fetch_lines.size(), 1u);
  EXPECT_TRUE(log.has("IMAP INBOX: corvane returned 0 items but exists=3. Falling back to raw TCP fetch..."))
      << log.text();
  EXPECT_TRUE(log.has("Falling back to raw TCP fetch for folder INBOX"));
  EXPECT_FALSE(log.has("CORVANE_EMPTY"));
  // The answer is the raw road's, whatever that road makes of this server.
  auto raw = test::run_io(raw_fetch_messages(config, "INBOX", "5,6"));
  ASSERT_EQ(r.ok(), raw.ok()) << (r ? "" : r.error());
  if (r) {
    EXPECT_EQ(OrderedJson(*r).dump(), OrderedJson(*raw).dump());
  } else {
    EXPECT_EQ(r.error(), raw.error());
    EXPECT_EQ(r.error().find("CORVANE_EMPTY"), std::string::npos);
  }
  EXPECT_EQ(imap_session_pool().idle_count(config), 0u);
}

TEST(ImapFetchFallback, AnEmptyFolderAnswersEmptyWithoutTheRawRoad) {
  EmptyFetchServer script;
  script.exists = 0;
  test::ScriptedImapServer server([&](Client& c) { script.serve(c); });
  const ImapConfig config = config_for(server.port());
  test::LogCapture log;
  auto r = test::run_io(imap_fetch_messages(config, "INBOX", {5}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->messages.empty());
  EXPECT_EQ(r->folder_status.uidvalidity, 77u);
  EXPECT_EQ(r->folder_status.uidnext, 9u);
  EXPECT_EQ(r->folder_status.unseen, 0u);
  EXPECT_FALSE(log.has("Falling back"));
  EXPECT_EQ(server.accepted(), 1);
  EXPECT_EQ(imap_session_pool().idle_count(config), 1u);
}

TEST_F(ImapFetchCommands, FolderSearchAllAndSince) {
  struct Case {
    std::optional<std::string> since;
    std::uint32_t first, last;  // the expected UIDs first..last; last < first for none
    std::string command;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 1, 300, "UID SEARCH ALL"},
      {"1-Oct-2025", 273, 300, "UID SEARCH SINCE 1-Oct-2025"},
      {"1-jul-2025", 181, 300, "UID SEARCH SINCE 1-jul-2025"},
      {"01-Jan-2030", 1, 0, "UID SEARCH SINCE 01-Jan-2030"},
  };
  for (const Case& c : cases) {
    TraceCapture log;
    auto r = test::run_io(imap_search_folder(config(), "INBOX", c.since));
    ASSERT_TRUE(r) << c.command << ": " << r.error();
    std::vector<std::uint32_t> expected;
    for (std::uint32_t u = c.first; u <= c.last; ++u) expected.push_back(u);
    EXPECT_EQ(r->uids, expected) << c.command;
    EXPECT_EQ(r->folder_status.exists, 300u);
    EXPECT_TRUE(log.has(c.command)) << c.command;
    std::string query = c.since ? "SINCE " + *c.since : "ALL";
    EXPECT_TRUE(log.has("IMAP search_folder INBOX: " + std::to_string(expected.size()) + " UIDs found (search=" +
                        query + "), uidvalidity=" + std::to_string(r->folder_status.uidvalidity)))
        << log.text();
  }
  auto missing = test::run_io(imap_search_folder(config(), "Nowhere", std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("SELECT Nowhere failed: ", 0), 0u) << missing.error();
}

TEST(ImapSearchQuery, OnlyAnImapDateEntersTheCommandLine) {
  EXPECT_EQ(search_query(std::nullopt).value(), "ALL");
  for (std::string ok : {"5-Mar-2026", "05-mar-2026", "31-DEC-1999"})
    EXPECT_EQ(search_query(ok).value(), "SINCE " + ok);
  for (std::string bad : {"", "2026-03-05", "5-Mar-26", "5-March-2026", "123-Mar-2026", "5-Mar-2026 ALL",
                          "5-Mar-2026\r\nA1 DELETE INBOX", "-Mar-2026", "5--2026", "x-Mar-2026"}) {
    auto q = search_query(bad);
    ASSERT_FALSE(q) << bad;
    EXPECT_EQ(q.error(), "sinceDate is not an IMAP date such as 5-Mar-2026: " + bad);
  }
  // Refused before a connection is made.
  test::ScriptedImapServer server([](Client& c) { c.stay_silent(); });
  auto s = test::run_io(imap_search_folder(config_for(server.port()), "INBOX", "1-Jan-2024 OR ALL"));
  EXPECT_FALSE(s);
  auto y = test::run_io(imap_sync_folder(config_for(server.port()), "INBOX", 10, "yesterday"));
  EXPECT_FALSE(y);
  EXPECT_EQ(server.accepted(), 0);
}

TEST_F(ImapFetchCommands, FolderSyncFetchesInBatchesLowestFirst) {
  TraceCapture log;
  auto r = test::run_io(imap_sync_folder(config(), "INBOX", 50, "1-Jul-2025"));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->uids.size(), 120u);
  EXPECT_EQ(r->uids.front(), 181u);
  EXPECT_EQ(r->uids.back(), 300u);
  EXPECT_TRUE(std::is_sorted(r->uids.begin(), r->uids.end()));
  EXPECT_EQ(r->messages.size(), 120u);
  EXPECT_EQ(uids_of(r->messages), r->uids);

  std::vector<std::string> sets = fetched_sets(log.text());
  ASSERT_EQ(sets.size(), 3u);
  std::vector<std::size_t> sizes;
  for (const auto& s : sets) sizes.push_back(static_cast<std::size_t>(std::count(s.begin(), s.end(), ',')) + 1);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20}));
  EXPECT_EQ(sets[0].substr(0, 8), "181,182,");
  EXPECT_EQ(sets[1].substr(0, 4), "231,");
  EXPECT_EQ(sets[2].substr(0, 4), "281,");
  EXPECT_TRUE(log.has("IMAP sync_folder INBOX: 120 UIDs found (search=SINCE 1-Jul-2025), uidvalidity="));
  EXPECT_TRUE(log.has("batch_size=50"));
  EXPECT_TRUE(log.has("IMAP sync_folder INBOX: fetched 120 messages"));
}

TEST_F(ImapFetchCommands, FolderSyncEdgeCases) {
  // UID 13 is found but cannot be parsed: it stays in `uids` and is missing from `messages`.
  {
    test::LogCapture log;
    auto r = test::run_io(imap_sync_folder(config(), "INBOX", 7, "14-Jan-2025"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->uids.front(), 13u);
    EXPECT_EQ(r->messages.size(), r->uids.size() - 1);
    EXPECT_EQ(r->messages.front().uid, 14u);
    EXPECT_TRUE(log.has("sync_folder: failed to parse UID 13: Failed to parse MIME message")) << log.text();
  }
  // No match: nothing fetched, no "fetched" line, and a batch size of 0 is never used.
  for (std::uint32_t batch : {0u, 10u}) {
    TraceCapture log;
    auto r = test::run_io(imap_sync_folder(config(), "Archive", batch, std::nullopt));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->uids.empty());
    EXPECT_TRUE(r->messages.empty());
    EXPECT_TRUE(fetched_sets(log.text()).empty());
    EXPECT_FALSE(log.has("fetched 0 messages"));
  }
  auto zero = test::run_io(imap_sync_folder(config(), "INBOX", 0, std::nullopt));
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), "batchSize must be at least 1");
}

// A fetch limit of one second while it lives, for the cases where the server falls silent.
struct OneSecondFetchLimit {
  OneSecondFetchLimit() {
    ImapLimits limits = saved;
    limits.fetch = 1s;
    set_imap_limits(limits);
  }
  ~OneSecondFetchLimit() { set_imap_limits(saved); }
  const ImapLimits saved = imap_limits();
};

TEST(ImapSyncFolderScripted, ASilentSecondBatchFailsTheCommandAndDropsTheSession) {
  const OneSecondFetchLimit limit;
  EmptyFetchServer script;
  script.search_hits = "3 1 2";  // in no particular order: the command sorts them
  int batches = 0;
  script.fetch = [&](Client& c, const std::string& tag, const std::string&) {
    if (++batches == 2) return c.stay_silent();
    c.send("* 1 FETCH (UID 1 FLAGS () BODY[] {14}\r\nSubject: one\r\n)\r\n" + tag + " OK done\r\n");
  };
  test::ScriptedImapServer server([&](Client& c) { script.serve(c); });
  const ImapConfig config = config_for(server.port());
  auto r = test::run_io(imap_sync_folder(config, "INBOX", 2, std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "UID FETCH INBOX timed out after 1s \u2014 check your server settings or network connection");
  EXPECT_EQ(script.fetch_lines, (std::vector<std::string>{"UID FETCH 1,2 (UID FLAGS INTERNALDATE BODY.PEEK[])",
                                                          "UID FETCH 3 (UID FLAGS INTERNALDATE BODY.PEEK[])"}));
  EXPECT_EQ(imap_session_pool().idle_count(config), 0u);
}

// An answer given up half-way, some of its records being parsed when the limit strikes: the call
// answers the time-out once the parses under way have ended, never waiting on a record that no
// parse will take up.
TEST(ImapFetchScripted, AnAnswerThatFallsSilentHalfWayIsATimeOut) {
  const OneSecondFetchLimit limit;
  EmptyFetchServer script;
  script.fetch = [&](Client& c, const std::string&, const std::string&) {
    std::string records;
    for (int uid = 1; uid <= 40; ++uid) {
      const std::string msg = "Subject: number " + std::to_string(uid) + "\r\n\r\n" + std::string(4000, 'x') + "\r\n";
      records += "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) + " FLAGS () BODY[] {" +
                 std::to_string(msg.size()) + "}\r\n" + msg + ")\r\n";
    }
    c.send(records);
    c.stay_silent();
  };
  test::ScriptedImapServer server([&](Client& c) { script.serve(c); });
  const ImapConfig config = config_for(server.port());
  std::vector<std::uint32_t> uids(60);
  for (std::uint32_t i = 0; i < uids.size(); ++i) uids[i] = i + 1;
  auto r = test::run_io(imap_fetch_messages(config, "INBOX", uids));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "UID FETCH INBOX timed out after 1s \u2014 check your server settings or network connection");
  EXPECT_EQ(imap_session_pool().idle_count(config), 0u);
}

class ImapFolderSearchScripted : public test::ScriptedImapTest {};

// A server that hangs up half-way through its answer has not said the folder is empty: taken as an
// answer, the hits that came would pass for all of the folder's messages.
TEST_F(ImapFolderSearchScripted, AConnectionLostBeforeTheCompletionIsAFailure) {
  struct Case {
    const char* name;
    std::string select, search, expected;
  };
  const std::string selected = "* 3 EXISTS\r\n* OK [UIDVALIDITY 9] v\r\n";
  const std::vector<Case> cases = {
      {"search cut", selected + "{tag} OK done\r\n", "* SEARCH 1 2\r\n", "UID SEARCH ALL INBOX failed: connection lost"},
      {"select cut", selected, "", "connection lost"},
  };
  for (const auto& c : cases) {
    test::ScriptedReplies server([&c](const std::string& tag, const std::string& command) -> std::string {
      auto tagged = [&](std::string text) {
        for (auto at = text.find("{tag}"); at != std::string::npos; at = text.find("{tag}")) text.replace(at, 5, tag);
        return text;
      };
      if (command.rfind("SELECT", 0) == 0) {
        std::string answer = tagged(c.select);
        return answer.find(tag + " OK") == std::string::npos ? answer + test::ScriptedReplies::kHangUp : answer;
      }
      if (command.rfind("UID SEARCH", 0) == 0) return c.search + test::ScriptedReplies::kHangUp;
      return tag + " OK done\r\n";
    });
    auto r = test::run_io(imap_search_folder(config(server.port()), "INBOX", std::nullopt));
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.expected), std::string::npos) << c.name << ": " << r.error();
    EXPECT_EQ(imap_session_pool().idle_count(config(server.port())), 0u) << c.name;
  }
}

// A connection that ends in the middle of a FETCH answer is a lost connection on every road that
// fetches: never a second connection whose own failure (a connect time-out, when the network went)
// would stand for the loss, and never the records that came passed off as the whole answer, except
// by the message fetch, whose caller asks again for the messages its answer lacks.
TEST_F(ImapFolderSearchScripted, AFetchCutShortIsALostConnectionOnEveryRoad) {
  using Call = std::function<std::optional<std::string>(const ImapConfig&)>;
  auto error_of = [](auto result) -> std::optional<std::string> {
    if (result) return std::nullopt;
    return result.error();
  };
  const std::vector<std::pair<std::string, Call>> roads = {
      {"UID FETCH INBOX", [&](const ImapConfig& c) { return error_of(test::run_io(imap_fetch_messages(c, "INBOX", {5}))); }},
      {"UID FETCH INBOX", [&](const ImapConfig& c) { return error_of(test::run_io(imap_sync_folder(c, "INBOX", 10, std::nullopt))); }},
      {"UID FETCH FLAGS INBOX", [&](const ImapConfig& c) { return error_of(test::run_io(imap_fetch_flags(c, "INBOX", {5}))); }},
      {"UID FETCH for UID 5", [&](const ImapConfig& c) { return error_of(test::run_io(imap_fetch_message_body(c, "INBOX", 5))); }},
      {"UID FETCH raw message", [&](const ImapConfig& c) { return error_of(test::run_io(imap_fetch_raw_message(c, "INBOX", 5))); }},
      {"UID FETCH attachment", [&](const ImapConfig& c) { return error_of(test::run_io(imap_fetch_attachment(c, "INBOX", 5, "1"))); }},
  };
  struct Cut {
    const char* name;
    std::string answer, lost;
    bool whole_record_came;  // the one-message roads have what they asked for then
  };
  const std::vector<Cut> cuts = {
      {"before any response", "", "connection lost", false},
      {"inside a literal", "* 1 FETCH (UID 5 FLAGS () BODY[] {100}\r\nabc",
       "connection lost (io: bytes remaining in stream)", false},
      {"after a flags response", "* 1 FETCH (UID 5 FLAGS (\\Seen))\r\n", "connection lost", true},
      {"after a whole record", "* 1 FETCH (UID 5 FLAGS () BODY[] {12}\r\nSubject: x\r\n)\r\n", "connection lost", true},
  };
  for (const Cut& cut : cuts) {
    for (std::size_t i = 0; i < roads.size(); ++i) {
      const auto& [step, call] = roads[i];
      const bool one_message = i >= 3;
      if (one_message && cut.whole_record_came) continue;
      SCOPED_TRACE(step + " (road " + std::to_string(i) + "), cut " + cut.name);
      test::ScriptedReplies server([&cut](const std::string& tag, const std::string& command) -> std::string {
        if (command.rfind("SELECT", 0) == 0)
          return "* 3 EXISTS\r\n* OK [UIDVALIDITY 9] v\r\n* OK [UIDNEXT 9] n\r\n" + tag + " OK [READ-WRITE] done\r\n";
        if (command.rfind("UID SEARCH", 0) == 0) return "* SEARCH 5\r\n" + tag + " OK done\r\n";
        if (command.rfind("UID FETCH", 0) == 0) return cut.answer + test::ScriptedReplies::kHangUp;
        return tag + " OK done\r\n";
      });
      const ImapConfig c = config(server.port());
      const std::optional<std::string> error = call(c);
      if (i == 0 && cut.whole_record_came) {
        EXPECT_FALSE(error) << "the records that came were not answered: " << *error;
      } else {
        ASSERT_TRUE(error) << "a cut answer passed for a whole one";
        EXPECT_EQ(*error, step + " failed: " + cut.lost);
      }
      EXPECT_EQ(server.connections(), 1);
      EXPECT_EQ(imap_session_pool().idle_count(c), 0u);
    }
  }
}

}  // namespace
}  // namespace dariv::imap
