// A test suite with one Dovecot peer (six generated messages in INBOX) shared by all its tests: the
// peer starts before the first test and stops after the last. Each suite is its own instantiation,
// so every suite has a peer of its own.
#pragma once

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "dovecot_peer.h"
#include "imap/client/records.h"
#include "source_tree.h"

namespace dariv::test {

template <typename Suite>
class DovecotSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = corvane::test::start_dovecot_peer(dariv::test::source_path("scripts/peers/dovecot_peer.py"), {"--messages", "6"}); }
  static void TearDownTestSuite() { peer_.stop(); }
  void SetUp() override {
    if (peer_.port == 0) GTEST_FAIL() << "the Dovecot peer did not start";
  }
  // The peer's account; "tls" reaches the implicit-TLS port, "none" and "starttls" the plain one.
  static ImapConfig peer_config(std::string security, bool accept_invalid_certs) {
    const int port = security == "tls" ? peer_.tls_port : peer_.port;
    return {"127.0.0.1", static_cast<std::uint16_t>(port), std::move(security), peer_.user, peer_.password,
            "password", accept_invalid_certs};
  }
  static inline corvane::test::DovecotPeer peer_;
};

}  // namespace dariv::test
