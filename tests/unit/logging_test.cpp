// Text from outside on its way into the log: URLs cut to what names a place, never what it carries.
#include <gtest/gtest.h>

#include "lib/logging.h"

namespace dariv {
namespace {

TEST(CutUrls, KeepsSchemeHostAndPathOfEveryUrlAndNothingAfter) {
  struct Case {
    std::string text, expected;
  };
  for (const auto& c : std::vector<Case>{
           // Chromium's own words around a refused fetch of a sign-in redirect.
           {"Access to fetch at 'http://127.0.0.1:17248/?code=4/0AQSTgQ&state=s1' from origin "
            "'dariv://localhost' has been blocked by CORS policy",
            "Access to fetch at 'http://127.0.0.1:17248/' from origin 'dariv://localhost' has been blocked by "
            "CORS policy"},
           {"GET http://localhost:1/cb?code=x&scope=mail net::ERR_CONNECTION_REFUSED",
            "GET http://localhost:1/cb net::ERR_CONNECTION_REFUSED"},
           {"Refused to connect to \"https://example.org/a/b#access_token=t\" because",
            "Refused to connect to \"https://example.org/a/b\" because"},
           {"https://user:secret@mail.example.org:993/x?y", "https://mail.example.org:993/x"},
           {"two: http://a/?1 and https://b/p?2#3.", "two: http://a/ and https://b/p"},
           {"at <https://h/p?q>", "at <https://h/p>"},
           {"(http://h?q)", "(http://h"},  // a query runs to white space or a quote: the bracket goes too
           {"blob:dariv://localhost/1f2e?x", "blob:dariv://localhost/1f2e"},
           {"no url here: a://", "no url here: a://"},
           {"://?code=1 has no scheme", "://?code=1 has no scheme"},
           {"dariv://localhost/assets/index-3f2a.js", "dariv://localhost/assets/index-3f2a.js"},
           {"", ""},
       })
    EXPECT_EQ(logging::cut_urls(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace dariv
