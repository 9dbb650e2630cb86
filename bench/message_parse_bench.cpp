// Messages per second through parse_fetched_message against GMime's bare parse of the same bytes,
// the floor under any parse built on it. Prints both rates and the ratio of their times.
// Usage: message_parse_bench [messages] [rounds]
#include <gmime/gmime.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_timer.h"
#include "imap/client/message_parse.h"
#include "imap/client/records.h"

namespace {

// The characters come from a generator seeded by the caller, so a message has the same bytes on
// every run. Each started group of three bytes becomes four characters: 6000 bytes give 8000, in
// 105 full lines of 76 and a last one of 20.
std::string base64_lines(std::size_t bytes, unsigned seed) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t chars = (bytes + 2) / 3 * 4;
  for (std::size_t i = 0; i < chars; ++i) {
    // Unsigned arithmetic wraps by definition, so overflow is harmless here. The character is
    // picked from bits 16 to 21, because the low bits of such a generator repeat after a short
    // period.
    seed = seed * 1103515245 + 12345;
    out += alphabet[(seed >> 16) % 64];
    if (i % 76 == 75) out += "\r\n";
  }
  // The closing line break matters to callers: the boundary they append must start a line to be
  // recognised.
  return out + "\r\n";
}

// Gives one unwrapped line of 40 to 99 words. The test for 9 comes first, so word 45, divisible by
// both 9 and 5, is "Lorem".
std::string paragraph(unsigned n) {
  std::string p;
  for (unsigned i = 0; i < 40 + n % 60; ++i) p += (i % 9 == 0 ? "Lorem " : i % 5 == 0 ? "dolor, " : "ipsum ");
  return p + "\r\n";
}

// Leaves the header block open: the caller must add its Content-Type and the blank line. The
// encoded words, in both encodings, and the address group give a parser that decodes headers work
// to do.
std::string headers(unsigned i) {
  return "Return-Path: <sender" + std::to_string(i) + "@example.org>\r\n"
         "Received: from mx.example.org by imap.example.net; Tue, 14 Nov 2023 22:13:20 +0100\r\n"
         "Authentication-Results: mx.example.net; spf=pass smtp.mailfrom=example.org; dkim=pass\r\n"
         "From: =?utf-8?q?Se=C3=B1or_" + std::to_string(i) + "?= <sender" + std::to_string(i) + "@example.org>\r\n"
         "To: Team: a@example.net, \"Doe, B\" <b@example.net>;, c@example.net\r\n"
         "Subject: =?utf-8?b?UXVhcnRlcmx5IHJlcG9ydCDigJQgZHJhZnQ=?= " + std::to_string(i) + "\r\n"
         "Date: Tue, 14 Nov 2023 22:13:20 +0100\r\n"
         "Message-ID: <m" + std::to_string(i) + "@example.org>\r\n"
         "References: <a@example.org> <b@example.org> <c@example.org>\r\n"
         "List-Unsubscribe: <mailto:u@example.org>, <https://example.org/u>\r\n"
         "MIME-Version: 1.0\r\n";
}

