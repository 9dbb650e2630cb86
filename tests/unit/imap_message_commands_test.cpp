// Fetching one message, its source and its parts: against a real Dovecot, into whose INBOX the
// messages below are appended; the scripted server only for answers Dovecot never gives.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "client/commands.h"
#include "dovecot_peer.h"
#include "imap/client/connect.h"
#include "imap/client/fetch_commands.h"
#include "imap/client/message_commands.h"
#include "imap/client/step_limit.h"
#include "imap_test_server.h"
#include "lib/base64.h"
#include "source_tree.h"

namespace dariv::imap {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using corvane::test::DovecotPeer;

// Expects bare LF input: "a\nb" becomes "a\r\nb", but text that already has CR LF would get a
// second CR. The fixtures are compared byte for byte and by size with what the server gives back,
// so they must be stored in wire form from the start.
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The bytes after the second % are not valid UTF-8, and the line ends are bare LF. The fixtures
// embed it as base64 after encoding, so crlf() cannot touch those line ends and a fetched part has
// to equal this string exactly.
const std::string kPdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";

// Appended in this order into an empty INBOX, so message n gets UID n.
const std::string kNoDate = crlf(
    "From: Ann <ann@example.org>\n"
    "To: bob@example.org\n"
    "Subject: No date here\n"
    "\n"
    "A body without a date.\n");

// Appended without flags, so it can only become read through a fetch that sets \Seen. Its second
// part, "AAEC", decodes to the bytes 00 01 02.
const std::string kUnread = crlf(
    "From: ann@example.org\n"
    "Subject: Still unread\n"
    "Date: Mon, 14 Dec 2026 10:00:00 +0100\n"
    "Content-Type: multipart/mixed; boundary=\"u\"\n"
    "\n"
    "--u\n"
    "Content-Type: text/plain\n"
    "\n"
    "Read me later.\n"
    "--u\n"
    "Content-Type: application/octet-stream; name=\"a.bin\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "AAEC\n"
    "--u--\n");

// 8-bit Latin-1 and a UTF-8 sequence cut short, neither of them valid UTF-8.
const std::string kLatin1 = crlf(
    "From: ann@example.org\n"
    "Subject: Latin-1\n"
    "Content-Type: text/plain; charset=iso-8859-1\n"
    "Content-Transfer-Encoding: 8bit\n"
    "\n"
    "caf\xE9 and \xE2\x82 cut\n");

// The body holds a two-, a three- and a four-byte UTF-8 sequence, all complete, so the repair of
// the raw source must leave them alone. The subject is an encoded word and must come back decoded.
const std::string kUtf8 = crlf(
    "From: ann@example.org\n"
    "Subject: =?utf-8?q?caf=C3=A9?=\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "Content-Transfer-Encoding: 8bit\n"
    "\n"
    "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xAC\n");

// There is no multipart here, so the whole body counts as section 1 and no section 2 exists.
const std::string kSinglePart = crlf(
    "From: ann@example.org\n"
    "Subject: Scan\n"
    "Content-Type: application/pdf; name=\"scan.pdf\"\n"
    "Content-Disposition: attachment; filename=\"scan.pdf\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n" +
    encode_base64(kPdf) + "\n");

// The text is Latin-1 quoted-printable: its bytes must come back as the sender wrote them.
const std::string kTextAndPdf = crlf(
    "From: ann@example.org\n"
    "Subject: Report\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\n"
    "\n"
    "--b1\n"
    "Content-Type: text/plain; charset=iso-8859-1\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "Voil=E0 le rapport.\n"
    "--b1\n"
    "Content-Type: application/pdf; name=\"report.pdf\"\n"
    "Content-Disposition: attachment; filename=\"report.pdf\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n" +
    encode_base64(kPdf) +
    "\n"
    "--b1--\n");

// The nested multipart takes number 1 and its children are 1.1 (plain) and 1.2 (html). The PDF,
// its sibling in the outer multipart, is section 2.
const std::string kAlternative = crlf(
    "From: ann@example.org\n"
    "Subject: Both renderings\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\n"
    "\n"
    "--outer\n"
    "Content-Type: multipart/alternative; boundary=\"inner\"\n"
    "\n"
    "--inner\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "\n"
    "plain text\n"
    "--inner\n"
    "Content-Type: text/html; charset=utf-8\n"
    "\n"
    "<p>html text</p>\n"
    "--inner--\n"
    "\n"
    "--outer\n"
    "Content-Type: application/pdf; name=\"a.pdf\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n" +
    encode_base64(kPdf) +
    "\n"
    "--outer--\n");

// Folded header and a line of its own after the inner closing delimiter: a reserialised copy would
// lose both.
const std::string kInnerMessage = crlf(
    "From: Carol <carol@example.org>\n"
    "Subject: The original,\n"
    "\tfolded\n"
    "Content-Type: multipart/alternative; boundary=\"in\"\n"
    "\n"
    "--in\n"
    "Content-Type: text/plain\n"
    "\n"
    "inner text\n"
    "--in\n"
    "Content-Type: text/html\n"
    "\n"
    "<p>inner html</p>\n"
    "--in--\n"
    "epilogue\n");
// crlf() runs on the pieces around kInnerMessage and not on the joined text, because the inner
// message already has CR LF and a second pass would double each CR.
const std::string kForwarded = crlf(
    "From: ann@example.org\n"
    "Subject: Fwd: The original\n"
    "Content-Type: multipart/mixed; boundary=\"fwd\"\n"
    "\n"
    "--fwd\n"
    "Content-Type: text/plain\n"
    "\n"
    "See below.\n"
    "--fwd\n"
    "Content-Type: message/rfc822\n"
    "\n") +
                               kInnerMessage + crlf("--fwd--\n");

// Four parts whose decoded lengths are 1, 2, 3 and 0 bytes ("A", "AB", "ABC" and nothing), which
// covers each way base64 can end.
const std::string kPadding = crlf(
    "From: ann@example.org\n"
    "Subject: Short parts\n"
    "Content-Type: multipart/mixed; boundary=\"p\"\n"
    "\n"
    "--p\n"
    "Content-Type: application/octet-stream\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "QQ==\n"
    "--p\n"
    "Content-Type: application/octet-stream\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "QUI=\n"
    "--p\n"
    "Content-Type: application/octet-stream\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "QUJD\n"
    "--p\n"
    "Content-Type: application/octet-stream\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "\n"
    "--p--\n");

// Messages whose sizes GMime alone got wrong: a NUL in a text and in attachments, base64 without its
// final padding, an attached message that begins with an mbox line and has bare line ends.
std::string mime_fixture(const std::string& name) {
  // Binary mode keeps NUL bytes and the mixed line ends as they are on disk. A file that cannot be
  // opened gives an empty string, not an error.
  std::ifstream in(dariv::test::source_path("tests/data/mime") + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
const std::string kNulBytes = mime_fixture("nul_bytes.eml");
const std::string kUnpadded = mime_fixture("base64_unpadded.eml");
const std::string kMboxAttached = mime_fixture("attached_message_mbox.eml");

// The values are the UIDs the server hands out, so the order here must match the append order in
// SetUpTestSuite. A message inserted in the middle shifts the later ones, and some expected error
// texts spell the numbers out, such as "UID 5" for SinglePart.
enum Uid : std::uint32_t {
  NoDate = 1, Unread, Latin1, Utf8, SinglePart, TextAndPdf, Alternative, Forwarded, Padding,
  NulBytes, Unpadded, MboxAttached
};

// One Dovecot and one filled INBOX serve the whole suite. Tests share that mailbox, so a test that
// changed flags or deleted messages would alter what the others see; the ones here only fetch.
class ImapMessageCommands : public ::testing::Test {
 protected:
  // Runs once before the first test. It asserts nothing itself: a failed start leaves port 0, a
  // failed upload leaves its error text in appended_, and SetUp turns either into a failure of
  // each test.
  static void SetUpTestSuite() {
    peer_ = corvane::test::start_dovecot_peer(dariv::test::source_path("scripts/peers/dovecot_peer.py"), {"--messages", "0"});
    if (peer_.port == 0) return;
    struct Append {
      const std::string* message;
      std::optional<std::string_view> flags;
    };
    // The pointers refer to constants at namespace scope, which outlive the upload. Position
    // decides the UID: the first entry gets 1, the last 12.
    const std::vector<Append> messages = {{&kNoDate, "(\\Seen \\Flagged)"},
                                          {&kUnread, std::nullopt},
                                          {&kLatin1, std::nullopt},
                                          {&kUtf8, "(\\Draft)"},
                                          {&kSinglePart, std::nullopt},
                                          {&kTextAndPdf, std::nullopt},
                                          {&kAlternative, std::nullopt},
                                          {&kForwarded, std::nullopt},
                                          {&kPadding, std::nullopt},
                                          {&kNulBytes, std::nullopt},
                                          {&kUnpadded, std::nullopt},
                                          {&kMboxAttached, std::nullopt}};
    // The list goes in as a parameter, so the coroutine frame holds it; a capture would live in
    // the lambda object, which is only a temporary. The result is "ok" or the text of the first
    // error.
    appended_ = test::run_io([](std::vector<Append> messages) -> asio::awaitable<std::string> {
      auto session = co_await open_imap_session(config());
      if (!session) co_return session.error();
      // Each append is awaited before the next begins, all on one session, so the UIDs follow the
      // order of the list. The first failure stops the upload, since every later UID would be off
      // by one.
      for (const Append& a : messages) {
        auto done = co_await corvane::run_append(*session, "INBOX", a.flags, std::nullopt, *a.message);
        if (!done) co_return done.error().to_string();
      }
      co_return "ok";
    }(messages));
  }
  static void TearDownTestSuite() { peer_.stop(); }
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
  // missing server or a half-filled mailbox.
  void SetUp() override {
    if (peer_.port == 0) GTEST_FAIL() << "the Dovecot peer did not start";
    ASSERT_EQ(appended_, "ok");
  }
  // Built anew on each call because the port and login are known only once peer_ has been started.
  static ImapConfig config() {
    return {"127.0.0.1", static_cast<std::uint16_t>(peer_.port), "none", peer_.user, peer_.password, "password", false};
  }
  static Result<ImapMessage> body(std::uint32_t uid) {
    return test::run_io(imap_fetch_message_body(config(), "INBOX", uid));
  }
  // Success and failure share one string, with "error: " in front of a failure, so a test can
  // state either outcome in a single comparison.
  static std::string raw(std::uint32_t uid) {
    auto r = test::run_io(imap_fetch_raw_message(config(), "INBOX", uid));
    return r ? *r : "error: " + r.error();
  }
  // The part's bytes, decoded back from the command's base64, or the error text.
  static std::string part(std::uint32_t uid, const std::string& part_id) {
    // Undoing the base64 lets the tests state the part's plain bytes. It also hides the exact
    // encoding, which is why the padding test calls the command directly.
    auto r = test::run_io(imap_fetch_attachment(config(), "INBOX", uid, part_id));
    if (!r) return "error: " + r.error();
    auto bytes = decode_base64(*r);
    return bytes ? *bytes : "undecodable: " + *r;
  }
  static DovecotPeer peer_;
  // Stays empty until the upload has run, so a suite that never got that far cannot pass for "ok".
  static std::string appended_;
};
DovecotPeer ImapMessageCommands::peer_;
std::string ImapMessageCommands::appended_;

TEST_F(ImapMessageCommands, BodyCarriesFlagsSizeAndNoInventedDate) {
  auto m = body(NoDate);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->uid, NoDate);
  EXPECT_EQ(m->folder, "INBOX");
  EXPECT_EQ(m->subject, "No date here");
  EXPECT_EQ(m->date, 0);  // not the arrival time, although the server knows it
  // The size is that of the whole message as appended, header and CRs included, not of the body
  // text.
  EXPECT_EQ(m->raw_size, kNoDate.size());
  EXPECT_TRUE(m->is_read);
  EXPECT_TRUE(m->is_starred);
  EXPECT_FALSE(m->is_draft);
  // rfind with position 0 is a prefix test; whatever line end follows the sentence is left open.
  EXPECT_EQ(m->body_text.value_or("").rfind("A body without a date.", 0), 0u);

  auto draft = body(Utf8);
  ASSERT_TRUE(draft) << draft.error();
  EXPECT_TRUE(draft->is_draft);
  EXPECT_FALSE(draft->is_read);
  EXPECT_EQ(draft->subject, "caf\xC3\xA9");
}

// The source and the part are fetched before the first body, so round 0 shows whether either of
// them set \Seen. Round 1 shows whether the body fetch of round 0 did.
TEST_F(ImapMessageCommands, FetchingLeavesTheMessageUnread) {
  ASSERT_EQ(raw(Unread), kUnread);
  // The length is given because the first byte is a NUL, at which a plain C string would end.
  ASSERT_EQ(part(Unread, "2"), std::string("\x00\x01\x02", 3));
  for (int round = 0; round < 2; ++round) {
    auto m = body(Unread);
    ASSERT_TRUE(m) << m.error();
    EXPECT_FALSE(m->is_read) << "round " << round;
  }
}

// The body and raw commands share one wording for a missing UID, while the attachment command has
// its own. An unknown folder already fails at SELECT, and only the start of that error is compared
// because the rest follows from the server's reply.
TEST_F(ImapMessageCommands, MissingUidIsNamedForEachCommand) {
  auto m = body(99999);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "Message UID 99999 not found in INBOX");
  EXPECT_EQ(raw(99999), "error: Message UID 99999 not found in INBOX");
  EXPECT_EQ(part(99999, "1"), "error: No response for UID 99999");
  auto other = test::run_io(imap_fetch_message_body(config(), "Nowhere", 1));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().rfind("SELECT Nowhere failed: ", 0), 0u) << other.error();
}

