// The environment Chromium starts with: the sandbox is switched off for root only, and
// XDG_RUNTIME_DIR always names a private folder.
#include "platform/qt/process_environment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace dariv {
namespace {

// Puts one environment variable back when its scope ends, also when an ASSERT leaves the test
// early, so the cases do not see each other's settings.
class SavedVariable {
 public:
  explicit SavedVariable(const char* name) : name_(name) {
    // The value is copied, since a later setenv or unsetenv may invalidate what getenv returned.
    // An unset variable leaves value_ empty, which differs from a variable set to "".
    if (const char* v = std::getenv(name)) value_ = v;
  }
  ~SavedVariable() {
    // A variable that was unset is removed again; setting it to "" instead would be a different
    // environment.
    if (value_) ::setenv(name_, value_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> value_;
};

// True for a folder owned by the effective user with mode exactly 0700: 0755 fails, and so does
// 0500. A null path, as getenv gives for an unset variable, is false and is not passed to stat.
bool is_private_dir_of_mine(const char* path) {
  struct stat st {};
  return path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 0777) == 0700;
}

TEST(ProcessEnvironment, SandboxIsOffForRootOnly) {
  SavedVariable sandbox("QTWEBENGINE_DISABLE_SANDBOX");
  ::unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
  // Without root only this half can be tested, because the process cannot take on the other
  // identity.
  if (::geteuid() != 0) {
    EXPECT_FALSE(prepare_process_environment().sandbox_disabled);
    EXPECT_EQ(std::getenv("QTWEBENGINE_DISABLE_SANDBOX"), nullptr);
    return;
  }
  EXPECT_TRUE(prepare_process_environment().sandbox_disabled);
  EXPECT_STREQ(std::getenv("QTWEBENGINE_DISABLE_SANDBOX"), "1");

  // The same start as a normal user ("nobody"), in a child that can drop root for good.
  ::unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
  ::unsetenv("XDG_RUNTIME_DIR");
  // Giving up root cannot be undone, so it happens in a child, whose changes to the environment
  // also stay out of this process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: after setuid the process no longer has the right to change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    // A failed EXPECT in the child would not reach the parent's results, so each outcome becomes
    // an exit code. _exit also skips the exit handlers and buffered output inherited from the
    // parent.
    const EnvironmentChanges changes = prepare_process_environment();
    if (changes.sandbox_disabled || std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) ::_exit(1);
    // The effective user is 65534 by now, so the folder must belong to that user and not to root.
    if (!is_private_dir_of_mine(std::getenv("XDG_RUNTIME_DIR"))) ::_exit(2);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit code to read, so this is settled before WEXITSTATUS.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: sandbox disabled, 2: no private runtime folder, 3: setuid failed";
}

enum class Given { Unset, WorldReadable, Relative, Private };

std::string given_name(Given given) {
  switch (given) {
    case Given::Unset: return "unset";
    case Given::WorldReadable: return "world_readable";
    case Given::Relative: return "relative";
    case Given::Private: return "private";
  }
  // Reached only by a value outside the enumerators; each named one returns above.
  return "unknown";
}

class RuntimeDir : public testing::TestWithParam<Given> {};

TEST_P(RuntimeDir, AlwaysEndsPrivate) {
  SavedVariable runtime("XDG_RUNTIME_DIR");
  SavedVariable sandbox("QTWEBENGINE_DISABLE_SANDBOX");
  std::string given;
  if (GetParam() == Given::WorldReadable || GetParam() == Given::Private) {
    std::string pattern = testing::TempDir() + "/runtime-XXXXXX";
    // mkdtemp replaces the X characters in place, so `pattern` holds the real path afterwards. The
    // folder starts as 0700, and the chmod below opens it to 0755 for the world-readable case.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    given = pattern;
    ::chmod(given.c_str(), GetParam() == Given::Private ? 0700 : 0755);
  } else if (GetParam() == Given::Relative) {
    // This folder is not created here; the case is about a path that is not absolute.
    given = "run";
  }
  if (GetParam() == Given::Unset) ::unsetenv("XDG_RUNTIME_DIR");
  else ::setenv("XDG_RUNTIME_DIR", given.c_str(), 1);

  const EnvironmentChanges changes = prepare_process_environment();
  const char* now = std::getenv("XDG_RUNTIME_DIR");
  EXPECT_TRUE(is_private_dir_of_mine(now)) << (now ? now : "(unset)");
  // A folder that is private already is kept, and an empty runtime_dir reports that nothing was
  // changed. In the other cases runtime_dir names the replacement, which must also be what the
  // variable now holds.
  if (GetParam() == Given::Private) {
    EXPECT_EQ(now, given);
    EXPECT_TRUE(changes.runtime_dir.empty());
  } else {
    EXPECT_EQ(changes.runtime_dir, now);
    EXPECT_NE(changes.runtime_dir, given);
  }
  // Only the folders made by mkdtemp start with a slash; "run" and the unset case leave nothing to
  // remove.
  if (!given.empty() && given.front() == '/') ::rmdir(given.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, RuntimeDir,
                         testing::Values(Given::Unset, Given::WorldReadable, Given::Relative, Given::Private),
                         [](const auto& info) { return given_name(info.param); });

struct SceneGraphCase {
  const char* name;
  const char* chromium_flags;  // nullptr: unset
  const char* backend_given;   // nullptr: unset
  const char* backend_after;   // nullptr: still unset
};

class SceneGraph : public testing::TestWithParam<SceneGraphCase> {};

// Chromium drawing without the GPU gets Qt's software scene graph; anything else, and a scene graph
// the environment names, is left as it was.
TEST_P(SceneGraph, SoftwareOnlyForChromiumWithoutGpu) {
  // The call under test may also change the last two variables, so they are saved although this
  // test does not look at them.
  SavedVariable flags("QTWEBENGINE_CHROMIUM_FLAGS");
  SavedVariable backend("QT_QUICK_BACKEND");
  SavedVariable runtime("XDG_RUNTIME_DIR");
  SavedVariable sandbox("QTWEBENGINE_DISABLE_SANDBOX");
  const SceneGraphCase& c = GetParam();
  if (c.chromium_flags) ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", c.chromium_flags, 1);
  else ::unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (c.backend_given) ::setenv("QT_QUICK_BACKEND", c.backend_given, 1);
  else ::unsetenv("QT_QUICK_BACKEND");

  const EnvironmentChanges changes = prepare_process_environment();
  const char* now = std::getenv("QT_QUICK_BACKEND");
  if (c.backend_after) EXPECT_STREQ(now, c.backend_after);
  else EXPECT_EQ(now, nullptr) << now;
  // Works out who set the backend: with "--disable-gpu", a backend given as "" counts as not
  // named, so "software" is reported as a change, while "opengl" stays and is reported as none.
  const bool set_here = c.backend_after && (!c.backend_given || !*c.backend_given);
  EXPECT_EQ(changes.software_scene_graph, set_here);
}

// The switch must match as a whole word between blanks: two spaces before it and a tab after it
// still count, but "--disable-gpu-compositing", which merely begins with it, does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, SceneGraph,
    testing::Values(SceneGraphCase{"no_flags", nullptr, nullptr, nullptr},
                    SceneGraphCase{"gpu_allowed", "--enable-logging --v=1", nullptr, nullptr},
                    SceneGraphCase{"without_gpu", "--disable-gpu", nullptr, "software"},
                    SceneGraphCase{"without_gpu_among_others", "--no-first-run  --disable-gpu\t--v=1", nullptr, "software"},
                    SceneGraphCase{"only_a_longer_switch", "--disable-gpu-compositing --disable-gpu-rasterization", nullptr, nullptr},
                    SceneGraphCase{"empty_backend_named", "--disable-gpu", "", "software"},
                    SceneGraphCase{"backend_named", "--disable-gpu", "opengl", "opengl"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dariv
