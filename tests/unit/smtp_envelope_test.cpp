// What a send does with the message before any connection: decoding, the envelope, the Bcc field,
// dot-stuffing, and the refusals that must happen before a server is ever contacted.

#include "log_capture.h"
#include <gtest/gtest.h>


#include "fake_host.h"
#include "loopback_client.h"
#include "lib/logging.h"
#include "smtp/client/envelope.h"
#include "smtp/client/smtp_transport.h"

namespace dariv {
namespace {

using namespace std::chrono_literals;

std::string b64url(std::string_view in) {
  static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : in) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) out += k[(acc >> (bits -= 6)) & 63];
  }
  if (bits > 0) out += k[(acc << (6 - bits)) & 63];
  return out;
}

TEST(Base64Url, AcceptsOnlyTheCanonicalUnpaddedUrlAlphabet) {
  std::string bytes = "From: a\xC3\xA5\xFF\xFE?>";
  EXPECT_EQ(*smtp::decode_base64url(b64url(bytes)), bytes);
  EXPECT_EQ(*smtp::decode_base64url(""), "");
  struct Case {
    std::string text, reason;
  };
  for (const auto& c : std::vector<Case>{{"YQ==", "invalid byte 0x3d '=' at offset 2"},
                                         {"a+b/", "invalid byte 0x2b '+' at offset 1"},
                                         {"YWJj ZA", "invalid byte 0x20 at offset 4"},
                                         {"YWJjZGVmZ2hp.", "invalid length 13"},
                                         {"YWJjZGVmZ2hpa.", "invalid byte 0x2e '.' at offset 13"},
                                         {"YWJjZ", "invalid length 5"},
                                         {"YR", "invalid trailing bits"},
                                         {"YWJjZGVmZ2hpaB", "invalid trailing bits"},
                                         {"YWJjZGVmZ2hpaGF", "invalid trailing bits"}}) {
    auto r = smtp::decode_base64url(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.reason);
    std::string in_place = c.text;
    auto s = smtp::decode_base64url_in_place(in_place);
    ASSERT_FALSE(s.ok()) << c.text;
    EXPECT_EQ(s.error(), c.reason);
  }
}

// Every length modulo 3 of the bytes (so every length modulo 4 the text can have), with bytes that
// the URL-safe alphabet writes as '-' and '_', decoded both into a new string and in place.
TEST(Base64Url, RoundTripsEveryTailLengthBothWays) {
  std::string pattern = "\xFB\xFF\xBF\x00\x3E\x3F\xF8\x10\x83";  // "-_-_AD4_-BCD"
  for (std::size_t n = 0; n <= 2 * pattern.size(); ++n) {
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i) bytes += pattern[i % pattern.size()];
    std::string text = b64url(bytes);
    if (n >= 2) EXPECT_NE(text.find_first_of("-_"), std::string::npos) << n;
    auto copied = smtp::decode_base64url(text);
    ASSERT_TRUE(copied.ok()) << n << ": " << copied.error();
    EXPECT_EQ(*copied, bytes) << n;
    auto s = smtp::decode_base64url_in_place(text);
    ASSERT_TRUE(s.ok()) << n << ": " << s.error();
    EXPECT_EQ(text, bytes) << n;
  }
}

