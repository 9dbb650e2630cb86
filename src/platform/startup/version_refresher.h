// Keeps the version that the system's list of installed programs shows for Dariv equal to the
// running version: the `DisplayVersion` value of the uninstall entry, written right away and once
// more 20 s later (an installer still finishing may write its own value in between). The entry is
// only ever opened, never created, and no other value is touched. Everything is reported in the
// log under `brelmo`; nothing fails towards the caller.
//
// Windows keeps that entry in its registry. This desktop has no such list: the production form
// logs that and returns; the registry form keeps the behaviour built and tested.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/startup/registry.h"

namespace dariv {

inline constexpr std::string_view kUninstallKeyPath = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Dariv";

// One pass; `phase` names it in the log ("start", "efterkontroll").
void refresh_uninstall_display_version(Registry& registry, const std::string& version, std::string_view phase);

// The thread body against a registry: a pass, `sleep` of 20 s, a second pass.
void run_display_version_refresh(const std::string& version, Registry& registry,
                                 const std::function<void(std::chrono::seconds)>& sleep);

// The thread body on this desktop: one info line, no wait.
void run_display_version_refresh(const std::string& version);

}  // namespace dariv