TEST_F(ImapMessageCommands, RawSourceRepairsOnlyWhatIsNotUtf8) {
  EXPECT_EQ(raw(Utf8), kUtf8);
  EXPECT_EQ(raw(NoDate), kNoDate);
  // One U+FFFD for the lone Latin-1 byte and one for the cut sequence as a whole.
  std::string repaired = kLatin1;
  // E2 82 is the beginning of a three-byte sequence (E2 82 AC is the euro sign), so the two bytes
  // become one replacement character. E9 would also open a three-byte sequence, but a space
  // follows, so it is replaced alone. Both replacements are three bytes, which makes the result
  // three bytes longer than the original.
  repaired.replace(repaired.find("\xE2\x82"), 2, "\xEF\xBF\xBD");
  repaired.replace(repaired.find('\xE9'), 1, "\xEF\xBF\xBD");
  EXPECT_EQ(raw(Latin1), repaired);
}

TEST_F(ImapMessageCommands, PartsByTheirSectionNumbers) {
  struct Case {
    std::uint32_t uid;
    std::string part_id, want;
  };
  // Only leaf parts have content to serve: "1" of Alternative is a multipart and is refused, and
  // so is "1.1" below a plain text part. Ids are not read as numbers, so "01.1" does not find 1.1.
  // An attached message counts as one leaf, so "2.1" does not reach into it.
  const std::vector<Case> cases = {
      {SinglePart, "1", kPdf},
      {SinglePart, "2", "error: Section 2 not found in message UID 5"},
      {TextAndPdf, "1", "Voil\xE0 le rapport."},  // Latin-1 as sent, not converted
      {TextAndPdf, "2", kPdf},
      {TextAndPdf, "1.1", "error: Section 1.1 not found in message UID 6"},
      {Alternative, "1.1", "plain text"},
      {Alternative, "1.2", "<p>html text</p>"},
      {Alternative, "2", kPdf},
      {Alternative, "1", "error: Section 1 not found in message UID 7"},
      {Alternative, "01.1", "error: Section 01.1 not found in message UID 7"},
      {Forwarded, "1", "See below."},
      // Byte for byte, CR LF and fold kept; the line break before the delimiter is the delimiter's.
      {Forwarded, "2", kInnerMessage.substr(0, kInnerMessage.size() - 2)},
      {Forwarded, "2.1", "error: Section 2.1 not found in message UID 8"},
  };
  for (const Case& c : cases) EXPECT_EQ(part(c.uid, c.part_id), c.want) << c.uid << " " << c.part_id;
}

