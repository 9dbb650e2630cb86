// Reading a token endpoint's answer and writing its form; the calls themselves are tested against a
// local HTTPS endpoint in tests/integration/oauth_token_test.py.

#include <gtest/gtest.h>

#include "oauth/token_client.h"

namespace dariv {
namespace {

// Records are compared as dumped text, so key order and explicit nulls count as well as the
// values. The second body lists its keys in another order and must still come out in the fixed
// one.
TEST(ParseTokenResponse, StrictAboutTypesAndDuplicates) {
  struct Case {
    std::string body;
    std::string expected;  // the written record, or "error"
  };
  // An unknown member such as "extra" is ignored, and a null scope reads like a missing one, but
  // null for access_token is an error. expires_in must be present as a non-negative integer:
  // "3599", 3599.0 and -1 are all refused.
  std::vector<Case> cases = {
      {R"({"access_token":"at","expires_in":3599,"token_type":"Bearer","extra":[1]})",
       R"({"access_token":"at","refresh_token":null,"expires_in":3599,"token_type":"Bearer","scope":null,"id_token":null})"},
      {R"({"id_token":"i","scope":null,"refresh_token":"rt","token_type":"t","expires_in":0,"access_token":"a"})",
       R"({"access_token":"a","refresh_token":"rt","expires_in":0,"token_type":"t","scope":null,"id_token":"i"})"},
      {R"({"access_token":"at","token_type":"Bearer"})", "error"},
      {R"({"access_token":"at","expires_in":"3599","token_type":"Bearer"})", "error"},
      {R"({"access_token":"at","expires_in":3599.0,"token_type":"Bearer"})", "error"},
      {R"({"access_token":"at","expires_in":-1,"token_type":"Bearer"})", "error"},
      {R"({"access_token":"at","access_token":"other","expires_in":1,"token_type":"Bearer"})", "error"},
      {R"({"access_token":null,"expires_in":1,"token_type":"Bearer"})", "error"},
      {R"({"access_token":"at","expires_in":1,"token_type":"Bearer","refresh_token":5})", "error"},
      {R"(["access_token"])", "error"},
      {"not json", "error"},
  };
  for (const auto& c : cases) {
    auto r = oauth::parse_token_response(c.body);
    // Only the refusal is checked here, not its wording.
    if (c.expected == "error") {
      EXPECT_FALSE(r.ok()) << c.body;
    } else {
      ASSERT_TRUE(r.ok()) << c.body << ": " << r.error();
      EXPECT_EQ(OrderedJson(*r).dump(), c.expected);
    }
  }
}

TEST(TokenForms, PairOrderAndOptionalPairs) {
  // The verifier starts absent, while the secret and scope are empty strings. The form drops the
  // empty secret but still writes "scope=", so empty and absent are not treated alike for the
  // scope.
  oauth::ExchangeRequest ex{"https://t", "c o+de", "cid", "http://127.0.0.1:1/", std::nullopt, "", ""};
  EXPECT_EQ(oauth::form_encode(oauth::exchange_form(ex)),
            "code=c+o%2Bde&client_id=cid&redirect_uri=http%3A%2F%2F127.0.0.1%3A1%2F&grant_type=authorization_code&scope=");
  // An empty verifier is now present and is written as "code_verifier=", while the reset scope
  // disappears. The "&" and "=" inside the secret must be escaped or they would split the pair.
  ex.code_verifier = "";
  ex.client_secret = "s&=";
  ex.scope.reset();
  EXPECT_EQ(oauth::form_encode(oauth::exchange_form(ex)),
            "code=c+o%2Bde&client_id=cid&redirect_uri=http%3A%2F%2F127.0.0.1%3A1%2F&grant_type=authorization_code"
            "&code_verifier=&client_secret=s%26%3D");
  // The two UTF-8 bytes of the token are escaped one by one, and the space in the scope becomes
  // "+".
  oauth::RefreshRequest rf{"https://t", "r\xC3\xA5", "cid", "sec", "a b"};
  EXPECT_EQ(oauth::form_encode(oauth::refresh_form(rf)),
            "refresh_token=r%C3%A5&client_id=cid&grant_type=refresh_token&client_secret=sec&scope=a+b");
}

}  // namespace
}  // namespace dariv