// Four shapes in turn: plain, alternative, newsletter HTML, and mixed with attachments.
std::string message(unsigned i) {
  std::string text, html;
  // Three to fourteen paragraphs. As 4 divides 12, each shape meets just three of these lengths:
  // plain messages get 3, 7 or 11, mixed ones 6, 10 or 14.
  for (unsigned k = 0; k < 3 + i % 12; ++k) {
    text += paragraph(i + k);
    html += "<p>" + paragraph(i + k) + "</p>\r\n";
  }
  switch (i % 4) {
    case 0:
      return headers(i) + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + text;
    case 1:
      return headers(i) + "Content-Type: multipart/alternative; boundary=alt\r\n\r\n--alt\r\n"
             "Content-Type: text/plain; charset=utf-8\r\n\r\n" + text +
             "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body>" + html +
             "</body></html>\r\n--alt--\r\n";
    case 2:
      return headers(i) + "Content-Type: text/html; charset=iso-8859-1\r\n\r\n<html><head><style>p{}</style>"
             "</head><body><table><tr><td>" + html + "</td></tr></table></body></html>\r\n";
    default:
      // Nesting is mixed, then alternative, then related, and the closing boundaries run from the
      // inside out. Here i % 4 is 3, so i % 20 is 3, 7, 11, 15 or 19 and the second attachment
      // stands for 33000 to 49000 bytes.
      return headers(i) + "Content-Type: multipart/mixed; boundary=mix\r\n\r\n--mix\r\n"
             "Content-Type: multipart/alternative; boundary=alt\r\n\r\n--alt\r\n"
             "Content-Type: text/plain; charset=utf-8\r\n\r\n" + text +
             "--alt\r\nContent-Type: multipart/related; boundary=rel\r\n\r\n--rel\r\n"
             "Content-Type: text/html; charset=utf-8\r\n\r\n" + html +
             "--rel\r\nContent-Type: image/png; name=chart.png\r\nContent-ID: <c@x>\r\n"
             "Content-Transfer-Encoding: base64\r\n\r\n" + base64_lines(6000, i) +
             "--rel--\r\n--alt--\r\n--mix\r\nContent-Type: application/pdf; name=report.pdf\r\n"
             "Content-Disposition: attachment; filename=report.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             base64_lines(30000 + 1000 * (i % 20), i) + "--mix--\r\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned n = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 4000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<std::string> corpus;
  std::size_t bytes = 0;
  // The whole corpus is built up front, so generating it stays out of the timed rounds.
  for (unsigned i = 0; i < n; ++i) {
    corpus.push_back(message(i));
    bytes += corpus.back().size();
  }
  g_mime_init();
  std::size_t sink = 0;
  auto floor = [&] {
    for (const auto& raw : corpus) {
      GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
      GMimeParser* parser = g_mime_parser_new_with_stream(stream);
      // The loop owns the stream, the parser and the message, and drops its reference to each on
      // every pass; the floor's time therefore includes freeing them.
      GMimeMessage* m = g_mime_parser_construct_message(parser, nullptr);
      sink += m != nullptr;
      if (m) g_object_unref(m);
      g_object_unref(parser);
      g_object_unref(stream);
    }
  };
  auto ours = [&] {
    for (const auto& raw : corpus) {
      auto r = dariv::parse_fetched_message(raw, 1, "INBOX", static_cast<std::uint32_t>(raw.size()), false,
                                            false, false, std::nullopt);
      // A failed parse ends the run, since it could return early and pass for a fast one.
      if (!r.ok()) std::abort();
      sink += r->attachments.size();
    }
  };
  // Interleaved rounds, best of each: the machine is shared, and the best round is the one least
  // disturbed by neighbours.
  double best_floor = 1e9, best_ours = 1e9;
  for (int r = 0; r < rounds; ++r) {
    best_floor = std::min(best_floor, dariv::bench::seconds(floor));
    best_ours = std::min(best_ours, dariv::bench::seconds(ours));
  }
  // A digest of every result's JSON text, outside the timed rounds: a change made for speed must
  // leave it as it was.
  std::uint64_t digest = 0xcbf29ce484222325ull;
  for (const auto& raw : corpus) {
    // Same arguments as in the timed loop, so the digest covers the results that were timed.
    auto r = dariv::parse_fetched_message(raw, 1, "INBOX", static_cast<std::uint32_t>(raw.size()), false, false,
                                          false, std::nullopt);
    dariv::OrderedJson j;
    dariv::to_json(j, *r);
    // The digest carries over from one message to the next, so their order counts too. Reading
    // bytes as unsigned keeps one above 127 from being sign-extended into the upper bits.
    for (unsigned char c : j.dump()) digest = (digest ^ c) * 0x100000001b3ull;
  }
  // Rates divide the message count by the best round: 4000 messages in 0.5 s print as 8000. The
  // ratio divides times, so above 1 means slower than the floor.
  std::printf("message_parse: %u messages (%.1f MB): parse_fetched_message %.0f msg/s, GMime parse alone %.0f msg/s, "
              "ratio %.2fx the floor's time; results digest %016llx\n",
              n, bytes / 1e6, n / best_ours, n / best_floor, best_ours / best_floor,
              static_cast<unsigned long long>(digest));
  // Keeps the results observable so neither loop is optimised away.
  if (sink == static_cast<std::size_t>(-1)) std::puts("");
  return 0;
}
