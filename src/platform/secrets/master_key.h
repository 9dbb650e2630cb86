// The per-user master key under which the secret wrapping seals blobs.
//
// Where it is kept, in this order of preference:
//   1. a key file `.master_key` in the application data folder, when one exists: once the program
//      had to fall back to it, it stays with it, so blobs sealed then keep opening;
//   2. the Secret Service of the desktop session (libsecret), item of schema
//      "com.zentaquor.app.MasterKey";
//   3. a new key: stored in the Secret Service's default collection when that collection exists
//      and is unlocked, else written to a new key file readable by the user alone, with one
//      warning line.
//
// The Secret Service is never asked to unlock or to create a collection: either would open a
// prompt, and the wrapping must never show one. A key that the Secret Service holds in a locked
// collection is an error, not a reason to make a second key: a new key would leave every blob
// sealed under the first one unreadable once the collection is unlocked again.
//
// The key is read once per data folder and kept for the life of the process.
#pragma once

#include <filesystem>

#include "lib/result.h"
#include "platform/secrets/secret_box.h"

namespace dariv::secrets {

Result<MasterKey> master_key(const std::filesystem::path& app_data_dir);

// The key file's path in `app_data_dir`.
std::filesystem::path master_key_file(const std::filesystem::path& app_data_dir);

}  // namespace dariv::secrets
