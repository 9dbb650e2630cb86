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

class SavedVariable {
 public:
  explicit SavedVariable(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) value_ = v;
  }
  ~SavedVariable() {
    if (value_) ::setenv(name_, value_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> value_;
};

bool is_private_dir_of_mine(const char* path) {
  struct stat st {};
  return path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 0777) == 0700;
}

TEST(ProcessEnvironment, SandboxIsOffForRootOnly) {
  SavedVariable sandbox("QTWEBENGINE_DISABLE_SANDBOX");
  ::unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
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
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const EnvironmentChanges changes = prepare_process_environment();
    if (changes.sandbox_disabled || std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) ::_exit(1);
    if (!is_private_dir_of_mine(std::getenv("XDG_RUNTIME_DIR"))) ::_exit(2);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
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
  return "unknown";
}

class RuntimeDir : public testing::TestWithParam<Given> {};

TEST_P(RuntimeDir, AlwaysEndsPrivate) {
  SavedVariable runtime("XDG_RUNTIME_DIR");
  SavedVariable sandbox("QTWEBENGINE_DISABLE_SANDBOX");
  std::string given;
  if (GetParam() == Given::WorldReadable || GetParam() == Given::Private) {
    std::string pattern = testing::TempDir() + "/runtime-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    given = pattern;
    ::chmod(given.c_str(), GetParam() == Given::Private ? 0700 : 0755);
  } else if (GetParam() == Given::Relative) {
    given = "run";
  }
  if (GetParam() == Given::Unset) ::unsetenv("XDG_RUNTIME_DIR");
  else ::setenv("XDG_RUNTIME_DIR", given.c_str(), 1);

  const EnvironmentChanges changes = prepare_process_environment();
  const char* now = std::getenv("XDG_RUNTIME_DIR");
  EXPECT_TRUE(is_private_dir_of_mine(now)) << (now ? now : "(unset)");
  if (GetParam() == Given::Private) {
    EXPECT_EQ(now, given);
    EXPECT_TRUE(changes.runtime_dir.empty());
  } else {
    EXPECT_EQ(changes.runtime_dir, now);
    EXPECT_NE(changes.runtime_dir, given);
  }
  if (!given.empty() && given.front() == '/') ::rmdir(given.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, RuntimeDir,
                         testing::Values(Given::Unset, Given::WorldReadable, Given::Relative, Given::Private),
                         [](const auto& info) { return given_name(info.param); });

}  // namespace
}  // namespace dariv
