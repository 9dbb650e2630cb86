#include <gtest/gtest.h>

#include "imap_stream/response_stream.h"
#include "test_support.h"
#include "source_tree.h"

namespace corvane {
namespace {

struct StreamFixture {
  std::shared_ptr<test::PeerState> peer = std::make_shared<test::PeerState>();
  ResponseStream stream{std::make_unique<test::ScriptedPeer>(peer)};

  NextResponse next() { return test::run(stream.next_response()); }
  std::string next_text() {
    NextResponse n = next();
    if (auto* r = std::get_if<ImapResponse>(&n)) return parse::describe(r->parsed());
    if (auto* e = std::get_if<IoError>(&n)) return "error: " + e->message;
    return "end";
  }
};

TEST(ResponseStream, FullBlockGrowsByOneUnit) {
  StreamFixture f;
  f.peer->to_client = std::string(4096, 'x');  // no line end: never complete
  EXPECT_EQ(f.next_text(), "error: bytes remaining in stream");
  EXPECT_EQ(f.stream.block_size(), 8192u);
  EXPECT_EQ(f.peer->room, (std::vector<std::size_t>{4096, 4096}));
}

TEST(ResponseStream, KnownLiteralSizeGrowsToTheNextUnitAtOnce) {
  StreamFixture f;
  // 100 bytes buffered of a response that needs 9,900 more: room for 10,000, rounded up to 12,288.
  std::string header = "* 1 FETCH (BODY[] {";
  std::size_t present = 100 - (header.size() + 4 + 3);  // "NNNN" + "}\r\n"
  std::size_t literal = 9900 - 2 + present;
  header += std::to_string(literal) + "}\r\n";
  ASSERT_EQ(header.size(), 100 - present);
  f.peer->chunk = 100;
  f.peer->to_client = header + std::string(literal, 'b') + ")\r\n";
  EXPECT_EQ(f.next_text().substr(0, 20), "fetch 1 (BODY[] Some");
  ASSERT_GE(f.peer->room.size(), 2u);
  EXPECT_EQ(f.peer->room[0], 4096u);
  EXPECT_EQ(f.peer->room[1], 12288u - 100u);
}

TEST(ResponseStream, PartlyFilledBlockDoesNotGrowWithoutNeed) {
  StreamFixture f;
  f.peer->to_client = std::string(100, 'x');
  EXPECT_EQ(f.next_text(), "error: bytes remaining in stream");
  EXPECT_EQ(f.stream.block_size(), 4096u);
}

TEST(ResponseStream, LeftoverAfterAResponseMovesIntoASmallBlock) {
  // A block grown for a large literal is handed out with the response; what follows it starts
  // again in a 4096-byte block.
  for (std::size_t leftover : {std::size_t{0}, std::size_t{100}}) {
    StreamFixture f;
    std::string first = "* 1 FETCH (BODY[] {20000}\r\n" + std::string(20000, 'a') + ")\r\n";
    f.peer->to_client = first + std::string(leftover, 'z');
    f.peer->chunk = first.size() + leftover;  // all in one read once there is room
    ASSERT_EQ(f.next_text().substr(0, 7), "fetch 1");
    EXPECT_EQ(f.stream.used(), leftover);
    EXPECT_EQ(f.stream.block_size(), 4096u) << leftover;
  }
}

TEST(ResponseStream, SecondResponseOfOneReadNeedsNoRead) {
  StreamFixture f;
  f.peer->to_client = "* 3 EXISTS\r\n* 1 RECENT\r\n";
  EXPECT_EQ(f.next_text(), "exists 3");
  std::size_t reads = f.peer->reads;
  EXPECT_EQ(f.next_text(), "recent 1");
  EXPECT_EQ(f.peer->reads, reads);
  EXPECT_EQ(f.next_text(), "end");
  EXPECT_EQ(f.next_text(), "end");  // and again, without error
}

TEST(ResponseStream, TenMegabyteLiteralGrowsOnceAndIsParsedOnceItIsThere) {
  test::TraceCapture trace;
  StreamFixture f;
  const std::size_t size = 10 * 1024 * 1024;
  std::string body(size, 'm');
  f.peer->chunk = 65536;
  f.peer->to_client = "* 1 FETCH (UID 9 BODY[] {" + std::to_string(size) + "}\r\n" + body + ")\r\n";
  NextResponse n = f.next();
  ASSERT_TRUE(std::holds_alternative<ImapResponse>(n));
  const auto& r = std::get<ImapResponse>(n);
  const auto& data = *r.parsed().fetch.at(1).data;
  EXPECT_EQ(data.size(), size);
  // The literal is a view into the block the response owns: not copied.
  EXPECT_GE(data.data(), r.block().data());
  EXPECT_LE(data.data() + data.size(), r.block().data() + r.block().size());

  std::string log = trace.text();
  std::size_t decodes = 0;
  for (std::size_t at = 0; (at = log.find("decode: input:", at)) != std::string::npos; ++at)
    if (log.compare(at, 22, "decode: input: 0 bytes") != 0) ++decodes;
  EXPECT_EQ(decodes, 2u) << log.substr(0, 2000);  // once to learn the size, once when complete
  EXPECT_NE(log.find("decode: incomplete data, need minimum"), std::string::npos);
  EXPECT_EQ(log.find("mmmm"), std::string::npos);  // no message content in the trace
  EXPECT_LT(f.stream.block_size(), 16384u);
}

TEST(ResponseStream, TenMegabyteLiteralGrowsTheBlockOnce) {
  StreamFixture f;
  const std::size_t size = 10 * 1024 * 1024;
  f.peer->chunk = 65536;
  f.peer->to_client = "* 1 FETCH (BODY[] {" + std::to_string(size) + "}\r\n" + std::string(size, 'm') + ")\r\n";
  ASSERT_TRUE(std::holds_alternative<ImapResponse>(f.next()));
  // Each read is offered the rest of the block; the block size is the room plus what is buffered.
  std::size_t buffered = 0, growths = 0, block = 4096;
  for (std::size_t i = 0; i < f.peer->room.size(); ++i) {
    std::size_t now = buffered + f.peer->room[i];
    if (now != block) ++growths, block = now;
    buffered += std::min(f.peer->room[i], std::size_t{65536});
  }
  EXPECT_EQ(growths, 1u);
  EXPECT_GE(block, size);
  EXPECT_LT(block, size + 2 * 4096 + 100);
}

TEST(ResponseStream, ResponseAboveTheCapIsRefused) {
  StreamFixture f;
  f.peer->to_client = "* 1 FETCH (BODY[] {600000000}\r\nabc";
  EXPECT_EQ(f.next_text(), "error: incoming data too large");
  EXPECT_EQ(f.stream.block_size(), 4096u);
  EXPECT_EQ(f.next_text(), "error: incoming data too large");

  StreamFixture g;
  auto e = g.stream.make_room(536'870'913);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->message, "incoming data too large");
  EXPECT_EQ(g.stream.block_size(), 4096u);
}

TEST(ResponseStream, EndOfStreamMidResponseAndAfterIt) {
  StreamFixture f;
  f.peer->to_client = "* 1 FETCH (BODY[] {10}\r\nabc";
  EXPECT_EQ(f.next_text(), "error: bytes remaining in stream");

  StreamFixture g;
  g.peer->to_client = "A0001 OK done\r\n";
  EXPECT_EQ(g.next_text(), "tagged \"A0001\" Ok code=None text=Some(\"done\")");
  EXPECT_EQ(g.next_text(), "end");
}

TEST(ResponseStream, RejectedLineIsReportedAgainOnEveryCall) {
  StreamFixture f;
  f.peer->to_client = "* 1 FETCH (UID x)\r\n" + std::string(1000, 'q') + "\r\n";
  std::string first = f.next_text();
  EXPECT_EQ(first.rfind("error: ParseError { offset: 15, reason: \"number expected\" } during parsing of \"* 1 FETCH (UID x)\\r\\nqqq", 0), 0u)
      << first;
  // At most 256 bytes of the buffer are rendered.
  EXPECT_LT(first.size(), 400u);
  EXPECT_EQ(f.next_text(), first);
}

TEST(ResponseStream, CommandLineTraceNeverShowsCredentials) {
  test::TraceCapture trace;
  StreamFixture f;
  EXPECT_FALSE(test::run(f.stream.write_command_line("A0001", "LOGIN \"joe\" \"s3cret\"")).has_value());
  EXPECT_FALSE(test::run(f.stream.write_command_line("A0002", "AUTHENTICATE XOAUTH2 dG9rZW4=")).has_value());
  EXPECT_FALSE(test::run(f.stream.write_command_line("A0003", "SELECT \"INBOX\"")).has_value());
  EXPECT_EQ(f.peer->from_client,
            "A0001 LOGIN \"joe\" \"s3cret\"\r\nA0002 AUTHENTICATE XOAUTH2 dG9rZW4=\r\nA0003 SELECT \"INBOX\"\r\n");
  std::string log = trace.text();
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
  EXPECT_EQ(log.find("joe"), std::string::npos);
  EXPECT_EQ(log.find("dG9rZW4"), std::string::npos);
  EXPECT_NE(log.find("corvane::imap_stream encode: input: \"A0001\", \"LOGIN\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"SELECT \\\"INBOX\\\"\""), std::string::npos) << log;
}

TEST(ResponseStream, WriteErrorIsReturned) {
  StreamFixture f;
  f.peer->fail_writes = true;
  auto e = test::run(f.stream.write_command_line("A0001", "NOOP"));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->code, asio::error::broken_pipe);
}