TEST(ExtractEnvelope, RecipientsInHeaderOrderAndTheRefusals) {
  struct Case {
    std::string header;
    std::string from;
    std::vector<std::string> to;
    std::string error;
  };
  std::vector<Case> cases = {
      {"From: \"Ann, A.\" <ann@example.org>\r\nBcc: z@x.org\r\nTo: b@x.org, \"Q\" <c@x.org>\r\n"
       "Cc: (note) d@x.org,\r\n b@x.org\r\n",
       "ann@example.org",
       {"b@x.org", "c@x.org", "d@x.org", "b@x.org", "z@x.org"},
       ""},
      {"From: a@x.org\r\nBcc: only@x.org\r\n", "a@x.org", {"only@x.org"}, ""},
      {"From: a@x.org\r\nTo: friends: f1@x.org, <f2@x.org>;, undisclosed-recipients:;\r\n",
       "a@x.org", {"f1@x.org", "f2@x.org"}, ""},
      {"From: a@x.org\r\nTo: \"q\\\"uote\"@x.org\r\n", "a@x.org", {"\"q\\\"uote\"@x.org"}, ""},
      {"From: a@x.org\r\nSubject: none\r\n", "", {}, "No recipients found in email"},
      {"From: a@x.org\r\nTo: undisclosed-recipients:;\r\n", "", {}, "No recipients found in email"},
      {"To: b@x.org\r\n", "", {}, "No From address found in email"},
      {"From: group:;\r\nTo: b@x.org\r\n", "", {}, "No From address found in email"},
      {"From: Ann <ann.@x.org>\r\nTo: b@x.org\r\n", "", {}, "Invalid From address 'ann.@x.org': misplaced '.' in local part"},
      {"From: Ann Example\r\nTo: b@x.org\r\n", "", {}, "Invalid From address 'Ann Example': missing '@'"},
      {"From: a@x.org\r\nTo: b@x.org, not an address, c@x.org\r\n", "", {},
       "Invalid recipient address 'not an address': missing '@'"},
      {"", "", {}, "Failed to parse email for envelope extraction"},
      {"no header at all\r\n", "", {}, "Failed to parse email for envelope extraction"},
  };
  for (const auto& c : cases) {
    auto r = smtp::extract_envelope(c.header + "\r\nbody\r\n");
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.header << ": " << r.error();
      EXPECT_EQ(r->from, c.from);
      EXPECT_EQ(r->to, c.to) << c.header;
    } else {
      ASSERT_FALSE(r.ok()) << c.header;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(StripBcc, RemovesTheFieldWithItsFoldedLinesAndNothingElse) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{
           {"From: a@x.org\r\nBCC: hidden@x.org,\r\n\tsecond@x.org\r\nTo: b@x.org\r\n"
            "X-Bcc-Note: kept\r\nbcc : third@x.org\r\nSubject: =?UTF-8?Q?caf=C3=A9?=\r\n  folded\r\n\r\n"
            "Bcc: in the body stays\r\n.leading dot\r\n",
            "From: a@x.org\r\nTo: b@x.org\r\nX-Bcc-Note: kept\r\nSubject: =?UTF-8?Q?caf=C3=A9?=\r\n  folded\r\n\r\n"
            "Bcc: in the body stays\r\n.leading dot\r\n"},
           // First and last field of the header: the body moves up to the kept lines.
           {"Bcc: a@x.org\r\nTo: b@x.org\r\nBcc: c@x.org\r\n \tfolded@x.org\r\n\r\nbody\r\n",
            "To: b@x.org\r\n\r\nbody\r\n"},
           {"To: b@x.org\nBcc: c@x.org\n\nbody\n", "To: b@x.org\n\nbody\n"},
           // A header without an empty line after it, ending in the field.
           {"To: b@x.org\r\nBcc: c@x.org\r\n", "To: b@x.org\r\n"},
           {"To: b@x.org\r\nBcc: c@x.org", "To: b@x.org\r\n"},
           {"To: b@x.org\r\n\r\nno field to drop\r\n", "To: b@x.org\r\n\r\nno field to drop\r\n"},
       }) {
    EXPECT_EQ(smtp::strip_bcc(c.in), c.out) << c.in;
  }
}

TEST(DotStuff, DoublesLeadingDotsAndEndsWithTheMarker) {
  EXPECT_EQ(smtp::dot_stuff("a\r\n.\r\n..b\r\nc"), "a\r\n..\r\n...b\r\nc\r\n.\r\n");
  // A bare LF is a line end on some servers: it is sent as CR LF so no line hides a "." marker.
  EXPECT_EQ(smtp::dot_stuff(".x\n.\n"), "..x\r\n..\r\n.\r\n");
  EXPECT_EQ(smtp::dot_stuff(""), ".\r\n");
}

// DATA goes out in pieces; wherever a piece ends (inside a line, between CR and LF, right after a
// line end before a leading dot) the pieces together are the payload of the whole message.
TEST(DotStuff, PiecesOfAnySizeMakeTheSamePayload) {
  for (std::string msg : {"a\r\n.\r\n..b\r\nc", ".x\n.\n", "", "\r\n\n.\r", ".", "ab\rcd\r\n.ef\n\n..\r\n",
                          "line one\r\n.two\r\nthree without end"}) {
    std::string whole = smtp::dot_stuff(msg);
    for (std::size_t size : {1, 2, 3, 5, 8, 64}) {
      smtp::DotStuffer stuffer(msg);
      std::string joined, piece;
      int pieces = 0;
      while (stuffer.next(piece, size)) {
        joined += piece;
        ++pieces;
        ASSERT_LT(pieces, 1000) << msg;
      }
      EXPECT_EQ(joined, whole) << "piece size " << size << " of \"" << msg << "\"";
      EXPECT_FALSE(stuffer.next(piece, size));
    }
  }
}

