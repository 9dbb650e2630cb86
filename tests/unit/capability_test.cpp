// The capability: which windows may call the host's services, which files they may touch and
// which URLs they may fetch or open; and the file service behind it on real folders.
#include <gtest/gtest.h>

#include <cstdlib>

#include "db_test_support.h"
#include "fake_host.h"
#include "scoped_env.h"
#include "lib/base64.h"
#include "platform/services/capability.h"
#include "platform/services/known_folders.h"

using namespace dariv;
using dariv::test::TempDir;

namespace {

std::string error_of(const CommandResult& r) { return r.ok() ? "(ok)" : r.error(); }

// A user's world in a temporary folder: home, a temporary folder, the data folder, a download
// folder configured outside home (another disk), and a folder outside every scope. The known
// folders are read as the host reads them at start, once the world is in place, and again when it
// is gone; nothing was picked in a dialog yet.
struct Sandbox {
  struct Reload {
    Reload() { forget_picked_paths(); }
    ~Reload() {
      load_known_folders();
      forget_picked_paths();
    }
  } reload;             // before the environment: reads it once it is back
  test::ScopedEnv env;  // first: the folders below go before the environment that names them comes back
  TempDir root;
  std::filesystem::path home = root.path() / "home", tmp = root.path() / "tmp", data = root.path() / "data",
                        downloads = root.path() / "elsewhere" / "Dl", outside = root.path() / "outside";
  test::FakeHost host{data};