// Every byte position of the real transcripts, used as the boundary between two reads, gives the
// same responses as one read of the whole; also when the stream takes what the peer already holds
// before it parses what the last response left behind.
TEST(ResponseStream, TranscriptsSplitAtEveryByteGiveTheSameResponses) {
  for (bool tells_buffered : {false, true})
  for (const char* name : {"dovecot-session.txt", "dovecot-fetch.txt"}) {
    std::string wire = test::read_file(dariv::test::source_path("imap-library/tests/data") + "/corpus/" + name);
    auto all = [&](std::size_t split) {
      StreamFixture f;
      f.peer->to_client = wire;
      f.peer->tells_buffered = tells_buffered;
      if (split) f.peer->chunk = split;
      std::vector<std::string> out;
      for (std::string t; (t = f.next_text()) != "end";) {
        out.push_back(t);
        if (t.rfind("error", 0) == 0) break;
        if (split) f.peer->chunk = SIZE_MAX;  // only the first read is cut
      }
      return out;
    };
    std::vector<std::string> whole = all(0);
    ASSERT_GT(whole.size(), 5u);
    for (const auto& t : whole) ASSERT_NE(t.rfind("error", 0), 0u) << name << ": " << t;
    for (std::size_t split = 1; split < wire.size(); ++split)
      ASSERT_EQ(all(split), whole) << name << " split at " << split << (tells_buffered ? ", peer tells its buffer" : "");
  }
}

