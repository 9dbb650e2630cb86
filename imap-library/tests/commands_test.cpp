// The session commands against a scripted peer, for answers Dovecot cannot be made to give.
#include <gtest/gtest.h>

#include "client/commands.h"
#include "test_support.h"

namespace corvane {
namespace {

using Op = asio::awaitable<std::string> (*)(ImapSession&);

// Commands that answer only with success or failure read as "ok" or the error's full text, so a
// case can pin the exact error.
std::string text(const Outcome& o) { return o ? "ok" : o.error().to_string(); }

// Flattens the result to one line, so that a single string comparison covers each field; the two
// flag lists count only by their size. A failed result gives its error text instead.
std::string info_text(const Result<MailboxInfo>& r) {
  if (!r) return r.error().to_string();
  // "-" keeps an absent value apart from a reported 0. The parameter is generic because the fields
  // passed in are optionals of both 32 and 64 bits.
  auto opt = [](auto v) { return v ? std::to_string(*v) : std::string("-"); };
  return "exists " + std::to_string(r->exists) + " recent " + std::to_string(r->recent) + " uid_next " +
         opt(r->uid_next) + " validity " + opt(r->uid_validity) + " unseen " + opt(r->unseen) + " modseq " +
         opt(r->highest_modseq) + " flags " + std::to_string(r->flags.size()) + " permanent " +
         std::to_string(r->permanent_flags.size());
}

// Reads the stream to its end and joins the items with commas. The stream is taken by value, so it
// lives in the coroutine's own frame across the awaits. A command that fails before there is a
// stream gives only its error text.
template <typename T>
asio::awaitable<std::string> drain(Result<ResponseItems<T>> items) {
  if (!items) co_return items.error().to_string();
  std::string out;
  // Two levels are tested here: an empty item is the end of the stream, while a present item may
  // itself hold an error.
  while (auto item = co_await items->next()) {
    if (!out.empty()) out += ",";
    // An error does not stop the loop, so anything delivered after it would show in the text; "uid
    // 4,error connection lost" thus also proves that the error came last.
    if (!*item) {
      out += "error " + item->error().to_string();
      continue;
    }
    // The branch is picked at compile time, since the members used exist only on their own type;
    // the last one takes plain numbers. A record without a UID would read "uid 0".
    if constexpr (std::is_same_v<T, FetchRecord>) out += "uid " + std::to_string(item->value().uid.value_or(0));
    else if constexpr (std::is_same_v<T, FolderName>) out += std::string(item->value().name());
    else out += std::to_string(item->value());
  }
  co_return out.empty() ? "none" : out;
}

struct Case {
  const char* name;
  Op op;
  // Each "$" is replaced, so a reply cannot carry a literal dollar sign.
  const char* reply;     // "$" is the command's tag
  // Written without the tag, which the test puts in front. Only the first line is compared, so an
  // APPEND literal does not appear here.
  const char* sent;      // the command line the client wrote, or "" for nothing
  const char* expected;
  const char* channel;   // number of messages that reached the unsolicited channel
};

asio::awaitable<std::string> select_inbox(ImapSession& s) { co_return info_text(co_await run_select(s, "INBOX")); }
asio::awaitable<std::string> select_odd(ImapSession& s) { co_return info_text(co_await run_select(s, "a \"b\" \\c")); }
// A line feed inside the name would end the command line early, so the expected outcome is a
// validation error with nothing written.
asio::awaitable<std::string> select_lf(ImapSession& s) { co_return info_text(co_await run_select(s, "a\nb")); }
asio::awaitable<std::string> status_inbox(ImapSession& s) { co_return info_text(co_await run_status(s, "INBOX", "(MESSAGES UIDNEXT)")); }
// Sorts the numbers, so the text does not depend on the order in which the result iterates, and
// puts a blank after each one: answers of 3 1 and 3 7 give "1 3 7 " with a blank at the end.
asio::awaitable<std::string> search(ImapSession& s) {
  auto r = co_await run_uid_search(s, "ALL");
  if (!r) co_return r.error().to_string();
  std::vector<std::uint32_t> v(r->begin(), r->end());
  std::sort(v.begin(), v.end());
  std::string out;
  for (auto u : v) out += std::to_string(u) + " ";
  co_return out.empty() ? "none" : out;
}
asio::awaitable<std::string> fetch(ImapSession& s) { co_return co_await drain(co_await run_uid_fetch(s, "1:*", "(UID)")); }
asio::awaitable<std::string> store(ImapSession& s) { co_return co_await drain(co_await run_uid_store(s, "1", "+FLAGS (\\Seen)")); }
// Without a reference the command must still send an empty quoted string in its place: LIST "" *.
asio::awaitable<std::string> list(ImapSession& s) { co_return co_await drain(co_await run_list(s, std::nullopt, "*")); }
asio::awaitable<std::string> list_ref(ImapSession& s) { co_return co_await drain(co_await run_list(s, "a\"b", std::nullopt)); }
// Unlike drain, this takes the whole list at once from parse_expunge_responses and closes each
// entry with ";". A refusal by the server therefore shows up as the last entry and not as a failed
// call.
asio::awaitable<std::string> expunge(ImapSession& s) {
  auto stream = co_await run_expunge(s);
  if (!stream) co_return stream.error().to_string();
  std::string out;
  for (auto& item : co_await parse_expunge_responses(*stream))
    out += (item ? std::to_string(*item) : "error " + item.error().to_string()) + ";";
  co_return out;
}
asio::awaitable<std::string> noop(ImapSession& s) { co_return text(co_await run_noop(s)); }
asio::awaitable<std::string> logout(ImapSession& s) { co_return text(co_await run_logout(s)); }
asio::awaitable<std::string> create_odd(ImapSession& s) { co_return text(co_await run_create(s, "a \"b\" \\c")); }
asio::awaitable<std::string> copy_odd(ImapSession& s) { co_return text(co_await run_uid_copy(s, "1,2", "a \"b\" \\c")); }
asio::awaitable<std::string> move_odd(ImapSession& s) { co_return text(co_await run_uid_move(s, "3", "a \"b\" \\c")); }
// The message "abc" is three bytes long, hence the {3} that ends the expected command line. The
// peer's respond function recognises the same three letters, so the two must change together.
asio::awaitable<std::string> append_odd(ImapSession& s) { co_return text(co_await run_append(s, "a \"b\" \\c", "(\\Seen)", std::nullopt, "abc")); }
asio::awaitable<std::string> append_plain(ImapSession& s) { co_return text(co_await run_append(s, "INBOX", std::nullopt, std::nullopt, "abc")); }

// In "expunge: renumbered sequence" the 3 comes three times because each removal moves the later
// messages down by one. In "fetch: records in order" the two channel messages are 9 EXISTS and the
// completion with the foreign tag A0999. Parse offsets count from 0: in "* SEARCH x" the x stands
// at 9, and in "* 3 EXPUNGE junk" the j stands at 12.
const Case kCases[] = {
    {"select collects the untagged data", select_inbox,
     "* FLAGS (\\Seen \\Deleted)\r\n* OK [PERMANENTFLAGS (\\Seen \\*)] ok\r\n* 5 EXISTS\r\n* 2 RECENT\r\n"
     "* OK [UIDVALIDITY 77] v\r\n* OK [UIDNEXT 9] n\r\n* OK [UNSEEN 3] u\r\n* OK [HIGHESTMODSEQ 12] m\r\n"
     "* OK [READ-WRITE] rw\r\n* SEARCH 1\r\n* STATUS x (MESSAGES 1)\r\n$ OK [READ-WRITE] done\r\n",
     "SELECT \"INBOX\"", "exists 5 recent 2 uid_next 9 validity 77 unseen 3 modseq 12 flags 2 permanent 2", "1"},
    {"select: untagged NO fails it", select_inbox, "* OK [READ-WRITE] fine\r\n* NO [ALERT] broken\r\n$ OK done\r\n",
     "SELECT \"INBOX\"", "no response: code: Some(Alert), info: Some(\"broken\")", "0"},
    {"select: untagged BYE is an io error", select_inbox, "* BYE shutting down\r\n",
     "SELECT \"INBOX\"", "io: status: Bye, code: None, information: Some(\"shutting down\")", "0"},
    {"select: EXISTS 0 without UIDNEXT", select_inbox, "* 0 EXISTS\r\n$ OK done\r\n", "SELECT \"INBOX\"",
     "exists 0 recent 0 uid_next - validity - unseen - modseq - flags 0 permanent 0", "0"},
    {"select: tagged NO", select_inbox, "$ NO [TRYCREATE] no\r\n", "SELECT \"INBOX\"",
     "no response: code: Some(TryCreate), info: Some(\"no\")", "0"},
    // A connection that ends before the completion is a failure, never the part that came: an empty
    // search or a folder without UIDVALIDITY would pass for a real answer.
    {"select: end of stream before the completion", select_inbox, "* 3 EXISTS\r\n", "SELECT \"INBOX\"",
     "connection lost", "0"},
    {"status: end of stream before the completion", status_inbox, "* STATUS INBOX (MESSAGES 4)\r\n",
     "STATUS \"INBOX\" (MESSAGES UIDNEXT)", "connection lost", "0"},
    {"search: end of stream before the completion", search, "* SEARCH 3 1\r\n", "UID SEARCH ALL", "connection lost", "0"},
    {"fetch: end of stream before the completion", fetch, "* 1 FETCH (UID 4)\r\n", "UID FETCH 1:* (UID)",
     "uid 4,error connection lost", "0"},
    {"list: end of stream before the completion", list, "* LIST () \"/\" INBOX\r\n", "LIST \"\" *",
     "INBOX,error connection lost", "0"},
    {"select: name with CR or LF sends nothing", select_lf, "", "", "validate: invalid character in input: '\n'", "0"},
    {"status: another mailbox goes to the channel", status_inbox, "* STATUS Other (MESSAGES 4)\r\n$ OK done\r\n",
     "STATUS \"INBOX\" (MESSAGES UIDNEXT)", "exists 0 recent 0 uid_next - validity - unseen - modseq - flags 0 permanent 0", "1"},
    {"status: the asked mailbox", status_inbox, "* STATUS INBOX (MESSAGES 4 UIDNEXT 10)\r\n* NO odd\r\n$ OK done\r\n",
     "STATUS \"INBOX\" (MESSAGES UIDNEXT)", "exists 4 recent 0 uid_next 10 validity - unseen - modseq - flags 0 permanent 0", "1"},
    {"status: tagged BAD", status_inbox, "$ BAD syntax\r\n", "STATUS \"INBOX\" (MESSAGES UIDNEXT)",
     "bad response: code: None, info: Some(\"syntax\")", "0"},
    {"search: two data responses are united", search, "* SEARCH 3 1\r\n* 2 EXPUNGE\r\n* SEARCH 3 7\r\n$ OK\r\n",
     "UID SEARCH ALL", "1 3 7 ", "1"},
    {"search: tagged NO is an empty result", search, "$ NO [BADCHARSET] no\r\n", "UID SEARCH ALL", "none", "0"},
    {"search: unparsable answer", search, "* SEARCH x\r\n", "UID SEARCH ALL", "io: ParseError { offset: 9, reason: \"number expected\" } during parsing of \"* SEARCH x\\r\\n\"", "0"},
    {"fetch: records in order, strays to the channel", fetch,
     "* 1 FETCH (UID 4)\r\n* 9 EXISTS\r\nA0999 OK late\r\n* 2 FETCH (UID 5)\r\n$ OK\r\n", "UID FETCH 1:* (UID)", "uid 4,uid 5", "2"},
    {"fetch: tagged NO ends the stream quietly", fetch, "$ NO busy\r\n", "UID FETCH 1:* (UID)", "none", "0"},
    {"fetch: cut literal is the last item", fetch, "* 1 FETCH (UID 4)\r\n* 2 FETCH (BODY[] {40}\r\nabc",
     "UID FETCH 1:* (UID)", "uid 4,error io: bytes remaining in stream", "0"},
    {"store: answers are records", store, "* 1 FETCH (UID 1 FLAGS (\\Seen))\r\n$ OK\r\n", "UID STORE 1 +FLAGS (\\Seen)", "uid 1", "0"},
    {"store: a refusal is reported", store, "$ NO [CANNOT] read-only\r\n", "UID STORE 1 +FLAGS (\\Seen)",
     "error no response: code: Some(Other(\"CANNOT\", None)), info: Some(\"read-only\")", "0"},
    {"list: names in order", list, "* LIST () \"/\" INBOX\r\n* LIST (\\Noselect) NIL \"a b\"\r\n$ OK\r\n",
     "LIST \"\" *", "INBOX,a b", "0"},
    {"list: reference is quoted, absent pattern is empty", list_ref, "$ OK\r\n", "LIST \"a\\\"b\" \"\"", "none", "0"},
    {"expunge: renumbered sequence", expunge, "* 3 EXPUNGE\r\n* 3 EXPUNGE\r\n* 3 EXPUNGE\r\n$ OK\r\n", "EXPUNGE", "3;3;3;", "0"},
    {"expunge: rejected line ends the list at once", expunge, "* 3 EXPUNGE\r\n* 3 EXPUNGE junk\r\n* 4 EXPUNGE\r\n$ OK\r\n", "EXPUNGE",
     "3;error io: ParseError { offset: 12, reason: \"CR LF expected\" } during parsing of \"* 3 EXPUNGE junk\\r\\n* 4 EXPUNGE\\r\\nA0001 OK\\r\\n\";", "0"},
    {"expunge: a refusal is the last item", expunge, "$ NO [EXPUNGEISSUED] no\r\n", "EXPUNGE",
     "error no response: code: Some(Other(\"EXPUNGEISSUED\", None)), info: Some(\"no\");", "0"},
    {"noop: any completion status", noop, "* 4 EXISTS\r\n$ BAD whatever\r\n", "NOOP", "ok", "1"},
    {"noop: end of stream is a lost connection", noop, "", "NOOP", "connection lost", "0"},
    {"logout: BYE to the channel, OK is success", logout, "* BYE bye\r\n$ OK done\r\n", "LOGOUT", "ok", "1"},
    {"logout: closed after BYE", logout, "* BYE bye\r\n", "LOGOUT", "connection lost", "1"},
    {"create: quoted name", create_odd, "$ OK\r\n", "CREATE \"a \\\"b\\\" \\\\c\"", "ok", "0"},
    {"copy: quoted name", copy_odd, "$ OK\r\n", "UID COPY 1,2 \"a \\\"b\\\" \\\\c\"", "ok", "0"},
    {"move: quoted name, tagged NO", move_odd, "$ NO [TRYCREATE] no\r\n", "UID MOVE 3 \"a \\\"b\\\" \\\\c\"",
     "no response: code: Some(TryCreate), info: Some(\"no\")", "0"},
    {"append: quoted name and flags", append_odd, "+ go\r\n", "APPEND \"a \\\"b\\\" \\\\c\" (\\Seen) {3}", "ok", "0"},
    {"append: tagged NO instead of go-ahead", append_plain, "$ NO [TRYCREATE] no\r\n", "APPEND \"INBOX\" {3}",
     "could not append mail to mailbox", "0"},
    {"append: untagged data before go-ahead", append_plain, "* 3 EXISTS\r\n+ go\r\n", "APPEND \"INBOX\" {3}", "ok", "1"},
    {"append: closed before go-ahead", append_plain, "", "APPEND \"INBOX\" {3}", "could not append mail to mailbox", "0"},
};

// Gives each case its own peer and session, so tags start again at A0001 and no case sees
// another's messages. A mismatch is reported with the case's name and does not stop the later
// cases.
TEST(SessionCommands, ScriptedAnswers) {
  for (const auto& c : kCases) {
    auto peer = std::make_shared<test::PeerState>();
    std::string reply = c.reply;
    peer->respond = [reply](const std::string& line) {
      // The literal's line has no tag to read, so the completion is written out with A0001, the
      // tag of the only command in the session.
      if (line == "abc") return std::string("A0001 OK [APPENDUID 1 2] done\r\n");  // the APPEND literal
      std::string out = reply, tag = test::tag_of(line);
      // The search restarts from the beginning after each replacement, which ends only because the
      // tag holds no "$" itself. For tag A0001, "$ OK" becomes "A0001 OK".
      for (std::size_t at; (at = out.find('$')) != std::string::npos;) out.replace(at, 1, tag);
      return out;
    };
    // The session gets the ScriptedPeer, but the state behind it is shared, so the test can still
    // read what the client wrote once the command has run.
    ImapSession session(new_imap_connection(std::make_unique<test::ScriptedPeer>(peer)));
    std::string got = test::run(c.op(session));
    EXPECT_EQ(got, c.expected) << c.name;
    std::string first_line = peer->from_client.substr(0, peer->from_client.find("\r\n"));
    // An empty sent demands an empty first line, without even a tag.
    EXPECT_EQ(first_line, *c.sent ? "A0001 " + std::string(c.sent) : "") << c.name;
    EXPECT_EQ(std::to_string(session.unsolicited_rx.size()), c.channel) << c.name;
  }
}

}  // namespace
}  // namespace corvane