// Ties the two commands together: an id listed by a body fetch must be accepted by the attachment
// fetch. The check for an empty list keeps the inner loop from passing without having compared
// anything.
TEST_F(ImapMessageCommands, AttachmentIdsOfABodyFetchFindTheirParts) {
  for (std::uint32_t uid : {SinglePart, TextAndPdf, Alternative, Forwarded}) {
    auto m = body(uid);
    ASSERT_TRUE(m) << m.error();
    ASSERT_FALSE(m->attachments.empty()) << uid;
    for (const ImapAttachment& a : m->attachments) {
      std::string bytes = part(uid, a.part_id);
      EXPECT_EQ(bytes.rfind("error", 0), std::string::npos) << uid << " " << a.part_id << ": " << bytes;
      if (a.mime_type == "application/pdf") {
        EXPECT_EQ(bytes, kPdf);
      }
    }
  }
}

TEST_F(ImapMessageCommands, Base64PaddingOfShortParts) {
  struct Case {
    std::string part_id, want;
  };
  for (const Case& c : std::vector<Case>{{"1", "QQ=="}, {"2", "QUI="}, {"3", "QUJD"}, {"4", ""}}) {
    // Compares the command's own base64, since part() would decode it and lose the padding. The
    // empty fourth part must succeed with an empty string and not be reported as missing.
    auto r = test::run_io(imap_fetch_attachment(config(), "INBOX", Padding, c.part_id));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.want) << c.part_id;
  }
}

