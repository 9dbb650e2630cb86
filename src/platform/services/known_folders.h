// The folders the web application names by role ("appData", "temp", "download", …) and that bound
// what its file operations may touch.
//
// The user folders come from the XDG user-dirs file when it names them, else from the usual
// English names below home. They are read once, when the host's services are made
// (`load_known_folders`), never again while it runs: a scope read back from a file the page could
// write would be a scope the page chooses. For the same reason a user folder counts only when it
// lies in home: one configured elsewhere ("/", or "$HOME/../..") is replaced by its usual name below
// home. The download folder alone may lie elsewhere (a second disk) when it is a folder of this
// user's that does not hold home: that rules out "/" and the system's folders.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace dariv {

// Reads HOME, the temporary folder and the user folders from the environment and user-dirs.dirs
// now; until the next call every lookup answers from what was read. The host calls it when it makes
// its services; a test calls it after changing the environment.
void load_known_folders();

// `name` is one of: appData, appLog, temp, home, download, desktop, document, picture, video,
// audio, attachments. nullopt for any other name, or when the folder cannot be worked out (no HOME).
std::optional<std::filesystem::path> known_folder(std::string_view name, const std::filesystem::path& app_data_dir);

// What bounds the file service besides the data folder, resolved (links followed) when it was read.
struct LoadedScope {
  std::optional<std::filesystem::path> temp;
  std::optional<std::filesystem::path> home;
  std::vector<std::filesystem::path> user_folders;  // each in home, but for the download folder
  // The program's cache folder, itself included.
  std::optional<std::filesystem::path> app_cache;
  // The user folders the file service may write below: download and document, each when it is
  // not home itself (xdg-user-dirs names home for a folder it could not make).
  std::vector<std::filesystem::path> writable_folders;
  // The private folder of temporary attachment copies (attachments_folder), itself included.
  std::optional<std::filesystem::path> attachments;
  // user-dirs.dirs as named and as resolved: the file that says where the user folders are.
  std::vector<std::filesystem::path> scope_files;
};
std::shared_ptr<const LoadedScope> loaded_scope();

// Where temporary copies of attachments go: "dariv-attachments" in $XDG_RUNTIME_DIR, which is the
// user's own (0700, emptied at log-out), else in the program's cache folder. Not the shared
// temporary folder: names there are predictable, and another user could plant a link or read the
// copy. The folder itself is created 0700 by the file service when it first writes into it.
std::optional<std::filesystem::path> attachments_folder();

// The log folder of the program: beside the database in the application data folder.
std::filesystem::path app_log_dir(const std::filesystem::path& app_data_dir);

}  // namespace dariv
