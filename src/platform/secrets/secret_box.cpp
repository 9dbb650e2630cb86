/*
 * Seals byte strings into versioned blobs and opens them again with libsodium's secret-key
 * encryption. Sealing and opening share one layout, fixed by the constants below, so a change to
 * the header has to reach both. Each function that uses libsodium initialises it first, so callers
 * need no set-up call.
 */
#include "platform/secrets/secret_box.h"

#include <cstdlib>

#include <sodium.h>

namespace dariv::secrets {
namespace {

constexpr unsigned char kVersion = 0x01;
// 1 + 24 = 25 bytes stand before the ciphertext; with the 16-byte authenticator, a blob of an
// empty plaintext is 41 bytes long.
constexpr std::size_t kHeader = 1 + crypto_secretbox_NONCEBYTES;

void ensure_sodium() {
  // sodium_init is safe to call repeatedly and from several threads; -1 means no usable randomness,
  // and nothing may be sealed then.
  if (sodium_init() < 0) std::abort();
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

MasterKey random_master_key() {
  ensure_sodium();
  MasterKey key;
  crypto_secretbox_keygen(key.data());
  return key;
}

std::string seal(const MasterKey& key, std::string_view plaintext) {
  ensure_sodium();
  std::string blob(kHeader + crypto_secretbox_MACBYTES + plaintext.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  out[0] = kVersion;
  // A fresh nonce for every blob: repeating one under the same key would expose how the two
  // plaintexts relate.
  randombytes_buf(out + 1, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(out + kHeader, bytes(plaintext), plaintext.size(), out + 1, key.data());
  return blob;
}

Result<std::string> open(const MasterKey& key, std::string_view blob) {
  ensure_sodium();
  // Keeps the subtraction below from wrapping around; exactly 41 bytes may still open, to an empty
  // string.
  if (blob.size() < kHeader + crypto_secretbox_MACBYTES) return make_error("the data is not a protected blob");
  if (static_cast<unsigned char>(blob[0]) != kVersion)
    return make_error("unsupported protected blob version " + std::to_string(static_cast<unsigned char>(blob[0])));
  std::string plain(blob.size() - kHeader - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), bytes(blob) + kHeader,
                                 blob.size() - kHeader, bytes(blob) + 1, key.data()) != 0)
    return make_error("the data is damaged or was protected under another key");
  return plain;
}

}  // namespace dariv::secrets