// The sizes a batch fetch reports are the lengths of what fetching each part gives back. (Dovecot
// stores a NUL outside base64 as 0x80, so the text attachment of the NUL message arrives in 8 bits.)
TEST_F(ImapMessageCommands, AttachmentSizesAreTheLengthsOfTheServedParts) {
  auto fetched = test::run_io(imap_fetch_messages(config(), "INBOX", {NulBytes, Unpadded, MboxAttached}));
  ASSERT_TRUE(fetched) << fetched.error();
  ASSERT_EQ(fetched->messages.size(), 3u);
  // Keyed by UID, so the check does not depend on the order in which the batch returns its
  // messages.
  std::map<std::uint32_t, std::vector<std::uint32_t>> sizes;
  for (const ImapMessage& m : fetched->messages) {
    for (const ImapAttachment& a : m.attachments) {
      sizes[m.uid].push_back(a.size);
      EXPECT_EQ(part(m.uid, a.part_id).size(), a.size) << m.uid << " " << a.part_id;
    }
  }
  // Fixed numbers beside the comparison above, so that both commands cannot agree on the same
  // wrong length. "ab", NUL, "cd", NUL, "ef" makes 8 bytes. "Hello" and "Hell" have 5 and 4, which
  // leave 2 and 1 over a multiple of three, the two cases that base64 pads.
  EXPECT_EQ(sizes[NulBytes], (std::vector<std::uint32_t>{8, 6}));
  EXPECT_EQ(sizes[Unpadded], (std::vector<std::uint32_t>{5, 4}));
  EXPECT_EQ(part(NulBytes, "2"), std::string("ab\0cd\0ef", 8));
  EXPECT_EQ(part(Unpadded, "2"), "Hello");
  EXPECT_EQ(part(Unpadded, "3"), "Hell");
  // The mbox line belongs to the attached message's bytes and must be served with them, not
  // stripped as an envelope.
  EXPECT_EQ(part(MboxAttached, "2").rfind("From carol@example.org Mon Jan  1 00:00:00 2024", 0), 0u);
}