  Sandbox() {
    for (const auto& d : {home / ".config", tmp, data, downloads, outside}) std::filesystem::create_directories(d);
    env.set("HOME", home.string());
    env.set("TMPDIR", tmp.string());
    env.set("XDG_CONFIG_HOME", std::nullopt);
    env.set("XDG_CACHE_HOME", std::nullopt);
    test::write_file((home / ".config" / "user-dirs.dirs").string(),
                     "# written by the test\nXDG_DOWNLOAD_DIR=\"" + downloads.string() +
                         "\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
    test::write_file((outside / "secret.txt").string(), "outside");
    test::write_file((home / "notes.txt").string(), "in home");
    load_known_folders();
  }
  std::filesystem::path user_dirs() const { return home / ".config" / "user-dirs.dirs"; }
  std::vector<ScopeRoot> scope() const { return file_scope(data); }
};

}  // namespace

TEST(Capability, WindowGlobsMatchWholeLabels) {
  struct Case {
    std::string_view glob, text;
    bool match;
  };
  for (const auto& c : std::vector<Case>{{"main", "main", true},      {"main", "main2", false},
                                         {"main", "mai", false},      {"thread-*", "thread-abc", true},
                                         {"thread-*", "thread-", true}, {"thread-*", "xthread-1", false},
                                         {"compose-*", "compose-1700000000000", true},
                                         {"*-x-*", "a-x-b-x-c", true}, {"a*b*c", "abxbc", true},
                                         {"a*b*c", "acb", false},     {"*", "", true}})
    EXPECT_EQ(glob_match(c.glob, c.text), c.match) << c.glob << " ~ " << c.text;
}

TEST(Capability, OnlyNamedWindowsReachServicesWhileEveryWindowReachesCommands) {
  Sandbox s;
  s.host.open_database();
  const Json read{{"path", (s.home / "notes.txt").string()}};
  auto in_thread = test::call(s.host, "plugin:fs|read_text_file", read, "thread-abc");
  ASSERT_TRUE(in_thread.ok()) << in_thread.error();
  EXPECT_EQ(*in_thread, "in home");
  for (const std::string label : {"evil", "", "mainx", "Main", "popup-thread-1"}) {
    EXPECT_EQ(error_of(test::call(s.host, "plugin:fs|read_text_file", read, label)),
              "plugin:fs|read_text_file not allowed in window `" + label + "`");
    EXPECT_EQ(error_of(test::call(s.host, "plugin:sql|load", Json{{"db", "sqlite:dariv.db"}}, label)),
              "plugin:sql|load not allowed in window `" + label + "`");
  }
  auto stranded = test::call(s.host, "db_is_stranded", Json::object(), "evil");
  ASSERT_TRUE(stranded.ok()) << stranded.error();
  EXPECT_EQ(*stranded, false);
}

TEST(Capability, PathsMustLieInTheScopesAfterLinksAreResolved) {
  Sandbox s;
  std::filesystem::create_symlink(s.outside / "secret.txt", s.home / "escape");
  std::filesystem::create_symlink(s.outside, s.home / "out-dir");
  std::filesystem::create_symlink(s.outside / "not-yet", s.home / "dangling");
  std::filesystem::create_symlink(s.home / "notes.txt", s.tmp / "to-home");
  struct Case {
    std::string path;
    bool allowed;
  };
  for (const auto& c : std::vector<Case>{
           {(s.home / "notes.txt").string(), true},
           {(s.home / "new" / "deep" / "file").string(), true},  // not there yet: judged by its parents
           {(s.data).string(), true},
           {(s.data / "dariv.db").string(), true},
           {(s.tmp).string(), true},
           {(s.tmp / "to-home").string(), true},
           {(s.downloads / "a.pdf").string(), true},  // user-dirs.dirs names it on another disk
           {(s.home).string(), false},                // below home only
           {(s.home / "escape").string(), false},
           {(s.home / "out-dir" / "secret.txt").string(), false},
           {(s.home / "dangling").string(), false},
           {(s.home / ".." / "outside" / "secret.txt").string(), false},
           {(s.home / "x" / ".." / "notes.txt").string(), false},
           {(s.outside / "secret.txt").string(), false},
           {"/usr/lib/os-release", false},
           {"notes.txt", false},
           {"", false},
       }) {
    auto r = check_path(c.path, s.scope());
    EXPECT_EQ(r.ok(), c.allowed) << c.path << ": " << (r.ok() ? r->string() : r.error());
  }
}

TEST(Capability, FetchTakesWebUrlsAndTheOpenerMailAndPhoneLinksToo) {
  struct Case {
    std::string_view url;
    bool fetch, open;
  };
  for (const auto& c : std::vector<Case>{
           {"http://example.com", true, true},
           {"https://example.com/a?b=c", true, true},
           {"HTTPS://EXAMPLE.COM/", true, true},
           {"http://127.0.0.1:11434/api/tags", true, true},
           {"http://localhost:1234/v1", true, true},
           {"mailto:someone@example.com", false, true},
           {"tel:+46701234567", false, true},
           {"file:///etc/passwd", false, false},
           {"javascript:alert(1)", false, false},
           {"data:text/html,hi", false, false},
           {"dariv://localhost/index.html", false, false},
           {"ftp://example.com/f", false, false},
           {"http:///nohost", false, false},
           {"not a url", false, false},
       }) {
    EXPECT_EQ(check_fetch_url(c.url).ok(), c.fetch) << c.url;
    EXPECT_EQ(check_opener_url(c.url).ok(), c.open) << c.url;
  }
  EXPECT_EQ(check_fetch_url("file:///etc/passwd").error(), "url not allowed by the scope: scheme `file`");
}

TEST(Capability, KnownFoldersFollowTheEnvironment) {
  Sandbox s;
  EXPECT_EQ(known_folder("home", s.data), s.home);
  EXPECT_EQ(known_folder("temp", s.data), s.tmp);
  EXPECT_EQ(known_folder("appData", s.data), s.data);
  EXPECT_EQ(known_folder("appLog", s.data), s.data / "logs");
  EXPECT_EQ(known_folder("download", s.data), s.downloads);  // outside home, a folder of the user's
  EXPECT_EQ(known_folder("document", s.data), s.home / "Docs");
  EXPECT_EQ(known_folder("picture", s.data), s.home / "Pictures");  // not configured: the usual name
  EXPECT_EQ(known_folder("system", s.data), std::nullopt);
  auto resolved = test::call(s.host, "plugin:path|resolve_directory", Json{{"directory", "document"}});
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  EXPECT_EQ(*resolved, (s.home / "Docs").string());
}

// user-dirs.dirs lies below home, where the file service may write (below a folder picked in a
// dialog): what it says may widen nothing, and what is written to it later changes nothing until
// the next start.
TEST(Capability, UserFoldersStayInHomeAndAreReadOnce) {
  Sandbox s;
  std::filesystem::create_symlink(s.outside, s.home / "out");
  struct Case {
    std::string line;
    std::filesystem::path expected;
  };
  for (const auto& c : std::vector<Case>{
           {"XDG_MUSIC_DIR=\"/\"", s.home / "Music"},
           {"XDG_MUSIC_DIR=\"$HOME/../..\"", s.home / "Music"},
           {"XDG_MUSIC_DIR=\"$HOME/x/../../outside\"", s.home / "Music"},
           {"XDG_MUSIC_DIR=\"$HOME/out\"", s.home / "Music"},  // in home as written, a link out of it
           {"XDG_MUSIC_DIR=\"" + s.outside.string() + "\"", s.home / "Music"},
           {"XDG_MUSIC_DIR=\"$HOME/Tunes\"", s.home / "Tunes"},
           {"XDG_MUSIC_DIR=\"$HOME\"", s.home},
       }) {
    test::write_file(s.user_dirs().string(), c.line + "\n");
    load_known_folders();
    EXPECT_EQ(known_folder("audio", s.data), c.expected) << c.line;
    // Below "/" this relative path is the outside file; below a folder in home it is nothing.
    const std::string below_root = (s.outside / "secret.txt").relative_path().string();
    auto read = test::call(s.host, "plugin:fs|read_text_file", Json{{"path", below_root}, {"baseDir", "audio"}});
    EXPECT_FALSE(read.ok()) << c.line;
    EXPECT_FALSE(check_path((s.outside / "secret.txt").string(), s.scope()).ok()) << c.line;
  }

  // Written after the start, by anyone: the folders stay as they were read.
  test::write_file(s.user_dirs().string(), "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n");
  load_known_folders();
  test::write_file(s.user_dirs().string(), "XDG_MUSIC_DIR=\"" + s.outside.string() + "\"\n");
  EXPECT_EQ(known_folder("audio", s.data), s.home / "Tunes");
  EXPECT_FALSE(check_path((s.outside / "secret.txt").string(), s.scope()).ok());
}

TEST(FsPlugin, WritesReadsListsAndRemovesInsideTheScopes) {
  Sandbox s;
  auto fs = [&](const std::string& cmd, Json args) { return test::call(s.host, "plugin:fs|" + cmd, std::move(args)); };
  const std::string bytes("\x00\xff\x10 binary", 10);
  ASSERT_TRUE(fs("mkdir", {{"path", "att/2024"}, {"baseDir", "appData"}, {"recursive", true}}).ok());
  ASSERT_TRUE(fs("write_file", {{"path", "att/2024/a.bin"}, {"baseDir", "appData"}, {"data", encode_base64(bytes)}}).ok());
  EXPECT_EQ(test::read_file((s.data / "att/2024/a.bin").string()), bytes);
  EXPECT_EQ(*fs("read_file", {{"path", (s.data / "att/2024/a.bin").string()}}), encode_base64(bytes));
  auto st = fs("stat", {{"path", "att/2024/a.bin"}, {"baseDir", "appData"}});
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ((*st)["size"], 10);
  EXPECT_EQ((*st)["isFile"], true);
  EXPECT_EQ(error_of(fs("stat", {{"path", "att/none"}, {"baseDir", "appData"}})).rfind("cannot stat ", 0), 0u);

  std::filesystem::create_directories(s.home / "Docs");
  const std::string log = (s.home / "Docs" / "app.log").string();
  ASSERT_TRUE(fs("write_text_file", {{"path", log}, {"data", "one\n"}}).ok());
  ASSERT_TRUE(fs("write_text_file", {{"path", log}, {"data", "two\n"}, {"append", true}}).ok());
  EXPECT_EQ(*fs("read_text_file", {{"path", log}}), "one\ntwo\n");
  // The log folder does not exist yet: a rename into it fails and leaves the file.
  EXPECT_FALSE(fs("rename", {{"oldPath", log}, {"newPath", "old.log"}, {"newBaseDir", "appLog"}}).ok());
  EXPECT_EQ(*fs("exists", {{"path", log}}), true);
  ASSERT_TRUE(fs("mkdir", {{"path", "logs"}, {"baseDir", "appData"}}).ok());
  ASSERT_TRUE(fs("rename", {{"oldPath", log}, {"newPath", "old.log"}, {"newBaseDir", "appLog"}}).ok());
  EXPECT_EQ(*fs("exists", {{"path", log}}), false);
  auto listed = fs("read_dir", {{"path", "logs"}, {"baseDir", "appData"}});
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(dump_json(*listed), R"([{"name":"old.log","isFile":true,"isDirectory":false,"isSymlink":false}])");
  ASSERT_TRUE(fs("remove", {{"path", "att"}, {"baseDir", "appData"}, {"recursive", true}}).ok());
  EXPECT_FALSE(std::filesystem::exists(s.data / "att"));
}

TEST(FsPlugin, RefusesPathsOutsideTheScopesBeforeTouchingThem) {
  Sandbox s;
  std::filesystem::create_symlink(s.outside / "planted", s.home / "dangling");
  auto fs = [&](const std::string& cmd, Json args) { return test::call(s.host, "plugin:fs|" + cmd, std::move(args)); };
  const std::string secret = (s.outside / "secret.txt").string();
  struct Case {
    std::string cmd;
    Json args;
  };
  for (const auto& c : std::vector<Case>{
           {"read_text_file", {{"path", secret}}},
           {"write_text_file", {{"path", (s.home / "dangling").string()}, {"data", "x"}}},
           {"write_text_file", {{"path", "../outside/secret.txt"}, {"baseDir", "home"}, {"data", "x"}}},
           {"remove", {{"path", secret}}},
           {"rename", {{"oldPath", secret}, {"newPath", (s.home / "stolen").string()}}},
           {"rename", {{"oldPath", (s.home / "notes.txt").string()}, {"newPath", secret}}},
           {"read_dir", {{"path", s.outside.string()}}},
           {"exists", {{"path", "/etc/passwd"}, {"baseDir", "home"}}},
           {"read_text_file", {{"path", "x"}, {"baseDir", "system"}}},
       })
    EXPECT_FALSE(fs(c.cmd, c.args).ok()) << c.cmd << " " << c.args.dump();
  EXPECT_EQ(test::read_file(secret), "outside");
  EXPECT_FALSE(std::filesystem::exists(s.outside / "planted"));
  EXPECT_TRUE(std::filesystem::exists(s.home / "notes.txt"));
}

TEST(FsPlugin, NeverChangesTheFileThatPlacesTheUserFolders) {
  Sandbox s;
  // Even when the user picked home itself in a dialog, and everything below it may be written.
  record_picked_path(s.home);
  auto fs = [&](const std::string& cmd, Json args) { return test::call(s.host, "plugin:fs|" + cmd, std::move(args)); };
  const std::string original = test::read_file(s.user_dirs().string());
  const std::string config = (s.home / ".config").string();
  ASSERT_TRUE(fs("write_text_file", {{"path", (s.home / "dirs.txt").string()}, {"data", "XDG_MUSIC_DIR=\"/\"\n"}}).ok());
  struct Case {
    std::string cmd;
    Json args;
  };
  for (const auto& c : std::vector<Case>{
           {"write_text_file", {{"path", s.user_dirs().string()}, {"data", "XDG_MUSIC_DIR=\"/\"\n"}}},
           {"write_text_file", {{"path", ".config/user-dirs.dirs"}, {"baseDir", "home"}, {"data", "x"}, {"append", true}}},
           {"write_file", {{"path", s.user_dirs().string()}, {"data", encode_base64("x")}}},
           {"rename", {{"oldPath", (s.home / "dirs.txt").string()}, {"newPath", s.user_dirs().string()}}},
           {"rename", {{"oldPath", s.user_dirs().string()}, {"newPath", (s.home / "moved").string()}}},
           {"rename", {{"oldPath", config}, {"newPath", (s.home / "old-config").string()}}},
           {"remove", {{"path", s.user_dirs().string()}}},
           {"remove", {{"path", config}, {"recursive", true}}},
       }) {
    auto r = fs(c.cmd, c.args);
    ASSERT_FALSE(r.ok()) << c.cmd << " " << c.args.dump();
    EXPECT_NE(r.error().find("defines the file scope"), std::string::npos) << r.error();
  }
  EXPECT_EQ(test::read_file(s.user_dirs().string()), original);
  // Reading it, and writing beside it, stay allowed.
  EXPECT_EQ(*fs("read_text_file", {{"path", s.user_dirs().string()}}), original);
  EXPECT_TRUE(fs("write_text_file", {{"path", config + "/other.conf"}, {"data", "x"}}).ok());
}

// A page may write only where the user keeps files or the program keeps its own: a page that could
// write anywhere in home could plant what runs at the next login. What it may read stays as wide.
TEST(FsPlugin, WritesGoToTheProgramsFoldersTheDownloadAndDocumentFoldersAndWhatTheUserPicked) {
  Sandbox s;
  for (const auto& d : {s.home / ".config" / "autostart", s.home / "Docs", s.home / "Pictures", s.home / ".cache",
                        s.outside / "chosen"})
    std::filesystem::create_directories(d);
  test::write_file((s.home / ".bashrc").string(), "# the user's");
  auto fs = [&](const std::string& cmd, Json args) { return test::call(s.host, "plugin:fs|" + cmd, std::move(args)); };
  const std::string bashrc = (s.home / ".bashrc").string(), picked = (s.outside / "picked.txt").string();
  const std::string cache = (s.home / ".cache" / "com.zentaquor.app").string();
  struct Case {
    std::string cmd;
    Json args;
    bool allowed;
  };
  auto write = [](const std::filesystem::path& p) { return Json{{"path", p.string()}, {"data", "x"}}; };
  const std::vector<Case> before_any_pick = {
      {"write_text_file", write(s.home / ".bashrc"), false},
      {"write_text_file", {{"path", ".bashrc"}, {"baseDir", "home"}, {"data", "x"}, {"append", true}}, false},
      {"write_text_file", write(s.home / ".config" / "autostart" / "run.desktop"), false},
      {"mkdir", {{"path", (s.home / ".local").string()}}, false},
      {"remove", {{"path", (s.home / "notes.txt").string()}}, false},
      {"rename", {{"oldPath", (s.home / "notes.txt").string()}, {"newPath", (s.home / "Docs" / "n.txt").string()}}, false},
      {"rename", {{"oldPath", (s.home / "Docs").string()}, {"newPath", (s.home / "Docs2").string()}}, false},
      {"write_text_file", write(s.home / "Pictures" / "x.txt"), false},  // read, not written
      {"write_text_file", write(s.tmp / "x.txt"), false},
      {"write_text_file", write(picked), false},  // nobody picked it yet
      {"write_text_file", write(s.data / "x.txt"), true},
      {"write_text_file", write(s.home / "Docs" / "x.txt"), true},
      {"write_text_file", {{"path", "y.txt"}, {"baseDir", "document"}, {"data", "x"}}, true},
      {"write_text_file", write(s.downloads / "a.pdf"), true},  // on another disk, as user-dirs.dirs says
      {"mkdir", {{"path", cache}}, true},
      {"write_text_file", write(std::filesystem::path(cache) / "c.bin"), true},
      {"rename", {{"oldPath", (s.home / "Docs" / "x.txt").string()}, {"newPath", (s.downloads / "x.txt").string()}}, true},
      {"remove", {{"path", (s.downloads / "x.txt").string()}}, true},
  };
  for (const auto& c : before_any_pick) {
    auto r = fs(c.cmd, c.args);
    EXPECT_EQ(r.ok(), c.allowed) << c.cmd << " " << c.args.dump() << ": " << error_of(r);
    if (!c.allowed && c.cmd != "rename" && c.args["path"].get<std::string>().find(s.home.string()) == 0)
      EXPECT_NE(error_of(r).find("outside the folders a page may write"), std::string::npos) << error_of(r);
  }
  EXPECT_EQ(test::read_file(bashrc), "# the user's");
  EXPECT_FALSE(std::filesystem::exists(s.home / ".config" / "autostart" / "run.desktop"));
  EXPECT_TRUE(std::filesystem::exists(s.home / "notes.txt"));
  // Reads keep their reach.
  EXPECT_EQ(*fs("read_text_file", {{"path", bashrc}}), "# the user's");
  EXPECT_EQ(*fs("exists", {{"path", "notes.txt"}, {"baseDir", "home"}}), true);

  // What the user picked in a dialog may be written, wherever it lies; a picked folder with what is
  // below it. Nothing beside them.
  record_picked_path(picked);
  record_picked_path(s.outside / "chosen");
  for (const auto& c : std::vector<Case>{
           {"write_text_file", write(picked), true},
           {"write_text_file", write(s.outside / "chosen" / "inside" ), true},
           {"write_text_file", write(s.outside / "beside.txt"), false},
           {"write_text_file", write(s.outside / "secret.txt"), false},
       }) {
    auto r = fs(c.cmd, c.args);
    EXPECT_EQ(r.ok(), c.allowed) << c.args.dump() << ": " << error_of(r);
  }
  EXPECT_EQ(test::read_file(picked), "x");
  EXPECT_EQ(*fs("read_text_file", {{"path", picked}}), "x");
  EXPECT_EQ(test::read_file((s.outside / "secret.txt").string()), "outside");
}

// A download folder on another disk is the user's choice; one that is "/", holds home or is not
// there is not, and its usual name below home stands. A folder that is home itself is read, never
// written below as a whole.
TEST(Capability, TheDownloadFolderMayLieOutsideHomeWhenItIsTheUsersOwn) {
  Sandbox s;
  struct Case {
    std::string lines;
    std::filesystem::path download;
    bool home_writable;
  };
  const auto root = s.home.parent_path();
  for (const auto& c : std::vector<Case>{
           {"XDG_DOWNLOAD_DIR=\"" + s.downloads.string() + "\"\n", s.downloads, false},
           {"XDG_DOWNLOAD_DIR=\"/\"\n", s.home / "Downloads", false},
           {"XDG_DOWNLOAD_DIR=\"" + root.string() + "\"\n", s.home / "Downloads", false},  // holds home
           {"XDG_DOWNLOAD_DIR=\"" + (root / "unplugged").string() + "\"\n", s.home / "Downloads", false},
           {"XDG_DOWNLOAD_DIR=\"$HOME/\"\nXDG_DOCUMENTS_DIR=\"$HOME\"\n", s.home / "", false},
       }) {
    test::write_file(s.user_dirs().string(), c.lines);
    load_known_folders();
    EXPECT_EQ(known_folder("download", s.data), c.download) << c.lines;
    EXPECT_EQ(check_path((s.home / "x.txt").string(), write_scope(s.data)).ok(), c.home_writable) << c.lines;
    EXPECT_FALSE(check_path((s.outside / "secret.txt").string(), write_scope(s.data)).ok()) << c.lines;
    EXPECT_FALSE(check_path("/etc/x", s.scope()).ok()) << c.lines;
  }
}
