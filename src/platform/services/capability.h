// What a page may ask of the host's services, checked on every service call.
//
// Three gates, each refusing with its own text:
//   - the window: the calling window's label must match one of the capability's globs ("*" stands
//     for any run of characters). The host's own commands do not pass through here, so a window
//     with any label can still call them.
//   - paths: a file operation's path must lie in the application data folder, the temporary
//     folder, the private attachment folder (each itself included), or below home or one of the
//     user folders (known_folders.h). A write (writing, making a folder, removing, renaming) reaches
//     less: the data and cache folders (each itself included), below the download and document
//     folders, and the paths the user picked in a file dialog while the program runs. Below home a
//     page that could write anywhere could plant what runs at the next login (~/.bashrc,
//     ~/.config/autostart). The decision is made on the canonical path, after symbolic links are
//     resolved, so a link inside the scopes that points out of them is refused; a path with a ".."
//     component is refused before that. The file that places the user folders is never changed.
//   - URLs: a fetch may reach http and https only; the opener hands on mailto:, tel:, http: and
//     https: and nothing else (javascript:, file: and custom schemes would run or open something
//     local on the user's behalf).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace dariv {

// "*" matches any run of characters, including none; every other character matches itself.
bool glob_match(std::string_view glob, std::string_view text);

// The window labels of the program's one capability.
const std::vector<std::string>& capability_windows();
bool window_allowed(std::string_view label);

struct ScopeRoot {
  std::filesystem::path path;
  bool includes_itself;  // false: only what lies below it
};

// The file-system scope for a host whose data folder is `app_data_dir`: that folder, and the folders
// read when the host started (known_folders.h).
std::vector<ScopeRoot> file_scope(const std::filesystem::path& app_data_dir);
// Where a write may go, for the same host.
std::vector<ScopeRoot> write_scope(const std::filesystem::path& app_data_dir);

// The user picked `path` in a save or open dialog: it may be written from now until the program
// ends, and, when it is a folder, what lies below it too. Only the dialog service calls this.
void record_picked_path(const std::filesystem::path& path);
// Forgets every pick: a test's sandbox starts without them.
void forget_picked_paths();

// The canonical form of `raw` when it lies in `scope`. `raw` must be absolute; a part that does not
// exist yet (a file about to be written) is kept as written below its deepest existing folder.
Result<std::filesystem::path> check_path(std::string_view raw, const std::vector<ScopeRoot>& scope);

// The same, with the scope folder the path was found in: an operation opens that folder and goes
// down from it without following links (scoped_open.h), so a link swapped in after the check
// cannot lead out of it.
struct ScopedPath {
  std::filesystem::path path;  // canonical
  std::filesystem::path root;  // canonical; `path` is it or lies below it
};
Result<ScopedPath> resolve_in_scope(std::string_view raw, const std::vector<ScopeRoot>& scope);

// Refuses to change `canonical` when it is the file that says where the user folders are
// (user-dirs.dirs) or a folder holding it: "forbidden path: {} defines the file scope".
Status check_changeable(const std::filesystem::path& canonical);

Status check_fetch_url(std::string_view url);
Status check_opener_url(std::string_view url);

}  // namespace dariv
