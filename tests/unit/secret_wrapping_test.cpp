// Secret wrapping without a Secret Service: strict base64, sealed blobs, the key file fallback.
// The run against a real Secret Service is tests/integration/secret_service_test.py.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "db_test_support.h"
#include "fake_host.h"
#include "lib/base64.h"
#include "platform/secrets/master_key.h"
#include "platform/secrets/secret_box.h"

using namespace dariv;

namespace {

// Every test here runs as if the desktop session had no Secret Service; the bus address names a
// socket that does not exist, so nothing is auto-launched either.
class NoSecretService : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/dariv-test-bus", 1); }
};

}  // namespace

TEST(Base64, RoundTripsEveryTailLength) {
  std::string bytes;
  for (int i = 0; i < 7; ++i) {
    auto text = encode_base64(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    auto back = decode_base64(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error();
    EXPECT_EQ(*back, bytes);
    bytes += static_cast<char>(0xf0 + i);
  }
  EXPECT_EQ(encode_base64("\xfb\xff"), "+/8=");
}

TEST(Base64, RefusesAnythingButTheOneCanonicalText) {
  struct Case {
    std::string text;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"aGk", "invalid length 3 (not padded to a multiple of 4)"},
           {"aGk=\n", "invalid length 5 (not padded to a multiple of 4)"},
           {"aG\nk", "invalid byte 0x0a at offset 2"},
           {"aG k", "invalid byte 0x20 at offset 2"},
           {"aGk-", "invalid byte 0x2d '-' at offset 3"},
           {"a===", "invalid padding at offset 1"},
           {"a=k=", "invalid padding at offset 1"},
           {"aGl=", "invalid trailing bits"},
           {"aR==", "invalid trailing bits"},
       }) {
    auto r = decode_base64(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(SecretBox, SealsSoThatOnlyTheSameKeyOpens) {
  auto key = secrets::random_master_key();
  auto other = secrets::random_master_key();
  const std::string plain = "settings key \x00\x01\xff";
  auto blob = secrets::seal(key, plain);
  EXPECT_EQ(blob.find(plain), std::string::npos);
  EXPECT_NE(secrets::seal(key, plain), blob) << "every seal takes a fresh nonce";
  ASSERT_TRUE(secrets::open(key, blob).ok());
  EXPECT_EQ(*secrets::open(key, blob), plain);
  EXPECT_EQ(*secrets::open(key, secrets::seal(key, "")), "");

  EXPECT_EQ(secrets::open(other, blob).error(), "the data is damaged or was protected under another key");
  for (std::size_t at : {std::size_t{1}, std::size_t{30}, blob.size() - 1}) {
    std::string damaged = blob;
    damaged[at] ^= 0x01;
    EXPECT_EQ(secrets::open(key, damaged).error(), "the data is damaged or was protected under another key") << at;
  }
  std::string later = blob;
  later[0] = 2;
  EXPECT_EQ(secrets::open(key, later).error(), "unsupported protected blob version 2");
  EXPECT_EQ(secrets::open(key, "short").error(), "the data is not a protected blob");
}

TEST_F(NoSecretService, ProtectRoundTripsUnderAKeyFileWithOneWarning) {
  test::TempDir dir;
  test::FakeHost host(dir.path());
  test::LogCapture log;
  const std::string input = encode_base64(std::string("\x00 a settings key \xff", 19));
  auto blob = test::call(host, "dpapi_protect", Json{{"plaintextB64", input}});
  ASSERT_TRUE(blob.ok()) << blob.error();
  ASSERT_TRUE(blob->is_string());
  EXPECT_NE(blob->get<std::string>(), input);
  EXPECT_TRUE(decode_base64(blob->get<std::string>()).ok()) << "strict base64 out";

  auto back = test::call(host, "dpapi_unprotect", Json{{"ciphertextB64", blob->get<std::string>()}});
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->get<std::string>(), input) << "the exact text, padding included";
  auto empty = test::call(host, "dpapi_unprotect",
                          Json{{"ciphertextB64", test::call(host, "dpapi_protect", Json{{"plaintextB64", ""}})->get<std::string>()}});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->get<std::string>(), "");

  struct stat st {};
  ASSERT_EQ(::stat(secrets::master_key_file(dir.path()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  auto text = log.text();
  EXPECT_NE(text.find("warning brelmo secret wrapping: no Secret Service holds the master key"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;

  // Another user's data folder has another key: the blob does not open there.
  test::TempDir other_dir;
  test::FakeHost other(other_dir.path());
  auto foreign = test::call(other, "dpapi_unprotect", Json{{"ciphertextB64", blob->get<std::string>()}});
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error(), "CryptUnprotectData: the data is damaged or was protected under another key");
}

TEST_F(NoSecretService, BadInputFailsBeforeAnyKeyIsMade) {
  test::TempDir dir;
  test::FakeHost host(dir.path());
  struct Case {
    std::string command, key, text, error;
  };
  for (const auto& c : std::vector<Case>{
           {"dpapi_protect", "plaintextB64", "aGk", "decode plaintext: invalid length 3 (not padded to a multiple of 4)"},
           {"dpapi_protect", "plaintextB64", "aGVs\nbG8", "decode plaintext: invalid byte 0x0a at offset 4"},
           {"dpapi_unprotect", "ciphertextB64", "AQ ID", "decode ciphertext: invalid length 5 (not padded to a multiple of 4)"},
           // Well-formed base64 but no blob: this one does need the key, so it comes last.
           {"dpapi_unprotect", "ciphertextB64", "AQID", "CryptUnprotectData: the data is not a protected blob"},
       }) {
    auto r = test::call(host, c.command, Json{{c.key, c.text}});
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error);
    if (c.error.starts_with("decode")) {
      EXPECT_FALSE(std::filesystem::exists(secrets::master_key_file(dir.path()))) << "no key for " << c.text;
    }
  }
}

TEST_F(NoSecretService, ADamagedKeyFileIsNeverReplaced) {
  test::TempDir dir;
  test::write_file(secrets::master_key_file(dir.path()).string(), "too short");
  test::FakeHost host(dir.path());
  auto r = test::call(host, "dpapi_protect", Json{{"plaintextB64", "aGk="}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "CryptProtectData: the key file " + secrets::master_key_file(dir.path()).string() + " is damaged");
  EXPECT_EQ(test::read_file(secrets::master_key_file(dir.path()).string()), "too short");
}
