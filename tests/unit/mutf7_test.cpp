#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "imap/client/mutf7.h"

using dariv::imap::decode_mutf7;
using dariv::imap::encode_mutf7;

namespace {

struct Pair {
  const char* text;
  const char* wire;
};

// Each pair holds in both directions: the encoder's output is the one spelling the decoder accepts.
const Pair kPairs[] = {
    {"", ""},
    {"INBOX", "INBOX"},
    {"Work/Projects", "Work/Projects"},
    {"R&D", "R&-D"},
    {"&", "&-"},
    {"&&", "&-&-"},
    {"Skräp", "Skr&AOQ-p"},
    {"Entwürfe/Ablage", "Entw&APw-rfe/Ablage"},
    {"台北", "&U,BTFw-"},                          // "," stands in for "/"
    {"日本語", "&ZeVnLIqe-"},
    {"~peter/mail/台北/日本語", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
    {"Mail 📧", "Mail &2D3c5w-"},                  // a surrogate pair
    {"ü&ä", "&APw-&-&AOQ-"},                       // "&" ends a section and is escaped itself
    {"tab\there", "tab&AAk-here"},                 // control characters are not printable ASCII
    {"a\u00e9\u00e9\u00e9b", "a&AOkA6QDp-b"},     // a run of three units fills bits without leftovers
};

}  // namespace

TEST(ModifiedUtf7, PairsHoldInBothDirections) {
  for (const auto& p : kPairs) {
    SCOPED_TRACE(p.wire);
    EXPECT_EQ(decode_mutf7(p.wire), std::optional<std::string>(p.text));
    EXPECT_EQ(encode_mutf7(p.text), std::optional<std::string>(p.wire));
  }
}

TEST(ModifiedUtf7, MalformedSectionsAreRefused) {
  const char* bad[] = {
      "&AOQ",        // no closing "-"
      "&AOQ=-",      // padding
      "&AOQ/-",      // standard alphabet instead of ","
      "&A-",         // fewer bits than one UTF-16 unit
      "&AOQA-",      // a unit cut short
      "&AOR-",       // stray non-zero bits after the last unit
      "&2D0-",       // a high surrogate alone
      "&3OfYPQ-",    // surrogates in the wrong order
      "&AEEAQgBD-",  // "ABC" encoded: printable ASCII must stand for itself
  };
  for (const char* wire : bad) {
    SCOPED_TRACE(wire);
    EXPECT_EQ(decode_mutf7(wire), std::nullopt);
  }
}

TEST(ModifiedUtf7, EncoderRefusesInvalidUtf8) {
  const std::string bad[] = {"\xff", "a\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"};
  for (const auto& text : bad) EXPECT_EQ(encode_mutf7(text), std::nullopt);
}
