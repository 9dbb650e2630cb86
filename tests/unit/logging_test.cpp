// Text from outside on its way into the log: URLs cut to what names a place, never what it carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "db_test_support.h"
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

// The rotated files of `dir` in name order, each with the number of its first line.
std::vector<std::pair<std::string, int>> rotated_files(const std::filesystem::path& dir) {
  std::vector<std::pair<std::string, int>> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    auto name = e.path().filename().string();
    if (name == "dariv.log") continue;
    auto text = test::read_file(e.path().string());
    std::smatch m;
    out.emplace_back(name, std::regex_search(text, m, std::regex("line (\\d+)")) ? std::stoi(m[1]) : -1);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LogFileSink, RotatesToTimeStampedNamesWhoseOrderIsTheirAge) {
  test::TempDir dir;
  int line = 0;
  auto write_lines = [&](int count) {
    auto logger = std::make_shared<spdlog::logger>("rotation", logging::make_log_file_sink(dir.path(), 300, 3));
    logger->set_pattern("%v");
    // Many rotations within one second: each must still sort after the one before.
    for (int i = 0; i < count; ++i) logger->info("line {} {}", ++line, std::string(90, 'x'));
    logger->flush();
  };
  write_lines(20);
  // A restart goes on after the newest name, whatever the clock says.
  write_lines(8);

  auto files = rotated_files(dir.path());
  ASSERT_EQ(files.size(), 3u);
  const std::regex stamped("dariv_\\d{8}-\\d{6}\\.log");
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_TRUE(std::regex_match(files[i].first, stamped)) << files[i].first;
    if (i > 0) EXPECT_GT(files[i].second, files[i - 1].second) << files[i].first;
  }
  auto current = test::read_file((dir.path() / "dariv.log").string());
  EXPECT_NE(current.find("line 28 "), std::string::npos) << current;
  EXPECT_LE(current.size(), 300u);
  // The newest rotated file holds the lines just before the current ones.
  EXPECT_LT(files.back().second, 28);
  EXPECT_GT(files.back().second, 20);
}

}  // namespace
}  // namespace dariv
