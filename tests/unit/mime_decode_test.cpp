// The decoders under message parsing: charsets (labelled, mislabelled, unlabelled) and the lenient
// base64 of message bodies.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "imap/client/mime/charset.h"
#include "imap/client/mime/content_decode.h"

namespace dariv::mime {
namespace {

TEST(Charset, DeclaredAndUndeclaredText) {
  struct Case {
    std::string bytes;
    const char* charset;
    std::string text;
  } cases[] = {
      {"caf\xC3\xA9", nullptr, "café"},
      {"\x93q\x94 \x80 \x96", nullptr, "“q” € –"},
      {"\x81\x8D\x8F\x90\x9D", nullptr, "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},  // unassigned in windows-1252
      {std::string("a\0b", 3), nullptr, std::string("a\0b", 3)},
      {std::string("caf\xE9\0", 5), nullptr, std::string("café\0", 6)},
      {"caf\xE9", "iso-8859-1", "café"},
      {"\x80", "ISO-8859-15", "\u0080"},  // as labelled: only unlabelled text is taken for windows-1252
      {"caf\xE9", "utf-8", "café"},        // a wrong label: no UTF-8 in it at all
      {"caf\xC3\xA9 \xE9t\xE9", "UTF-8", "café \uFFFDt\uFFFD"},  // damaged UTF-8 keeps what is whole
      {"caf\xE9", "us-ascii", "café"},
      {"caf\xE9", "x-no-such-charset", "café"},
      {"\x1B$B$3$s$K$A$O\x1B(B", "iso-2022-jp", "こんにちは"},
      {"\x82\xB1\x82\xF1", "shift_jis", "こん"},
      {"\x82\xB1\xFF", "shift_jis", "こ\uFFFD"},
      {"caf\xC3\xA9", "iso-2022-jp", "café"},  // not that charset, but valid UTF-8
      {"\x80 caf\xE9 \x9D", "windows-1252", "€ café \uFFFD"},
      {"\xC3\x81", "windows-1252", "Á"},     // 0x81 is not windows-1252, and the whole is valid UTF-8
      {"\xC3\xA9", "cp1252", "Ã©"},          // every byte is windows-1252: taken as labelled
      {"\x80\xFF", "ISO_8859-1", "\u0080ÿ"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(declared_to_utf8(c.bytes, c.charset), c.text) << c.bytes << " " << (c.charset ? c.charset : "-");
}

// Latin-1 and windows-1252 are converted by our own tables, every other charset by iconv: the
// tables give what iconv gives, byte by byte, in ASCII text and around it.
TEST(Charset, SingleByteLabelsReadAsIconvReads) {
  std::string every;
  for (int b = 255; b >= 0; --b) every += static_cast<char>(b);
  for (const char* label : {"iso-8859-1", "ISO8859-1", "windows-1252", "Windows-1252", "cp1252"}) {
    for (int b = 0; b < 256; ++b) {
      const std::string bytes = std::string("q ") + static_cast<char>(b) + "\xE9 plain ascii after it";
      const std::optional<std::string> iconv = charset_to_utf8(bytes, label);
      ASSERT_TRUE(iconv) << label;
      EXPECT_EQ(declared_to_utf8(bytes, label), *iconv) << label << " " << b;
    }
    EXPECT_EQ(declared_to_utf8(every, label), charset_to_utf8(every, label).value()) << label;
    EXPECT_EQ(declared_to_utf8(std::string("only ascii\r\n"), label), "only ascii\r\n") << label;
  }
}

TEST(Charset, NulBecomesReplacementCharacter) {
  std::string text("a\0\0b\0", 5);
  replace_nul(text);
  EXPECT_EQ(text, "a\uFFFD\uFFFDb\uFFFD");
}

TEST(ContentDecode, LenientBase64) {
  struct Case {
    std::string text, bytes;
  } cases[] = {
      {"SGVsbG8=", "Hello"},
      {"SGVsbG8", "Hello"},  // the final padding left out
      {"SGVsbA", "Hell"},
      {"SGVsbA=", "Hell"},
      {"S", ""},  // one character holds no whole byte
      {"SGVs\r\nbG8=\r\n", "Hello"},
      {"SG Vs!bG8", "Hello"},
      {"QQ==QUI=", "AAB"},  // pieces encoded apart, written one after the other
      {"QUJD=", "ABC"},
      // Every neighbour of the alphabet's ranges, in one block of the counted size.
      {"QU@JD[`{.:,-*\xC1\xE1\xDA\xFA\x7F\x80\x2F\x3A RE VG", "ABC\xFD\x11\x15"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_base64_lenient(c.text), c.bytes) << c.text;
    EXPECT_EQ(base64_decoded_size(c.text), c.bytes.size()) << c.text;
  }
}

// The size is counted apart from the decoder, many characters at a time: every prefix of a long
// text puts its pads, line breaks and stray bytes at every position of such a block.
TEST(ContentDecode, Base64SizeMatchesTheDecoderAtEveryLength) {
  const std::string text =
      "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=\r\nYWJj\xff\x80ZGVm==Z2hpamtsbW5vcHFyc3R1dnd4eXo\r\n"
      "MDEyMzQ1Njc4OSsv=QQ=Q\t UUJD REVG\r\nR0hJ!SktM-TU5P_UFFS.U1RV\r\nVldY WVo===\r\n";
  for (std::size_t n = 0; n <= text.size(); ++n)
    for (std::size_t from : {std::size_t{0}, std::size_t{5}})
      if (from <= n) {
        const std::string_view piece = std::string_view(text).substr(from, n - from);
        EXPECT_EQ(base64_decoded_size(piece), decode_base64_lenient(piece).size()) << from << ".." << n;
      }
  // Attachments run to many thousands of blocks, past what one lane of the count can hold: lines
  // of 76 characters, a pad every few thousand characters, and a run without line breaks.
  std::string attachment;
  for (int line = 0; line < 700; ++line) {
    attachment += std::string(76, static_cast<char>('A' + line % 26));
    if (line % 97 == 96) attachment += "==";
    attachment += "\r\n";
  }
  attachment += std::string(9000, 'z') + "=";
  for (std::size_t n : {std::size_t{4079}, std::size_t{4080}, std::size_t{4097}, std::size_t{20000}, attachment.size()}) {
    const std::string_view piece = std::string_view(attachment).substr(0, n);
    EXPECT_EQ(base64_decoded_size(piece), decode_base64_lenient(piece).size()) << n;
  }
}

}  // namespace
}  // namespace dariv::mime