// Messages of 3,000 bytes read into 4,096-byte blocks: each response leaves the head of the next
// behind. Parsed alone, that head only tells the literal's size; with the bytes the peer already
// holds taken first, every message completes in its first parse, and the responses are the same.
TEST(ResponseStream, BufferedBytesCompleteTheLeftHeadBeforeItIsParsed) {
  std::string wire;
  for (int i = 1; i <= 20; ++i)
    wire += "* " + std::to_string(i) + " FETCH (UID " + std::to_string(i) + " BODY[] {3000}\r\n" +
            std::string(3000, static_cast<char>('a' + i % 26)) + ")\r\n";
  wire += "A0001 OK done\r\n";
  auto run = [&](bool tells_buffered, std::size_t& incomplete) {
    test::TraceCapture trace;
    StreamFixture f;
    f.peer->to_client = wire;
    f.peer->tells_buffered = tells_buffered;
    std::vector<std::string> out;
    for (std::string t; (t = f.next_text()) != "end";) out.push_back(t);
    std::string log = trace.text();
    incomplete = 0;
    for (std::size_t at = 0; (at = log.find("decode: incomplete data, need minimum", at)) != std::string::npos; ++at) ++incomplete;
    return out;
  };
  std::size_t plain_incomplete = 0, buffered_incomplete = 0;
  std::vector<std::string> plain = run(false, plain_incomplete);
  ASSERT_EQ(plain.size(), 21u);
  EXPECT_EQ(run(true, buffered_incomplete), plain);
  EXPECT_GE(plain_incomplete, 19u);
  EXPECT_EQ(buffered_incomplete, 0u);
}

}  // namespace
}  // namespace corvane
