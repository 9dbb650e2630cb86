/*
 * Checks the response parser and the debug quoting against a table of wire inputs with expected
 * texts, some hand-written edge cases and recorded Dovecot transcripts. The table feeds two tests:
 * one compares the outcome of each input, the other cuts the complete responses at every shorter
 * length and demands "incomplete". Parser inputs are first copied into a buffer that outlives the
 * checks, because a parsed response can point into the bytes it was read from.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "parse/response.h"
#include "test_support.h"
#include "source_tree.h"

namespace corvane::parse {
namespace {

struct Case {
  int line = 0;
  std::string input;
  std::string expected;
};

// A case is stored only at its "out: " line, with the line number of the "in: " before it; lines
// with other prefixes are passed over. Only the input is unescaped.
std::vector<Case> load_cases() {
  std::vector<Case> cases;
  std::istringstream in(test::read_file(dariv::test::source_path("imap-library/tests/data") + "/parse_cases.txt"));
  std::string line;
  int number = 0;
  Case current;
  while (std::getline(in, line)) {
    ++number;
    if (line.rfind("in: ", 0) == 0) {
      current = Case{number, test::unescape(line.substr(4)), {}};
    } else if (line.rfind("out: ", 0) == 0) {
      current.expected = line.substr(5);
      cases.push_back(current);
    }
  }
  return cases;
}

std::string outcome_text(const ParseOutcome& o) {
  switch (o.state) {
    case ParseOutcome::State::Complete: return describe(o.response);
    case ParseOutcome::State::Incomplete: return "incomplete " + std::to_string(o.needed);
    case ParseOutcome::State::Failed: return "fail";
  }
  return "?";
}

TEST(ResponseParser, CaseTable) {
  auto cases = load_cases();
  // Keeps an empty or misread table from passing with hardly a case checked.
  ASSERT_GT(cases.size(), 50u);
  for (const auto& c : cases) {
    SCOPED_TRACE("parse_cases.txt line " + std::to_string(c.line));
    std::vector<char> buf(c.input.begin(), c.input.end());
    ParseOutcome o = parse_response(buf.data(), buf.size());
    EXPECT_EQ(outcome_text(o), c.expected);
    if (o.state == ParseOutcome::State::Complete) EXPECT_EQ(o.consumed, c.input.size());
  }
}

// Every proper prefix of a complete response is incomplete (never a failure or a shorter
// response), and a stated minimum never overshoots what the whole response still needs.
TEST(ResponseParser, EveryPrefixOfACompleteResponseIsIncomplete) {
  for (const auto& c : load_cases()) {
    if (c.expected == "fail" || c.expected.rfind("incomplete", 0) == 0) continue;
    for (std::size_t k = 0; k < c.input.size(); ++k) {
      std::vector<char> buf(c.input.begin(), c.input.begin() + static_cast<std::ptrdiff_t>(k));
      ParseOutcome o = parse_response(buf.data(), k);
      ASSERT_EQ(o.state, ParseOutcome::State::Incomplete) << "line " << c.line << " split at " << k;
      // For a 10-byte response cut at 7, needed may be at most 3; asking for more would make a
      // reader wait for bytes that never come.
      ASSERT_LE(k + o.needed, c.input.size()) << "line " << c.line << " split at " << k;
    }
  }
}

TEST(ResponseParser, LiteralIsAViewIntoTheInput) {
  std::string wire = "* 1 FETCH (UID 7 BODY[] {5}\r\nhello)\r\n* 2 EXISTS\r\n";
  std::vector<char> buf(wire.begin(), wire.end());
  ParseOutcome o = parse_response(buf.data(), buf.size());
  ASSERT_EQ(o.state, ParseOutcome::State::Complete);
  EXPECT_EQ(o.consumed, wire.find("* 2"));
  const auto& body = *o.response.fetch.at(1).data;
  EXPECT_EQ(body, "hello");
  // Equal text would also hold for a copy; the equal address proves a view.
  EXPECT_EQ(body.data(), buf.data() + wire.find("hello"));
}

// The escaped name shrinks by two bytes, from a\\b\"c to a\b"c; the bytes after the response must
// keep their place and value.
TEST(ResponseParser, UnescapingStaysInsideTheResponse) {
  std::string wire = "* LIST () \"/\" \"a\\\\b\\\"c\"\r\nTAIL";
  std::vector<char> buf(wire.begin(), wire.end());
  ParseOutcome o = parse_response(buf.data(), buf.size());
  ASSERT_EQ(o.state, ParseOutcome::State::Complete);
  EXPECT_EQ(o.response.mailbox, "a\\b\"c");
  EXPECT_EQ(std::string(buf.end() - 4, buf.end()), "TAIL");
}

TEST(ResponseParser, FailureNamesThePlace) {
  std::string wire = "* 12 FETCH (UID abc)\r\n";
  std::vector<char> buf(wire.begin(), wire.end());
  ParseOutcome o = parse_response(buf.data(), buf.size());
  ASSERT_EQ(o.state, ParseOutcome::State::Failed);
  // Offset 16 is the "a" of abc, counted from 0 at the "*".
  EXPECT_EQ(render_parse_error(o.error), "ParseError { offset: 16, reason: \"number expected\" }");
}

// Ten thousand open brackets: a parser that recursed once per level without a limit could exhaust
// the stack.
TEST(ResponseParser, DeepNestingIsRefusedNotRecursedInto) {
  std::string wire = "* 1 FETCH (BODYSTRUCTURE " + std::string(10000, '(') + ")\r\n";
  std::vector<char> buf(wire.begin(), wire.end());
  EXPECT_EQ(parse_response(buf.data(), buf.size()).state, ParseOutcome::State::Failed);
}

TEST(DebugQuote, EscapesAndReplacesInvalidUtf8) {
  EXPECT_EQ(debug_quote("a\"b\\c\r\n\x01"), "\"a\\\"b\\\\c\\r\\n\\u{1}\"");
  EXPECT_EQ(debug_quote("caf\xc3\xa9 \xff"), "\"caf\xc3\xa9 \xEF\xBF\xBD\"");
}

// Real transcripts: every response of each file parses, one after the other, to the file's end.
TEST(ResponseParser, DovecotTranscriptsParseToTheEnd) {
  for (const char* name : {"dovecot-session.txt", "dovecot-fetch.txt"}) {
    SCOPED_TRACE(name);
    std::string wire = test::read_file(dariv::test::source_path("imap-library/tests/data") + "/corpus/" + name);
    ASSERT_FALSE(wire.empty());
    std::vector<char> buf(wire.begin(), wire.end());
    std::size_t at = 0;
    int count = 0;
    while (at < buf.size()) {
      ParseOutcome o = parse_response(buf.data() + at, buf.size() - at);
      // Fatal on purpose: the loop can advance only by the consumed length of a complete response.
      ASSERT_EQ(o.state, ParseOutcome::State::Complete) << "at byte " << at;
      at += o.consumed;
      ++count;
    }
    EXPECT_GT(count, 5);
  }
}

}  // namespace
}  // namespace corvane::parse
