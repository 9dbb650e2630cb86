// The autostart entry and the launch links.
#include <gtest/gtest.h>

#include <cstdlib>

#include "db_test_support.h"
#include "fake_host.h"
#include "scoped_env.h"
#include "platform/services/autostart.h"

using namespace dariv;
using dariv::test::TempDir;

TEST(Autostart, ExecLineQuotesTheProgramAndPassesOnlyHidden) {
  struct Case {
    std::string program, exec;
  };
  // The expected text carries two layers of escaping: inside the quotes a backslash goes before
  // `"`, `` ` ``, `$` and `\`, then the entry file's own string rules double every backslash. So
  // `$` becomes `\\$` and one `\` becomes four. `%` is doubled because a single one would start a
  // field code.
  for (const auto& c : std::vector<Case>{
           {"/usr/bin/dariv", R"("/usr/bin/dariv" --hidden)"},
           {"/home/a b/Dariv.AppImage", R"("/home/a b/Dariv.AppImage" --hidden)"},
           {"/opt/$HOME/x", R"("/opt/\\$HOME/x" --hidden)"},
           {"/opt/100%/x", R"("/opt/100%%/x" --hidden)"},
           {R"(/opt/q"u`o\te)", R"("/opt/q\\"u\\`o\\\\te" --hidden)"},
       })
    EXPECT_EQ(autostart_exec_line(c.program), c.exec) << c.program;
}

TEST(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
  TempDir config;
  test::ScopedEnv env;
  // Must come before the first call, so that the entry lands in the temporary folder and not in
  // the real user's autostart folder.
  env.set("XDG_CONFIG_HOME", config.path().string());
  test::FakeHost host;
  Plugin plugin = autostart_plugin("com.zentaquor.app", "/opt/Dariv/dariv");
  // Fresh replies for each command, so the front answer belongs to this call.
  auto call = [&](const std::string& command) {
    test::Replies replies;
    plugin.handle(command, Call{"plugin:autostart|" + command, Json::object(), {"main"}, replies.responder(0)}, host);
    EXPECT_TRUE(replies.wait_for(1));
    return replies.answers().front().second;
  };
  const auto entry = config.path() / "autostart" / "com.zentaquor.app.desktop";
  EXPECT_EQ(*call("is_enabled"), false);
  ASSERT_TRUE(call("enable").ok());
  EXPECT_EQ(*call("is_enabled"), true);
  const std::string text = test::read_file(entry.string());
  // The newlines at both ends pin the whole line: nothing may follow `--hidden`.
  EXPECT_NE(text.find("\nExec=\"/opt/Dariv/dariv\" --hidden\n"), std::string::npos) << text;
  // With position 0, `rfind` can match only at the start, which makes this a prefix check.
  EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\n", 0), 0u);
  ASSERT_TRUE(call("enable").ok()) << "enabling twice rewrites the one entry";
  ASSERT_TRUE(call("disable").ok());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(call("disable").ok()) << "no entry is not an error";
  EXPECT_EQ(*call("is_enabled"), false);
}

TEST(DeepLink, OnlyMailtoArgumentsAfterTheProgramPathCount) {
  test::FakeHost host;
  auto links = [&](std::vector<std::string> args) {
    Plugin plugin = deep_link_plugin(std::move(args));
    test::Replies replies;
    plugin.handle("get_current", Call{"plugin:deep-link|get_current", Json::object(), {"main"}, replies.responder(0)},
                  host);
    EXPECT_TRUE(replies.wait_for(1));
    return dump_json(*replies.answers().front().second);
  };
  EXPECT_EQ(links({"/usr/bin/dariv"}), "null");
  EXPECT_EQ(links({"/usr/bin/dariv", "--hidden"}), "null");
  // The first argument is dropped although it is a mailto link; the others keep their order and
  // spelling, and the scheme matches in either case.
  EXPECT_EQ(links({"mailto:self@x", "--hidden", "MAILTO:a@b?subject=Hi", "https://x", "mailto:c@d"}),
            R"(["MAILTO:a@b?subject=Hi","mailto:c@d"])");
}
