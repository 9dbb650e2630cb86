// Which file a dariv:// URL may name. The embedded root sits beside the host's own resources
// (":/web" next to ":/host"), so a path that climbs out of it would serve what is not the web
// application's.
#include "platform/qt/asset_scheme_handler.h"

#include <gtest/gtest.h>

#include <string>

namespace dariv {
namespace {

using Error = QWebEngineUrlRequestJob::Error;

// Runs resolve_asset_path over a table of URLs and checks which of its two outcomes comes back: a
// file path relative to the web root, or a request error. Each PathCase row becomes one named
// test, and its file pointer picks the branch, so a row with nullptr also names the error it
// expects. Accepted paths come out percent-decoded, without a leading slash, query or fragment.
struct PathCase {
  const char* name;
  const char* url;
  const char* file;  // nullptr when refused
  // Read only when file is nullptr, so rows that expect a file leave it out.
  Error error = QWebEngineUrlRequestJob::NoError;
};

class ResolveAssetPath : public testing::TestWithParam<PathCase> {};

TEST_P(ResolveAssetPath, ServesOnlyFilesOfOurOriginInsideTheRoot) {
  const auto resolved = resolve_asset_path(QUrl(QString::fromUtf8(GetParam().url)));
  if (GetParam().file) {
    // Has to stop the test on the wrong alternative, because std::get on the next line would
    // throw.
    ASSERT_TRUE(std::holds_alternative<QString>(resolved)) << GetParam().url;
    EXPECT_EQ(std::get<QString>(resolved).toStdString(), GetParam().file);
  } else {
    ASSERT_TRUE(std::holds_alternative<Error>(resolved)) << GetParam().url;
    EXPECT_EQ(std::get<Error>(resolved), GetParam().error) << GetParam().url;
  }
}

constexpr Error kDenied = QWebEngineUrlRequestJob::RequestDenied;
constexpr Error kNotFound = QWebEngineUrlRequestJob::UrlNotFound;

// Escapes must be judged after decoding: assets/%2E%2E%2F..%2Fhost is assets/../../host, which
// climbs out of the root. A dot segment is refused even where it stays inside. The host must match
// in full, so localhost.example fails although it begins with localhost. A folder breaks no rule
// and is merely not found.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveAssetPath,
    testing::Values(PathCase{"root", "dariv://localhost/", "index.html"},
                    PathCase{"no_path", "dariv://localhost", "index.html"},
                    PathCase{"asset", "dariv://localhost/assets/main-1.js", "assets/main-1.js"},
                    PathCase{"query_and_fragment", "dariv://localhost/index.html?x=1#top", "index.html"},
                    PathCase{"escaped_space", "dariv://localhost/a%20b.png", "a b.png"},
                    PathCase{"dot_dot", "dariv://localhost/../host/bridge_bootstrap.js", nullptr, kDenied},
                    PathCase{"encoded_dot_dot", "dariv://localhost/%2e%2e/host/bridge_bootstrap.js", nullptr, kDenied},
                    PathCase{"encoded_slash_climb", "dariv://localhost/assets/%2E%2E%2F..%2Fhost", nullptr, kDenied},
                    PathCase{"dot_segment", "dariv://localhost/a/./b.js", nullptr, kDenied},
                    PathCase{"backslash", "dariv://localhost/a%5C..%5Cb.js", nullptr, kDenied},
                    PathCase{"nul", "dariv://localhost/a%00.js", nullptr, kDenied},
                    PathCase{"other_host", "dariv://other/index.html", nullptr, kDenied},
                    PathCase{"longer_host", "dariv://localhost.example/index.html", nullptr, kDenied},
                    PathCase{"with_port", "dariv://localhost:8080/index.html", nullptr, kDenied},
                    PathCase{"user_info", "dariv://user@localhost/index.html", nullptr, kDenied},
                    PathCase{"other_scheme", "https://localhost/index.html", nullptr, kDenied},
                    PathCase{"folder", "dariv://localhost/assets/", nullptr, kNotFound}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dariv
