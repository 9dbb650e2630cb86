// Takes over the data of the product Dariv succeeds (database `zibe.db`, key file `zibe.key`,
// folder `com.brintoza.app`) before the program's own database is opened.
//
// Two ways in: a real `zibe.db` lying in our own folder is renamed to `dariv.db` (with its side
// files); otherwise the earlier product's whole folder is copied in. The earlier folder is only
// read, never changed.
//
// Nothing that holds the user's data is ever deleted. A database counts as an empty stub only when
// the file and its write-ahead log together stay below 1 MiB and it holds no account rows; a
// database that cannot be inspected is kept. Only stubs are deleted to make room for the earlier
// data. After a migration a marker file (`.earlier_data_migrated`) stops every later start from
// migrating again, so a young database of our own is never replaced by the earlier data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/result.h"

namespace dariv {

// The variables the earlier folder is found by. Unset and empty count the same.
struct EarlierDataEnvironment {
  std::optional<std::string> appdata;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;

  static EarlierDataEnvironment from_process();
};

inline constexpr std::uintmax_t kStubLimitBytes = 1'048'576;

// `$APPDATA/com.brintoza.app` when APPDATA is set, else `$XDG_DATA_HOME/com.brintoza.app`
// (XDG_DATA_HOME defaulting to ~/.local/share); none when neither can be formed.
std::optional<std::filesystem::path> earlier_product_dir(const EarlierDataEnvironment& env);

// Success, or one error text for setup to log; what was moved or copied before an error stays.
Status migrate_earlier_product_data(const std::filesystem::path& app_data_dir,
                                    const EarlierDataEnvironment& env = EarlierDataEnvironment::from_process());

// Copies the regular files and folders under `source` into `destination`, replacing files that
// exist there. Symbolic links (and sockets, FIFOs, devices) are skipped, never followed, so a link
// cannot pull in files from elsewhere or loop; folders nested deeper than a fixed limit end the copy
// with an error. The first error ends the copy; what was copied before it stays.
Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace dariv
