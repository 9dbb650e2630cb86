// Where the program keeps its files on this desktop.
#pragma once

#include <filesystem>
#include <string_view>

namespace dariv {

// $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>.
std::filesystem::path default_app_data_dir(std::string_view identifier);

// Creates the folder (and its parents) readable by the user alone when it does not exist yet; an
// existing folder keeps its mode.
bool ensure_private_dir(const std::filesystem::path& dir);

}  // namespace dariv
