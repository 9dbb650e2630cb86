#include "imap/client/mime/content_decode.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "lib/vector_bytes.h"

namespace dariv::mime {
namespace {

constexpr std::uint8_t kSkip = 0xFF, kPad = 0xFE;

constexpr std::array<std::uint8_t, 256> make_ranks() {
  std::array<std::uint8_t, 256> ranks{};
  for (auto& r : ranks) r = kSkip;
  constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t i = 0; i < 64; ++i) ranks[static_cast<unsigned char>(alphabet[i])] = i;
  ranks['='] = kPad;
  return ranks;
}

constexpr std::array<std::uint8_t, 256> kRanks = make_ranks();

// One walk for both the decoder and the size, so that the two cannot disagree. `emit` receives
// each decoded byte.
template <typename Emit>
void walk(std::string_view text, Emit&& emit) {
  std::uint32_t bits = 0;
  int n = 0;
  auto close = [&] {
    // Two characters carry one byte, three carry two.
    if (n >= 2) emit(static_cast<char>(bits >> (6 * n - 8)));
    if (n == 3) emit(static_cast<char>(bits >> 2));
    bits = 0;
    n = 0;
  };
  for (unsigned char c : text) {
    std::uint8_t rank = kRanks[c];
    if (rank == kSkip) continue;
    if (rank == kPad) {
      close();
      continue;
    }
    bits = (bits << 6) | rank;
    if (++n == 4) {
      emit(static_cast<char>(bits >> 16));
      emit(static_cast<char>(bits >> 8));
      emit(static_cast<char>(bits));
      bits = 0;
      n = 0;
    }
  }
  close();
}

}  // namespace

std::string decode_base64_lenient(std::string_view text) {
  // Four characters never give more than three bytes, nor does a quantum closed early.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  char* end = out.data();
  walk(text, [&](char c) { *end++ = c; });
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

namespace {

// How many characters of `s` are of the base64 alphabet. The attachments of a message are sized on
// every fetch, and only a few are ever decoded: the characters are counted a register's width at a
// time, in per-lane tallies that are summed only every 255 blocks (a lane holds no more).
template <typename Bytes>
[[gnu::always_inline]] inline std::size_t alphabet_count_by(std::string_view s) {
  constexpr std::size_t Width = sizeof(Bytes);
  std::size_t count = 0, i = 0;
  for (std::size_t blocks = s.size() / Width; blocks > 0;) {
    const std::size_t run = std::min<std::size_t>(blocks, 255);
    blocks -= run;
    Bytes tally{};
    for (const std::size_t end = i + run * Width; i < end; i += Width) {
      Bytes c;
      load_bytes(c, s.data() + i);
      // Letters of either case, then "/" with the digits that follow it, then "+". A true lane is
      // all ones: subtracting it adds one.
      tally -= ((c | 0x20) - 'a' <= 25) | (c - '/' <= 10) | (c == '+');
    }
    std::uint64_t lanes[Width / 8];
    std::memcpy(lanes, &tally, Width);
    for (std::uint64_t h : lanes) {
      // Byte lanes into 16-bit lanes, then all four added in the top one.
      h = (h & 0x00FF00FF00FF00FFull) + ((h >> 8) & 0x00FF00FF00FF00FFull);
      count += static_cast<std::size_t>((h * 0x0001000100010001ull) >> 48);
    }
  }
  for (; i < s.size(); ++i) count += kRanks[static_cast<unsigned char>(s[i])] < 64;
  return count;
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] std::size_t alphabet_count_avx2(std::string_view s) {
  return alphabet_count_by<Bytes32>(s);
}
#endif

std::size_t alphabet_count(std::string_view s) {
#if defined(__x86_64__)
  if (cpu_has_avx2()) return alphabet_count_avx2(s);
#endif
  return alphabet_count_by<Bytes16>(s);
}

}  // namespace

std::size_t base64_decoded_size(std::string_view text) {
  // What `walk` emits, counted without decoding: every four characters between pads make three
  // bytes, and a pad or the end closes a quantum of two or three characters into one or two.
  auto closed = [](std::size_t chars) { return chars / 4 * 3 + (chars % 4 > 1 ? chars % 4 - 1 : 0); };
  std::size_t size = 0;
  for (std::size_t from = 0;;) {
    const std::size_t pad = std::min(text.find('=', from), text.size());
    const std::size_t chars = alphabet_count(text.substr(from, pad - from));
    if (pad == text.size()) return size + closed(chars);
    size += closed(chars);
    from = pad + 1;
  }
}

}  // namespace dariv::mime
