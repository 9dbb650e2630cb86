// Sealed blobs: what the secret wrapping hands out in place of the bytes it protects.
//
//   version (1 byte, 0x01) · nonce (24 bytes, random) · libsodium crypto_secretbox (XSalsa20-Poly1305)
//
// The version byte leaves room to change the construction later while blobs of today still open.
// Opening checks the authenticator before anything is returned, so a damaged blob, a blob of
// another key and bytes that were never a blob all fail the same way, without partial output.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace dariv::secrets {

inline constexpr std::size_t kKeyBytes = 32;
using MasterKey = std::array<unsigned char, kKeyBytes>;

// A fresh random key. Aborts only when libsodium cannot initialise (no randomness source).
MasterKey random_master_key();

std::string seal(const MasterKey& key, std::string_view plaintext);

Result<std::string> open(const MasterKey& key, std::string_view blob);

}  // namespace dariv::secrets
