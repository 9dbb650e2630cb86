// The master key in the desktop session's Secret Service (org.freedesktop.secrets) through
// libsecret, without prompts.
#pragma once

#include <optional>
#include <string>

#include "lib/result.h"
#include "platform/secrets/secret_box.h"

namespace dariv::secrets {

struct SecretServiceLookup {
  // Set when the Secret Service answered and held the key.
  std::optional<MasterKey> key;
  // Why the Secret Service could not be asked (no session bus, no service); empty when it answered.
  std::string unavailable;
};

// Finds the master key. An item that exists but sits in a locked collection, or holds something
// that is not a key, is an error.
Result<SecretServiceLookup> lookup_master_key_in_secret_service();

// Stores `key` in the default collection when it exists and is unlocked; otherwise the reason it
// was not stored.
Status store_master_key_in_secret_service(const MasterKey& key);

}  // namespace dariv::secrets