SmtpConfig config(std::string security, std::uint16_t port) {
  SmtpConfig c;
  c.host = "127.0.0.1";
  c.port = port;
  c.security = std::move(security);
  c.username = "user";
  c.password = "s3cret-pass";
  c.auth_method = "password";
  return c;
}

Json args(const SmtpConfig& c, const std::string& raw) {
  return Json{{"config", Json::array({c.host, c.port, c.security, c.username, c.password, c.auth_method})},
              {"rawEmail", b64url(raw)}};
}

TEST(SmtpSendEmail, RefusesBeforeConnectingWhenNothingCanBeSentSafely) {
  test::FakeHost host;
  // A listener that counts nothing: if a refusal connected first, the text would be a time-out.
  int trap = test::listen_loopback(0);
  auto port = test::bound_port(trap);
  auto saved = smtp::smtp_limits();
  smtp::set_smtp_limits({2s, 2s, 2s});
  struct Case {
    std::string security, raw, error;
  };
  std::string ok_msg = "From: a@x.org\r\nTo: b@x.org\r\n\r\nhi\r\n";
  for (const auto& c : std::vector<Case>{
           {"none", "From: a@x.org\r\nSubject: x\r\n\r\nhi\r\n", "No recipients found in email"},
           {"TLS ", ok_msg, "Unknown security mode: TLS . Use \"tls\", \"starttls\", or \"none\"."},
           {"startls", ok_msg, "Unknown security mode: startls. Use \"tls\", \"starttls\", or \"none\"."},
       }) {
    auto r = test::call(host, "smtp_send_email", args(config(c.security, port), c.raw));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  auto padded = test::call(host, "smtp_send_email", Json{{"config", args(config("none", port), "")["config"]},
                                                         {"rawEmail", "YQ=="}});
  ASSERT_FALSE(padded.ok());
  EXPECT_EQ(padded.error(), "Base64 decode error: invalid byte 0x3d '=' at offset 2");
  smtp::set_smtp_limits(saved);
  ::close(trap);
}

using test::LogCapture;

TEST(SmtpLimits, ASilentServerEndsSendAndTestWithTheirTimeOutTexts) {
  int silent = test::listen_loopback(0);  // accepts connections in the kernel, never says a word
  auto port = test::bound_port(silent);
  auto p = std::to_string(port);
  auto saved = smtp::smtp_limits();
  smtp::set_smtp_limits({1s, 1s, 60s});
  test::FakeHost host;
  LogCapture log;
  for (const char* security : {"none", "tls", "starttls"}) {
    auto send = test::call(host, "smtp_send_email", args(config(security, port), "From: a@x.org\r\nTo: b@x.org\r\n\r\nsecret body\r\n"));
    ASSERT_FALSE(send.ok());
    EXPECT_EQ(send.error(), "SMTP send timed out after 1s connecting to 127.0.0.1:" + p + " — the server never responded.");
    auto test_r = test::call(host, "smtp_test_connection", Json{{"config", args(config(security, port), "")["config"]}});
    ASSERT_FALSE(test_r.ok());
    EXPECT_EQ(test_r.error(), "SMTP connection timed out after 1s to 127.0.0.1:" + p +
                                  " — the server never responded. Check the port/security, or whether outbound port " +
                                  p + " is blocked by the network or firewall.");
  }
  auto lines = log.text();
  EXPECT_NE(lines.find("info brelmo::smtp::client SMTP send start host=127.0.0.1 port=" + p + " security=tls\n"),
            std::string::npos);
  EXPECT_NE(lines.find("warning brelmo::smtp::client SMTP send TIMED OUT after 1s host=127.0.0.1 port=" + p + "\n"),
            std::string::npos);
  EXPECT_NE(lines.find("warning brelmo::smtp::client SMTP test_connection TIMED OUT after 1s host=127.0.0.1 port=" + p),
            std::string::npos);
  EXPECT_EQ(lines.find("s3cret-pass"), std::string::npos);
  EXPECT_EQ(lines.find("secret body"), std::string::npos);
  smtp::set_smtp_limits(saved);
  ::close(silent);
}

TEST(SmtpLimits, ASilentStepFailsTheSendWithoutWaitingForTheOverallLimit) {
  int silent = test::listen_loopback(0);
  auto saved = smtp::smtp_limits();
  smtp::set_smtp_limits({60s, 60s, 1s});
  test::FakeHost host;
  auto r = test::call(host, "smtp_send_email", args(config("none", test::bound_port(silent)), "From: a@x.org\r\nTo: b@x.org\r\n\r\n"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "SMTP send error: timed out waiting for the server after 1s");
  smtp::set_smtp_limits(saved);
  ::close(silent);
}

}  // namespace
}  // namespace dariv
