// The private folder of temporary attachment copies: where it lies, that the file service may reach
// it, and that its private write keeps the copies to this user and never writes through a link.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "db_test_support.h"
#include "fake_host.h"
#include "lib/base64.h"
#include "platform/services/capability.h"
#include "platform/services/known_folders.h"
#include "scoped_env.h"

using namespace dariv;
using dariv::test::TempDir;

namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A home, a runtime folder, a data folder and a folder outside every scope; the known folders are
// read once the environment is in place, and again when it is put back.
struct World {
  struct Reload {
    ~Reload() { load_known_folders(); }
  } reload;
  test::ScopedEnv env;
  TempDir root;
  fs::path home = root.path() / "home", runtime = root.path() / "run", data = root.path() / "data",
           outside = root.path() / "outside";
  test::FakeHost host{data};

  explicit World(bool with_runtime = true) {
    for (const auto& d : {home, runtime, data, outside}) fs::create_directories(d);
    env.set("HOME", home.string());
    env.set("XDG_RUNTIME_DIR", with_runtime ? std::optional<std::string>(runtime.string()) : std::nullopt);
    env.set("XDG_CACHE_HOME", std::nullopt);
    env.set("XDG_CONFIG_HOME", std::nullopt);
    test::write_file((outside / "secret.txt").string(), "outside");
    load_known_folders();
  }
  fs::path folder() const { return runtime / "dariv-attachments"; }
  CommandResult write(const std::string& path, const std::string& bytes) {
    return test::call(host, "plugin:fs|write_private_file", Json{{"path", path}, {"data", encode_base64(bytes)}});
  }
};

}  // namespace

TEST(AttachmentFolder, LiesInTheRuntimeFolderElseInTheCacheFolder) {
  {
    World w;
    EXPECT_EQ(attachments_folder(), w.folder());
    auto resolved = test::call(w.host, "plugin:path|resolve_directory", Json{{"directory", "attachments"}});
    ASSERT_TRUE(resolved.ok()) << resolved.error();
    EXPECT_EQ(*resolved, w.folder().string());
    // In the file scope before it exists, so that a copy can be opened and checked once written.
    EXPECT_TRUE(check_path((w.folder() / "m1" / "a.pdf").string(), file_scope(w.data)).ok());
  }
  {
    World w(false);
    w.env.set("XDG_CACHE_HOME", (w.root.path() / "cache").string());
    load_known_folders();
    EXPECT_EQ(attachments_folder(), w.root.path() / "cache" / "com.zentaquor.app" / "dariv-attachments");
  }
  {
    World w;
    // A runtime folder named but not there is not made up.
    w.env.set("XDG_RUNTIME_DIR", (w.root.path() / "gone").string());
    load_known_folders();
    EXPECT_EQ(attachments_folder(), w.home / ".cache" / "com.zentaquor.app" / "dariv-attachments");
    ASSERT_TRUE(w.write("m/a.txt", "x").ok());
    EXPECT_EQ(mode_of(*attachments_folder()), 0700u);
  }
}

TEST(AttachmentFolder, ACopysFolderMayBeRemovedAgainAndNothingBesideIt) {
  World w;
  ASSERT_TRUE(w.write("m1/a.pdf", "pdf").ok());
  ASSERT_TRUE(w.write("m2/b.pdf", "pdf").ok());
  auto fs_call = [&](const std::string& cmd, Json args) { return test::call(w.host, "plugin:fs|" + cmd, std::move(args)); };
  auto listed = fs_call("read_dir", Json{{"path", ""}, {"baseDir", "attachments"}});
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(listed->size(), 2u);
  auto removed = fs_call("remove", Json{{"path", "m1"}, {"baseDir", "attachments"}, {"recursive", true}});
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_FALSE(fs::exists(w.folder() / "m1"));
  EXPECT_TRUE(fs::exists(w.folder() / "m2" / "b.pdf"));
  EXPECT_FALSE(fs_call("remove", Json{{"path", (w.runtime / "other").string()}, {"recursive", true}}).ok());
  EXPECT_FALSE(fs_call("remove", Json{{"path", (w.outside / "secret.txt").string()}}).ok());
  EXPECT_TRUE(fs::exists(w.outside / "secret.txt"));
}