// The scripted server: log in, select, and answer UID FETCH with `fetch_answer` (its tag put in
// place of "TAG"), or not at all when it is empty.
std::function<void(test::ScriptedImapServer::Client&)> serve(const std::string& fetch_answer) {
  // Captures by value because the returned function outlives the caller's string, which is often a
  // temporary.
  return [fetch_answer](test::ScriptedImapServer::Client& c) {
    c.send("* OK\r\n");
    for (std::string line = c.line(); !line.empty(); line = c.line()) {
      // For "A1 SELECT INBOX" the tag is "A1" and the command starts one past the space. Each line
      // must contain a space, as substr beyond the end throws.
      std::string tag = line.substr(0, line.find(' '));
      std::string command = line.substr(tag.size() + 1);
      if (command.rfind("SELECT", 0) == 0) {
        c.send("* 5 EXISTS\r\n" + tag + " OK [READ-WRITE] done\r\n");
      } else if (command.rfind("UID FETCH", 0) == 0) {
        if (fetch_answer.empty()) return c.stay_silent();
        // Works on a copy so the placeholder is still there for a later fetch. Only the first
        // "TAG" is replaced, so the answer must contain it and no message text before the final
        // line may.
        std::string answer = fetch_answer;
        answer.replace(answer.find("TAG"), 3, tag);
        c.send(answer);
      } else {
        // Login and anything else the client sends is simply accepted.
        c.send(tag + " OK done\r\n");
      }
    }
  };
}

