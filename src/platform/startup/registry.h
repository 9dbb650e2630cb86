// The per-user settings store that Windows keeps in its registry, reduced to what the start-up
// guards write: keys under the current user's hive, opened or created by a backslash path, and
// string values in them ("" names a key's default value).
//
// On Linux there is no such store: the mail handler is offered through an XDG desktop entry and
// the uninstall entry does not exist. The interface stays so that the registry rows those guards
// write on Windows are built and tested here, against MemoryRegistry.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace dariv {

// One open key; destroying it closes it.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // Creates, or opens when it exists, the key at `path` below this one.
  virtual Result<std::unique_ptr<RegistryKey>> create_subkey(std::string_view path) = 0;
  // The value's text; none when the value is absent or not a string.
  virtual std::optional<std::string> get_string(std::string_view name) = 0;
  virtual Status set_string(std::string_view name, std::string_view value) = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // Creates, or opens when it exists, a key below the current user's hive.
  virtual Result<std::unique_ptr<RegistryKey>> create_key(std::string_view path) = 0;
  // Opens a key that exists; never creates one.
  virtual Result<std::unique_ptr<RegistryKey>> open_key(std::string_view path) = 0;
};

// A registry in memory, with Windows' rules: key paths compare without regard to case, a missing
// key cannot be opened. Operations can be made to fail with a given error, and open handles are
// counted, so tests see what was written, what was refused and whether every key was closed.
class MemoryRegistry final : public Registry {
 public:
  struct Value {
    bool is_string = true;
    std::string data;
  };

  MemoryRegistry();
  ~MemoryRegistry() override;

  Result<std::unique_ptr<RegistryKey>> create_key(std::string_view path) override;
  Result<std::unique_ptr<RegistryKey>> open_key(std::string_view path) override;

  // Creating or opening `path` fails with `error` from now on.
  void deny_open(std::string_view path, std::string error);
  // Writing a value into `path` fails with `error` from now on.
  void deny_write(std::string_view path, std::string error);

  // Direct access for tests, bypassing the refusals.
  void put(std::string_view path, std::string_view name, Value value);
  std::optional<Value> value(std::string_view path, std::string_view name) const;
  bool has_key(std::string_view path) const;
  std::size_t key_count() const;
  int open_handles() const;

  // Opaque; shared with the open keys, which may outlive the registry object.
  struct State;

 private:
  // Shared with the open keys, which may outlive the registry object.
  std::shared_ptr<State> state_;
};

}  // namespace dariv