TEST(AttachmentFolder, CopiesAreTheUsersAloneInFoldersOfTheirOwn) {
  World w;
  ::mode_t old = ::umask(0);  // the modes must not depend on the caller's umask
  const std::string bytes("%PDF-\x00\xff", 7);
  auto one = w.write("msg_1/Faktura.pdf", bytes);
  auto two = w.write("msg_2/Faktura.pdf", "other");
  ::umask(old);
  ASSERT_TRUE(one.ok()) << one.error();
  ASSERT_TRUE(two.ok()) << two.error();
  EXPECT_EQ(*one, (w.folder() / "msg_1" / "Faktura.pdf").string());
  EXPECT_EQ(test::read_file(one->get<std::string>()), bytes);
  EXPECT_EQ(test::read_file(two->get<std::string>()), "other");
  EXPECT_EQ(mode_of(w.folder()), 0700u);
  EXPECT_EQ(mode_of(w.folder() / "msg_1"), 0700u);
  EXPECT_EQ(mode_of(w.folder() / "msg_1" / "Faktura.pdf"), 0600u);
  // Written again: replaced whole, nothing left beside it.
  ASSERT_TRUE(w.write("msg_1/Faktura.pdf", "new").ok());
  EXPECT_EQ(test::read_file(one->get<std::string>()), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(w.folder() / "msg_1"), fs::directory_iterator()), 1);

  // A folder left readable by an earlier run is closed again.
  fs::permissions(w.folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(w.write("x.png", "png").ok());
  EXPECT_EQ(mode_of(w.folder()), 0700u);

  // The other file commands reach the folder, by path and by its base folder name.
  auto st = test::call(w.host, "plugin:fs|stat", Json{{"path", "msg_2/Faktura.pdf"}, {"baseDir", "attachments"}});
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ((*st)["size"], 5);
  EXPECT_TRUE(test::call(w.host, "plugin:fs|exists", Json{{"path", *one}}).value() == true);
}

TEST(AttachmentFolder, ALinkAtTheNameIsReplacedNotWrittenThrough) {
  World w;
  ASSERT_TRUE(w.write("m/seed", "").ok());
  const fs::path planted = w.folder() / "m" / "report.pdf";
  fs::create_symlink(w.outside / "secret.txt", planted);
  fs::create_symlink(w.outside / "not-yet", w.folder() / "m" / "dangling.pdf");
  auto r = w.write("m/report.pdf", "copy");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(w.write("m/dangling.pdf", "copy").ok());
  EXPECT_EQ(test::read_file((w.outside / "secret.txt").string()), "outside");
  EXPECT_FALSE(fs::exists(w.outside / "not-yet"));
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(planted)));
  EXPECT_EQ(test::read_file(planted.string()), "copy");
  EXPECT_EQ(mode_of(planted), 0600u);

  // A link in place of a folder fails the write; nothing lands where it points.
  fs::create_symlink(w.outside, w.folder() / "hop");
  EXPECT_FALSE(w.write("hop/a.txt", "x").ok());
  EXPECT_FALSE(fs::exists(w.outside / "a.txt"));
}

TEST(AttachmentFolder, ALinkInPlaceOfTheFolderItselfIsRefused) {
  World w;
  fs::create_symlink(w.outside, w.folder());
  EXPECT_FALSE(w.write("a.txt", "x").ok());
  EXPECT_FALSE(fs::exists(w.outside / "a.txt"));
}

TEST(AttachmentFolder, PathsThatAreNotPlainNamesAreRefused) {
  World w;
  for (const std::string& path : {std::string(""), std::string("/etc/passwd"), std::string("../outside/x"),
                                  std::string("m/../../x"), std::string("m//a"), std::string("./a"),
                                  std::string("m/"), std::string("a\0b", 3), std::string(256, 'n')}) {
    auto r = w.write(path, "x");
    EXPECT_FALSE(r.ok()) << path;
  }
  EXPECT_TRUE(w.write(std::string(255, 'n'), "x").ok());
  EXPECT_EQ(test::read_file((w.outside / "secret.txt").string()), "outside");
  EXPECT_FALSE(fs::exists(w.root.path() / "x"));
}