// An IMAP literal announces its exact byte count before the line break, so the size must be taken
// after crlf(). "Subject: mine", an empty line and "my body" come to 26 bytes with their line
// ends, giving "BODY[] {26}". The caller adds the closing parenthesis.
std::string literal(const std::string& message) {
  return "BODY[] {" + std::to_string(message.size()) + "}\r\n" + message;
}

TEST(ImapMessageCommandsScripted, TheRecordOfTheRequestedUidCounts) {
  const std::string mine = crlf("Subject: mine\n\nmy body\n");
  const std::string other = crlf("Subject: other\n\nother body\n");
  struct Case {
    std::string name, answer, subject;
  };
  // The client asks for UID 41. Records of UID 40 must be passed over, and a record of 41 that has
  // only flags must not end the search. A record without any UID is accepted as the answer. If 41
  // appears but never with a source, the error is "No body", distinct from "not found".
  const std::vector<Case> cases = {
      {"another message's flags first",
       "* 3 FETCH (UID 40 FLAGS (\\Seen))\r\n* 4 FETCH (UID 41 FLAGS (\\Seen) " + literal(mine) + ")\r\nTAG OK done\r\n",
       "mine"},
      {"another message's source first",
       "* 3 FETCH (UID 40 FLAGS () " + literal(other) + ")\r\n* 4 FETCH (UID 41 FLAGS (\\Seen) " + literal(mine) +
           ")\r\nTAG OK done\r\n",
       "mine"},
      {"a flag update of the same message first",
       "* 4 FETCH (UID 41 FLAGS ())\r\n* 4 FETCH (UID 41 FLAGS (\\Seen) " + literal(mine) + ")\r\nTAG OK done\r\n",
       "mine"},
      {"no UID anywhere", "* 4 FETCH (FLAGS (\\Seen) " + literal(mine) + ")\r\nTAG OK done\r\n", "mine"},
      {"only another message", "* 3 FETCH (UID 40 FLAGS () " + literal(other) + ")\r\nTAG OK done\r\n",
       "error: Message UID 41 not found in INBOX"},
      {"the message without its source", "* 4 FETCH (UID 41 FLAGS (\\Seen))\r\nTAG OK done\r\n",
       "error: No body for UID 41"},
      {"a refused fetch", "TAG NO no such message\r\n", "error: Message UID 41 not found in INBOX"},
  };
  for (const Case& c : cases) {
    test::ScriptedImapServer server(serve(c.answer));
    ImapConfig config{"127.0.0.1", server.port(), "none", "u", "p", "password", false};
    auto m = test::run_io(imap_fetch_message_body(config, "INBOX", 41));
    EXPECT_EQ(m ? *m->subject : "error: " + m.error(), c.subject) << c.name;
    // Each successful case puts \Seen on the record that carries the source, while some put empty
    // flags on an earlier one. Reading the flags from the wrong record would therefore show up
    // here.
    if (m) {
      EXPECT_TRUE(m->is_read) << c.name;
    }
  }
}

