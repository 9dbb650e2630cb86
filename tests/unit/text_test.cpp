// The shared UTF-8 helpers: what counts as UTF-8, and how ill-formed bytes are repaired.
#include <gtest/gtest.h>

#include <string>

#include "lib/text.h"

namespace dariv {
namespace {

TEST(Utf8, WhatIsAndIsNotUtf8) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // ä € 😀
      {"\xF4\x8F\xBF\xBF", true},                      // U+10FFFF, the last code point
      {"\xC0\xAF", false},                             // overlong '/'
      {"\xE0\x80\xAF", false},                         // overlong in three bytes
      {"\xED\xA0\x80", false},                         // a surrogate
      {"\xF4\x90\x80\x80", false},                     // past U+10FFFF
      {"\xE2\x82", false},                             // cut short
      {"a\x80z", false},                               // a lone continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
  // ASCII is passed over many bytes at a time: a byte beyond it at every place of such a block.
  for (std::size_t at = 0; at < 70; ++at) {
    std::string stray(70, 'a'), accented = stray;
    stray[at] = '\x80';
    accented.replace(at, 1, "\xC3\xA4");
    EXPECT_FALSE(valid_utf8(stray)) << at;
    EXPECT_TRUE(valid_utf8(accented)) << at;
    EXPECT_EQ(ascii_run_end(stray, 0), at);
    EXPECT_EQ(ascii_run_end(stray, at + 1), stray.size());
  }
}

TEST(Utf8, LossyRepairPutsOneReplacementPerMaximalSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes, repaired;
  };
  const Case cases[] = {
      {"ok \xC3\xA4", "ok \xC3\xA4"},
      {"\xE2\x82z", r + "z"},                                       // one for the cut sequence
      {"\xC0\xAF", r + r},                                          // overlong: each byte
      {"\xED\xA0\x80", r + r + r},                                  // surrogate: each byte
      {"\xF0\x9F\x98", r},                                          // cut four-byte sequence at the end
      {"a\xFF\xFE" "b", "a" + r + r + "b"},
      // The Unicode Standard's example: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64
      {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d", "a" + r + r + r + "b" + r + "c" + r + r + "d"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.repaired) << testing::PrintToString(c.bytes);
}

TEST(Utf8, AppendEncodesEachLength) {
  std::string out;
  for (char32_t cp : {U'A', U'\u00E4', U'\u20AC', U'\U0001F600', U'\U0010FFFF'}) append_utf8(out, cp);
  EXPECT_EQ(out, "A\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
  std::size_t i = 0, n = 0;
  for (char32_t cp = 0; i < out.size(); ++n) i += utf8_sequence(out, i, &cp);
  EXPECT_EQ(n, 5u);
}

}  // namespace
}  // namespace dariv
