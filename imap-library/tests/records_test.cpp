/*
 * Checks how parsed server responses become the typed values that callers use (flags, fetch
 * results, folder names) and how errors read as text. The record tests start from a wire string,
 * which response_of parses into an ImapResponse that owns its bytes, and compare what the record
 * built from it reports. The flag and error tests build their input directly. The tests share no
 * state, so each can run alone.
 */
#include <gtest/gtest.h>

#include "parse/response.h"
#include "test_support.h"
#include "types/records.h"

namespace corvane {
namespace {

// The block is padded before parsing, because a later resize could move the bytes that the parsed
// response refers to. The parser gets the wire's own length, so the 16 zero bytes are not part of
// its input.
ImapResponse response_of(const std::string& wire) {
  std::vector<char> block(wire.begin(), wire.end());
  block.resize(block.size() + 16);
  auto out = parse::parse_response(block.data(), wire.size());
  EXPECT_EQ(out.state, parse::ParseOutcome::State::Complete) << wire;
  // Moving the vector hands over its heap buffer without relocating it, so views into the block
  // stay valid; a copy would leave them pointing at freed memory.
  return ImapResponse(std::move(block), std::move(out.response));
}

TEST(ParseFlag, ExactSystemFlagsElseCustom) {
  struct Case {
    const char* text;
    MessageFlag::Kind kind;
  } cases[] = {
      {"\\Seen", MessageFlag::Kind::Seen},         {"\\Answered", MessageFlag::Kind::Answered},
      {"\\Flagged", MessageFlag::Kind::Flagged},   {"\\Deleted", MessageFlag::Kind::Deleted},
      {"\\Draft", MessageFlag::Kind::Draft},       {"\\Recent", MessageFlag::Kind::Recent},
      {"\\*", MessageFlag::Kind::MayCreate},       {"\\SEEN", MessageFlag::Kind::Custom},
      {"\\seen", MessageFlag::Kind::Custom},       {"$Forwarded", MessageFlag::Kind::Custom},
  };
  for (const auto& c : cases) {
    auto view = parse_flag(std::string_view(c.text));
    auto owned = parse_flag(std::string(c.text));
    EXPECT_EQ(view.kind, c.kind) << c.text;
    EXPECT_EQ(owned.kind, c.kind) << c.text;
    // A flag that matches exactly leaves `custom` empty, while any other keeps its full text:
    // "\SEEN" differs from "\Seen" only in case, yet comes back as Custom with "\SEEN", backslash
    // included.
    EXPECT_EQ(owned.custom, c.kind == MessageFlag::Kind::Custom ? c.text : "") << c.text;
  }
}

TEST(FetchRecord, FieldsAndAccessors) {
  struct Case {
    const char* wire;
    const char* expected;  // uid size modseq | body | date
  } cases[] = {
      {"* 1 FETCH (UID 4 UID 9 RFC822.SIZE 3 MODSEQ (77))\r\n", "9 3 77 | - | -"},
      {"* 2 FETCH (RFC822 NIL BODY[] {3}\r\nabc)\r\n", "- - - | abc | -"},
      {"* 3 FETCH (BODY[HEADER] {2}\r\nhh RFC822.HEADER {2}\r\nrr BODY[1.2] {2}\r\npp)\r\n", "- - - | - | -"},
      {"* 4 FETCH (BODY[]<10> {4}\r\npart BODY[] {3}\r\nall)\r\n", "- - - | part | -"},
      {"* 5 FETCH (RFC822 {4}\r\nfull BODY[] {3}\r\nall)\r\n", "- - - | full | -"},
      {"* 6 FETCH (INTERNALDATE \"17-Jul-1996 02:44:25 -0700\")\r\n", "- - - | - | 837596665 -25200"},
      {"* 7 FETCH (INTERNALDATE \" 7-Jan-2024 23:00:00 +0130\")\r\n", "- - - | - | 1704663000 5400"},
      {"* 8 FETCH (INTERNALDATE \"17-Jul-1996 02:44\" INTERNALDATE \"17-Jul-1996 02:44:25 -0700\")\r\n", "- - - | - | -"},
      {"* 9 FETCH (INTERNALDATE \"31-Feb-2024 02:44:25 +0000\")\r\n", "- - - | - | -"},
      // A server's "no mod-sequence", and items that a server wrapped in a group of their own.
      {"* 10 FETCH (UID 4 MODSEQ (-1))\r\n", "4 - - | - | -"},
      {"* 11 FETCH (UID 4 (MODSEQ (5) RFC822.SIZE 3))\r\n", "4 3 5 | - | -"},
  };
  for (const auto& c : cases) {
    FetchRecord r(response_of(c.wire));
    // Prints an absent value as "-", so a missing number differs from 0. Of a repeated item the
    // last one counts: UID 4 followed by UID 9 gives 9.
    auto opt = [](auto v) { return v ? std::to_string(*v) : std::string("-"); };
    // The first whole-message item with data wins, be it RFC822 or BODY[], and a partial
    // BODY[]<10> counts too. A NIL is passed over, and sections such as BODY[HEADER] or BODY[1.2]
    // never serve as the body.
    auto body = r.fetch_body();
    // The time is converted to UTC and the offset kept beside it: 02:44:25 -0700 is 09:44:25 UTC,
    // with offset -7 * 3600 = -25200. The first date item decides, so one without seconds gives no
    // date even when a valid one follows, and so does 31 February.
    auto date = r.fetch_internal_date();
    std::string got = opt(r.uid) + " " + opt(r.size) + " " + opt(r.modseq) + " | " +
                      (body ? std::string(*body) : "-") + " | " +
                      (date ? std::to_string(date->unix_seconds) + " " + std::to_string(date->offset_seconds) : "-");
    EXPECT_EQ(got, c.expected) << c.wire;
  }
}

TEST(FetchRecord, FlagsInOrderAcrossFlagItems) {
  // The UID between the two FLAGS items checks that their flags are joined into one list in wire
  // order.
  FetchRecord r(response_of("* 1 FETCH (FLAGS (\\Seen $Junk) UID 3 FLAGS (\\*))\r\n"));
  auto flags = r.fetch_flags();
  ASSERT_EQ(flags.size(), 3u);
  EXPECT_EQ(flags[0].kind, MessageFlag::Kind::Seen);
  EXPECT_EQ(flags[1].custom, "$Junk");
  EXPECT_EQ(flags[2].kind, MessageFlag::Kind::MayCreate);
  EXPECT_TRUE(FetchRecord(response_of("* 1 FETCH (UID 3)\r\n")).fetch_flags().empty());
}

TEST(FolderName, AttributesDelimiterAndName) {
  // The lower-case \noselect still maps to NoSelect, whereas \HasChildren and \X-Custom are kept
  // as Extension with their text. A NIL delimiter gives no value, and the name stays in its
  // encoded form.
  FolderName f(response_of("* LIST (\\HasChildren \\noselect \\Sent \\X-Custom) NIL \"Caf&AOk-\"\r\n"));
  EXPECT_FALSE(f.delimiter().has_value());
  EXPECT_EQ(f.name(), "Caf&AOk-");
  std::vector<FolderAttribute> expected = {{FolderAttribute::Kind::Extension, "\\HasChildren"},
                                           {FolderAttribute::Kind::NoSelect, ""},
                                           {FolderAttribute::Kind::Sent, ""},
                                           {FolderAttribute::Kind::Extension, "\\X-Custom"}};
  EXPECT_EQ(f.attributes(), expected);
  FolderName g(response_of("* LIST () \"/\" INBOX\r\n"));
  EXPECT_EQ(g.delimiter().value_or(""), "/");
}

TEST(ImapError, DisplayTexts) {
  ImapParseError auth{ImapParseError::Kind::Authentication, "+ xyz", {}, Base64Error{Base64Error::Kind::InvalidByte, 3, 42}, {}};
  // Byte 104 is ASCII 'h' and 255 can't occur in UTF-8, hence one valid byte followed by an error
  // one byte long.
  ImapParseError utf8{ImapParseError::Kind::DataNotUtf8, "", {104, 255}, std::nullopt, Utf8Error{1, 1}};
  ImapError parse_auth;
  parse_auth.kind = ImapError::Kind::Parse;
  parse_auth.parse = auth;
  ImapError parse_utf8 = parse_auth;
  parse_utf8.parse = utf8;
  struct Case {
    ImapError error;
    const char* text;
  } cases[] = {
      {ImapError::from_io(IoError::other("bytes remaining in stream")), "io: bytes remaining in stream"},
      {ImapError::of(ImapError::Kind::Bad, "code: None, info: None"), "bad response: code: None, info: None"},
      {ImapError::of(ImapError::Kind::No, "code: Some(TryCreate), info: None"), "no response: code: Some(TryCreate), info: None"},
      {ImapError::of(ImapError::Kind::ConnectionLost), "connection lost"},
      {ImapError::validate('\r'), "validate: invalid character in input: '\r'"},
      {ImapError::of(ImapError::Kind::Append), "could not append mail to mailbox"},
      {parse_auth, "parse: unable to parse authentication response: + xyz - Some(InvalidByte(3, 42))"},
      {parse_utf8, "parse: unable to parse data ([104, 255]) as UTF-8 text: Utf8Error { valid_up_to: 1, error_len: Some(1) }"},
  };
  // The validate row expects a real carriage return between the quotes, not a backslash and an
  // 'r'.
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

}  // namespace
}  // namespace corvane
