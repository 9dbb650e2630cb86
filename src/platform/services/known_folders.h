// The folders the web application names by role ("appData", "temp", "download", …) and that bound
// what its file operations may touch.
//
// The user folders come from the XDG user-dirs file when it names them, else from the usual
// English names below home. Everything is read from the environment at each call, so a test (or a
// user who edits user-dirs.dirs) sees the change without restarting.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace dariv {

// `name` is one of: appData, appLog, temp, home, download, desktop, document, picture, video,
// audio. nullopt for any other name, or when the folder cannot be worked out (no HOME).
std::optional<std::filesystem::path> known_folder(std::string_view name, const std::filesystem::path& app_data_dir);

// The log folder of the program: beside the database in the application data folder.
std::filesystem::path app_log_dir(const std::filesystem::path& app_data_dir);

}  // namespace dariv
