// The pure helpers of the IMAP client: the pool key, UID sets and collectors, flag words and the
// store query, and the special-use guess.
#include <gtest/gtest.h>

#include "imap/client/session_pool.h"
#include "imap/client/uid_set.h"

namespace dariv::imap {
namespace {

TEST(ImapPoolKey, SipHashMatchesThePublishedVectors) {
  // SipHash-2-4 with the key 00..0f over 00..0e and over nothing (the reference paper's vectors);
  // the key uses the same code with one and three rounds.
  std::string key_bytes, message;
  for (int i = 0; i < 16; ++i) key_bytes += static_cast<char>(i);
  for (int i = 0; i < 15; ++i) message += static_cast<char>(i);
  std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  EXPECT_EQ(siphash(2, 4, k0, k1, message), 0xa129ca6149be45e5ULL);
  EXPECT_EQ(siphash(2, 4, k0, k1, ""), 0x726fdb47dd0e0e31ULL);
}

TEST(ImapPoolKey, EveryFieldButTheCertificateFlagCounts) {
  ImapConfig base{"imap.example.test", 993, "tls", "user", "pw", "password", false};
  std::string bytes = "imap.example.test\xff" "\xe1\x03" "tls\xff" "user\xff" "pw\xff" "password\xff";
  EXPECT_EQ(hash_imap_config(base), siphash(1, 3, 0, 0, bytes));
  std::vector<ImapConfig> others(6, base);
  others[0].host = "imap.example.tes";
  others[1].port = 143;
  others[2].security = "starttls";
  others[3].username = "user2";
  others[4].password = "token";
  others[5].auth_method = "oauth2";
  for (const auto& o : others) EXPECT_NE(hash_imap_config(o), hash_imap_config(base));
  // The separators keep moved bytes apart: "ab"+"c" is not "a"+"bc".
  ImapConfig shifted = base;
  shifted.username = "use";
  shifted.password = "rpw";
  EXPECT_NE(hash_imap_config(shifted), hash_imap_config(base));
  ImapConfig lax = base;
  lax.accept_invalid_certs = true;
  EXPECT_EQ(hash_imap_config(lax), hash_imap_config(base));
}

TEST(ImapUids, SetsAndCollectors) {
  EXPECT_EQ(make_uid_set({12, 15, 16}), "12,15,16");
  EXPECT_EQ(make_uid_set({7}), "7");
  EXPECT_EQ(make_uid_set({4294967295u, 1}), "4294967295,1");

  auto sorted = [](std::vector<std::uint32_t> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  UidSearchResult hits{5, 1, 3000000000u, 9};
  EXPECT_EQ(sorted(collect_uids(UidSearchResult(hits))), (std::vector<std::uint32_t>{1, 5, 9, 3000000000u}));
  EXPECT_EQ(sorted(uids_above(UidSearchResult(hits), 0)), (std::vector<std::uint32_t>{1, 5, 9, 3000000000u}));
  EXPECT_EQ(sorted(uids_above(UidSearchResult(hits), 5)), (std::vector<std::uint32_t>{9, 3000000000u}));
  EXPECT_TRUE(uids_above(UidSearchResult(hits), 3000000000u).empty());
  EXPECT_EQ(uids_above(UidSearchResult(hits), 3000000000u).capacity(), 0u);
  EXPECT_EQ(sorted(uids_above_last_uid(UidSearchResult(hits), DeltaCheckRequest{"INBOX", 8, 1})),
            (std::vector<std::uint32_t>{9, 3000000000u}));
  EXPECT_TRUE(collect_uids({}).empty());
}

TEST(ImapUids, ExpandsServerSetsWithinTheStoredRange) {
  using V = std::vector<std::uint32_t>;
  struct Case {
    std::string set;
    std::uint32_t highest;
    V expected;
  };
  for (const auto& c : std::vector<Case>{
           {"41,43:45,47", 100, V{41, 43, 44, 45, 47}},
           {"9:7,8", 100, V{7, 8, 9}},  // a range either way round, each UID once
           {"3:6", 4, V{3, 4}},
           {"1:4294967295", 3, V{1, 2, 3}},  // a hostile range costs no more than the folder
           {"4294967295", 4294967295u, V{4294967295u}},
           {"0,5,x,7:,:2,12", 100, V{5, 12}},  // malformed parts are passed over
           {"", 100, V{}},
       })
    EXPECT_EQ(expand_uid_set(c.set, c.highest), c.expected) << c.set;
}

TEST(ImapFlags, WordsAndStoreQuery) {
  // A keyword keeps its form: "\\$Forwarded" would name a system flag that servers refuse.
  EXPECT_EQ(to_flag_words({"Seen", "\\Flagged", "", "seen", "DRAFT", "$Forwarded", "Work"}),
            (std::vector<std::string>{"\\Seen", "\\Flagged", "", "\\seen", "\\DRAFT", "$Forwarded", "Work"}));

  struct Case {
    std::vector<std::string> names;
    bool add;
    std::string expected;
  };
  std::vector<Case> cases = {
      {{"Seen"}, true, "+FLAGS (\\Seen)"},
      {{"Seen", "\\Flagged"}, false, "-FLAGS (\\Seen \\Flagged)"},
      {{}, true, "+FLAGS ()"},
      {{"$Forwarded", "Answered"}, true, "+FLAGS ($Forwarded \\Answered)"},
      // Anything that is not an atom would be read as more of the command line.
      {{""}, true, "invalid flag: "},
      {{"Seen)"}, true, "invalid flag: Seen)"},
      {{"Seen \\Deleted"}, true, "invalid flag: Seen \\Deleted"},
      {{"Seen\r\nA1 DELETE INBOX"}, true, "invalid flag: Seen??A1 DELETE INBOX"},
      {{"\\\\Seen"}, true, "invalid flag: \\\\Seen"},
      {{"{5}"}, true, "invalid flag: {5}"},
      {{"Caf\xc3\xa9"}, true, "invalid flag: Caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    auto q = build_store_query(c.names, c.add);
    EXPECT_EQ(q ? *q : q.error(), c.expected);
  }

  // APPEND's flag list: the caller's text unchanged, or the word that would break the command line.
  std::vector<std::pair<std::string, std::string>> lists = {
      {"(\\Seen)", "(\\Seen)"},
      {"()", "()"},
      {"(\\Draft $Label)", "(\\Draft $Label)"},
      {"\\Seen", "invalid flag: \\Seen"},
      {"", "invalid flag: "},
      {"(\\Seen", "invalid flag: (\\Seen"},
      {"(\\Seen  \\Draft)", "invalid flag: (\\Seen  \\Draft)"},
      {"( \\Seen)", "invalid flag: ( \\Seen)"},
      {"(\\Seen) {99}", "invalid flag: (\\Seen) {99}"},
      {"(\\Seen)\r\nA1 DELETE INBOX (x)", "invalid flag: \\Seen)??A1"},
      {"(\\)", "invalid flag: \\"},
  };
  for (const auto& [text, expected] : lists) {
    auto checked = check_flag_list(text);
    EXPECT_EQ(checked ? *checked : checked.error(), expected) << text;
  }
}

TEST(ImapSpecialUse, AttributesFirstThenTheWholeName) {
  using K = corvane::FolderAttribute::Kind;
  auto attr = [](K k) { return corvane::FolderAttribute{k, {}}; };
  auto ext = [](std::string name) { return corvane::FolderAttribute{K::Extension, std::move(name)}; };
  struct Case {
    std::vector<corvane::FolderAttribute> attributes;
    std::string name;
    std::optional<std::string> expected;
  };
  std::vector<Case> cases = {
      {{}, "INBOX", "\\Inbox"},
      {{}, "[Gmail]/Sent Mail", "\\Sent"},
      {{}, "Sent Mail", std::nullopt},
      {{}, "INBOX.Sent", std::nullopt},
      {{}, "INBOX/Trash", std::nullopt},
      {{}, "Papierkorb", std::nullopt},
      {{}, "Deleted Items", "\\Trash"},
      {{}, "BROUILLONS", "\\Drafts"},
      {{}, "Junk E-mail", "\\Junk"},
      {{}, "archives", "\\Archive"},
      {{}, "\xe2\x84\xaaunk" /* Kelvin sign */, std::nullopt},
      {{}, "JUN\xe2\x84\xaa", "\\Junk"},
      {{ext("\\HasNoChildren"), attr(K::Trash)}, "Papierkorb", "\\Trash"},
      {{attr(K::All)}, "Everything", "\\All"},
      {{attr(K::Flagged)}, "Starred", "\\Flagged"},
      {{attr(K::Junk)}, "Trash", "\\Junk"},
      {{attr(K::NoSelect), attr(K::Marked)}, "Sent", "\\Sent"},
      {{attr(K::Sent), attr(K::Trash)}, "x", "\\Sent"},
  };
  for (const auto& c : cases) EXPECT_EQ(infer_special_use(c.attributes, c.name), c.expected) << c.name;
}

}  // namespace
}  // namespace dariv::imap
