// Offers Dariv as a handler of mailto: links, afresh at every start, with the path of the
// executable that is running, so a moved or reinstalled program stays reachable. It never makes
// itself the default handler: the user chooses that in the desktop's settings.
//
// On Linux the offer is the desktop entry `com.zentaquor.app.desktop` in
// $XDG_DATA_HOME/applications (default ~/.local/share/applications) declaring
// x-scheme-handler/mailto, followed by a best-effort `update-desktop-database` of that folder.
// The Windows registry rows are kept behind Registry, so their behaviour stays built and tested.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "platform/startup/registry.h"

namespace dariv {

inline constexpr std::string_view kDesktopEntryName = "com.zentaquor.app.desktop";

// The production registration on this desktop: the desktop entry for /proc/self/exe under the
// process's XDG_DATA_HOME (or HOME). The error names the first step that failed.
Status register_mailto_handler();

// Writes the desktop entry for `executable` into `data_home`/applications, replacing the file
// atomically, then runs update-desktop-database on that folder when `refresh_database` (a failure
// there is logged, not returned). Returns the entry's path.
Result<std::filesystem::path> write_mailto_desktop_entry(const std::filesystem::path& executable,
                                                         const std::filesystem::path& data_home,
                                                         bool refresh_database = true);

// The text of the whole desktop entry for `executable`.
std::string mailto_desktop_entry(std::string_view executable);

// `executable` as one quoted argument of an Exec key, escaped for both levels of the Desktop
// Entry rules (string escapes, then argument quoting) and with % doubled, so blanks, quotes,
// dollars, backslashes and line breaks in the path neither split the argument nor reach a shell.
std::string desktop_exec_argument(std::string_view executable);

// The registry rows of the Windows registration, written under the current user's hive in a fixed
// order; the first failing operation ends it and is the error, what was written before stays.
// Every key opened is closed again.
Status register_mailto_handler(Registry& registry, std::string_view executable);

}  // namespace dariv