TEST(ImapMessageCommandsScripted, AttachmentOfTheRequestedUid) {
  const std::string mine = crlf("Subject: mine\n\nmy body\n");
  const std::string other = crlf("Subject: other\n\nother body\n");
  test::ScriptedImapServer server(serve("* 3 FETCH (UID 40 " + literal(other) + ")\r\n* 4 FETCH (UID 41 " +
                                        literal(mine) + ")\r\nTAG OK done\r\n"));
  ImapConfig config{"127.0.0.1", server.port(), "none", "u", "p", "password", false};
  auto r = test::run_io(imap_fetch_attachment(config, "INBOX", 41, "1"));
  ASSERT_TRUE(r) << r.error();
  // The message is not multipart, so section 1 is the whole body with its final CR LF; no
  // delimiter follows to claim that line break.
  EXPECT_EQ(*r, encode_base64("my body\r\n"));
  // The server repeats the same answer, which holds only UIDs 40 and 41, so neither record may be
  // taken for 42.
  auto none = test::run_io(imap_fetch_attachment(config, "INBOX", 42, "1"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No response for UID 42");
}

TEST(ImapMessageCommandsScripted, ASilentFetchTimesOutWithTheCommandsText) {
  // The limits are shared by the whole process, so the old ones are kept and put back before the
  // comparisons. An early return between the two calls would leave the one-second limit to later
  // tests.
  ImapLimits saved = imap_limits();
  ImapLimits quick = saved;
  quick.fetch = 1s;
  set_imap_limits(quick);
  const std::string tail = " timed out after 1s — check your server settings or network connection";
  test::ScriptedImapServer server(serve(""));
  ImapConfig config{"127.0.0.1", server.port(), "none", "u", "p", "password", false};
  auto m = test::run_io(imap_fetch_message_body(config, "INBOX", 7));
  auto r = test::run_io(imap_fetch_raw_message(config, "INBOX", 7));
  auto a = test::run_io(imap_fetch_attachment(config, "INBOX", 7, "1"));
  set_imap_limits(saved);
  // Only the body command names the UID in its timeout text. The "1s" in the shared tail comes
  // from the limit set above and must change with it.
  EXPECT_EQ(m ? "ok" : m.error(), "UID FETCH for UID 7" + tail);
  EXPECT_EQ(r ? "ok" : r.error(), "UID FETCH raw message" + tail);
  EXPECT_EQ(a ? "ok" : a.error(), "UID FETCH attachment" + tail);
  // Each abandoned session was dropped, so each call needed a connection of its own.
  EXPECT_EQ(server.accepted(), 3);
}

}  // namespace
}  // namespace dariv::imap
