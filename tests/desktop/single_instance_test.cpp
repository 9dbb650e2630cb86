// The hand-over between two claims of the single instance, and its release for a restart. The two
// claims run in one process here (the lock is per open file, so the second claim is refused like a
// second process would be); the whole-app test runs two real processes.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <future>
#include <sys/stat.h>

#include "platform/qt/single_instance.h"
#include "support.h"

namespace dariv {
namespace {

TEST(SingleInstance, HandsOverThenReleasesForTheNextProcess) {
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  ::chmod(runtime.path().toUtf8().constData(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.path().toUtf8().constData(), 1);
  const std::string data_dir = "/data/of/this/test";

  auto first = claim_single_instance({"/usr/bin/dariv"}, "/", data_dir);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, InstanceRole::primary);
  std::vector<std::vector<std::string>> received;
  ASSERT_TRUE(listen_for_second_instances([&](const std::vector<std::string>& args, const std::string&) {
                received.push_back(args);
              }).ok());

  // The second claim blocks until the first has answered, so the loop must run meanwhile.
  auto second = std::async(std::launch::async, [&] {
    return claim_single_instance({"/usr/bin/dariv", "mailto:a@b", "caf\xc3\xa9"}, "/home/u", data_dir);
  });
  ASSERT_TRUE(test::wait_until([&] { return second.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  auto role = second.get();
  ASSERT_TRUE(role.ok()) << role.error();
  EXPECT_EQ(*role, InstanceRole::handed_over);
  ASSERT_TRUE(test::wait_until([&] { return !received.empty(); }));
  EXPECT_EQ(received, (std::vector<std::vector<std::string>>{{"/usr/bin/dariv", "mailto:a@b", "caf\xc3\xa9"}}));

  // Released from another thread (the watchdog's), while the loop runs: the next claim is primary.
  auto released = std::async(std::launch::async, [] { release_single_instance(); });
  ASSERT_TRUE(test::wait_until([&] { return released.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  auto next = std::async(std::launch::async, [&] { return claim_single_instance({"x"}, "/", data_dir); });
  ASSERT_TRUE(test::wait_until([&] { return next.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  auto next_role = next.get();
  ASSERT_TRUE(next_role.ok()) << next_role.error();
  EXPECT_EQ(*next_role, InstanceRole::primary);

  // While that one holds its folder, a claim for another data folder is a program of its own.
  auto other = std::async(std::launch::async, [] { return claim_single_instance({"x"}, "/", "/another/folder"); });
  ASSERT_TRUE(test::wait_until([&] { return other.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  auto other_role = other.get();
  ASSERT_TRUE(other_role.ok()) << other_role.error();
  EXPECT_EQ(*other_role, InstanceRole::primary);
  release_single_instance();
}

TEST(SingleInstance, RefusesARuntimeFolderOthersCanEnter) {
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  const std::string folder = runtime.path().toStdString() + "/com.zentaquor.app";
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  ::chmod(folder.c_str(), 0777);
  ::setenv("XDG_RUNTIME_DIR", runtime.path().toUtf8().constData(), 1);
  auto role = claim_single_instance({"x"}, "/", "/data");
  ASSERT_FALSE(role.ok());
  EXPECT_EQ(role.error(), folder + " is not a private folder of this user");
}

}  // namespace
}  // namespace dariv
