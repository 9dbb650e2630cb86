#include "imap/client/mime/content_decode.h"

#include <array>
#include <cstdint>
#include <cstring>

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

std::size_t base64_decoded_size(std::string_view text) {
  // What `walk` emits, counted without decoding: every four characters between pads make three
  // bytes, and a pad or the end closes a quantum of two or three characters into one or two. The
  // attachments of a message are sized on every fetch, and only a few are ever decoded: the
  // characters are counted sixteen at a time, as long as no pad is among them, in per-lane tallies
  // that are summed only every 255 blocks (a lane holds no more) and before a pad.
  auto closed = [](std::size_t chars) { return chars / 4 * 3 + (chars % 4 > 1 ? chars % 4 - 1 : 0); };
  using Bytes = unsigned char __attribute__((vector_size(16)));
  std::size_t size = 0, chars = 0, i = 0;
  Bytes tally{};
  int blocks = 0;
  auto sum_tally = [&] {
    std::uint64_t half[2];
    std::memcpy(half, &tally, 16);
    for (std::uint64_t h : half) {
      // Byte lanes into 16-bit lanes, then all four added in the top one.
      h = (h & 0x00FF00FF00FF00FFull) + ((h >> 8) & 0x00FF00FF00FF00FFull);
      chars += static_cast<std::size_t>((h * 0x0001000100010001ull) >> 48);
    }
    tally = Bytes{};
    blocks = 0;
  };
  auto one = [&](char ch) {
    const std::uint8_t rank = kRanks[static_cast<unsigned char>(ch)];
    chars += rank < 64;
    if (rank == kPad) {
      size += closed(chars);
      chars = 0;
    }
  };
  for (; i + 16 <= text.size(); i += 16) {
    Bytes c;
    std::memcpy(&c, text.data() + i, 16);
    const auto pads = c == '=';
    std::uint64_t half[2];
    std::memcpy(half, &pads, 16);
    if ((half[0] | half[1]) != 0) {
      sum_tally();
      for (std::size_t k = i; k < i + 16; ++k) one(text[k]);
      continue;
    }
    // A true lane is all ones: subtracting it adds one.
    tally -= (c - 'A' <= 25) | (c - 'a' <= 25) | (c - '0' <= 9) | (c == '+') | (c == '/');
    if (++blocks == 255) sum_tally();
  }
  sum_tally();
  for (; i < text.size(); ++i) one(text[i]);
  return size + closed(chars);
}

}  // namespace dariv::mime
