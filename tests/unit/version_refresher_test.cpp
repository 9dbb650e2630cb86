/*
 * Runs the refresh of the uninstall entry's DisplayVersion against an in-memory registry and
 * compares both the stored values and the exact log text. The helper refresh() replaces the wait
 * between the two passes with a callback, so nothing really sleeps and a test can change the
 * registry at just that moment. It also checks after each run that one wait took place and that no
 * key was left open.
 */
#include <gtest/gtest.h>

#include "log_capture.h"
#include "platform/startup/version_refresher.h"

using namespace dariv;
using dariv::test::LogCapture;

namespace {

// A std::string copy of the path, so the expected messages can be joined with +.
const std::string kKey(kUninstallKeyPath);

// Runs both passes; `between` stands in for whatever happens during the 20 s wait.
std::string refresh(MemoryRegistry& registry, const std::function<void()>& between = [] {}) {
  LogCapture log("%l %n %v");
  std::vector<std::chrono::seconds> sleeps;
  run_display_version_refresh("1.31.3", registry, [&](std::chrono::seconds d) {
    sleeps.push_back(d);
    between();
  });
  // Exactly one wait of 20 s is allowed, the one between the first pass and the second.
  EXPECT_EQ(sleeps, std::vector<std::chrono::seconds>{std::chrono::seconds(20)});
  EXPECT_EQ(registry.open_handles(), 0) << "every key is closed";
  return log.text();
}

}  // namespace

TEST(VersionRefresher, WritesTheRunningVersionOnlyWhereItDiffers) {
  struct Case {
    const char* name;
    std::optional<MemoryRegistry::Value> before;
    std::string log;
  };
  // The "not a string" case holds the right text under the wrong type. It is logged as empty (tom)
  // and written again as a string, just like a missing value. In the three cases that write, the
  // second pass finds the value already right.
  for (const auto& c : std::vector<Case>{
           {"equal", MemoryRegistry::Value{true, "1.31.3"},
            "info brelmo uninstall-registry (start): redan 1.31.3\n"
            "info brelmo uninstall-registry (efterkontroll): redan 1.31.3\n"},
           {"absent", std::nullopt,
            "info brelmo uninstall-registry (start): DisplayVersion (tom) -> 1.31.3\n"
            "info brelmo uninstall-registry (efterkontroll): redan 1.31.3\n"},
           {"not a string", MemoryRegistry::Value{false, "1.31.3"},
            "info brelmo uninstall-registry (start): DisplayVersion (tom) -> 1.31.3\n"
            "info brelmo uninstall-registry (efterkontroll): redan 1.31.3\n"},
           {"older", MemoryRegistry::Value{true, "1.30.0"},
            "info brelmo uninstall-registry (start): DisplayVersion 1.30.0 -> 1.31.3\n"
            "info brelmo uninstall-registry (efterkontroll): redan 1.31.3\n"},
       }) {
    SCOPED_TRACE(c.name);
    MemoryRegistry registry;
    registry.put(kKey, "DisplayName", {true, "Dariv"});
    if (c.before) registry.put(kKey, "DisplayVersion", *c.before);
    EXPECT_EQ(refresh(registry), c.log);
    EXPECT_EQ(registry.value(kKey, "DisplayVersion")->data, "1.31.3");
    EXPECT_TRUE(registry.value(kKey, "DisplayVersion")->is_string);
    EXPECT_EQ(registry.value(kKey, "DisplayName")->data, "Dariv") << "other values are left alone";
  }
}

TEST(VersionRefresher, SecondPassWritesBackAVersionChangedMeanwhile) {
  MemoryRegistry registry;
  registry.put(kKey, "DisplayVersion", {true, "1.31.3"});
  // The callback runs during the wait: the first pass sees 1.31.3 and writes nothing, the second
  // finds 1.29.0 and puts the running version back.
  auto log = refresh(registry, [&] { registry.put(kKey, "DisplayVersion", {true, "1.29.0"}); });
  EXPECT_EQ(log,
            "info brelmo uninstall-registry (start): redan 1.31.3\n"
            "info brelmo uninstall-registry (efterkontroll): DisplayVersion 1.29.0 -> 1.31.3\n");
  EXPECT_EQ(registry.value(kKey, "DisplayVersion")->data, "1.31.3");
}

TEST(VersionRefresher, MissingEntryOrDeniedWriteIsOneWarningPerPass) {
  MemoryRegistry missing;
  EXPECT_EQ(refresh(missing),
            "warning brelmo uninstall-registry (start): kunde inte oppna " + kKey +
                ": The system cannot find the file specified. (os error 2)\n"
                "warning brelmo uninstall-registry (efterkontroll): kunde inte oppna " + kKey +
                ": The system cannot find the file specified. (os error 2)\n");
  // A refresh must only update an entry that is there, not leave a new one behind.
  EXPECT_EQ(missing.key_count(), 0u) << "the entry is never created";

  MemoryRegistry denied;
  denied.put(kKey, "DisplayVersion", {true, "1.0.0"});
  // Only writing is refused, so the key opens and the warning names the value instead of the path.
  denied.deny_write(kKey, "Access is denied. (os error 5)");
  EXPECT_EQ(refresh(denied),
            "warning brelmo uninstall-registry (start): kunde inte skriva DisplayVersion: Access is denied. (os error 5)\n"
            "warning brelmo uninstall-registry (efterkontroll): kunde inte skriva DisplayVersion: Access is denied. "
            "(os error 5)\n");
  EXPECT_EQ(denied.value(kKey, "DisplayVersion")->data, "1.0.0");
}
