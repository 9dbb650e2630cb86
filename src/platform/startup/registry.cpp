/*
 * Keeps registry keys in memory, with key paths folded to lower case and stripped of trailing
 * backslashes before they serve as map keys. The registry object and its key handles share one
 * State through a shared_ptr, so a handle keeps working after the registry object is gone.
 * Creating and opening both go through open_in, which checks refusals, finds or creates the key
 * and counts the handle; the handle's destructor takes that count back. One non-recursive mutex
 * guards the maps and the counter.
 */
#include "platform/startup/registry.h"

#include <map>
#include <mutex>
#include <utility>

namespace dariv {

namespace {

// Windows compares key paths without regard to ASCII case and ignores a trailing separator.
std::string normal_key(std::string_view path) {
  std::string out;
  // Only A to Z are folded, so "SOFTWARE\Dariv\" becomes "software\dariv" once the trailing
  // separator is gone, and bytes outside ASCII must match exactly.
  for (char c : path) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

// An empty child leaves a trailing backslash that normal_key then strips, so create_subkey("")
// leads to the parent key itself.
std::string join_key(std::string_view parent, std::string_view child) {
  return std::string(parent) + "\\" + std::string(child);
}

}  // namespace

struct MemoryRegistry::State {
  mutable std::mutex mutex;
  std::map<std::string, std::map<std::string, Value>> keys;
  // Both refusal maps go by the exact normal path: refusing "a" does not refuse "a\b".
  std::map<std::string, std::string> open_denied;
  std::map<std::string, std::string> write_denied;
  int open_handles = 0;

  // Every ancestor of a created key exists too, as on Windows.
  void create_with_parents(const std::string& key) {
    // Adds "a", then "a\b" for the key "a\b\c"; the whole key follows after the loop. try_emplace
    // leaves the values of a key that already exists alone. The caller must hold the mutex.
    for (std::size_t at = key.find('\\'); at != std::string::npos; at = key.find('\\', at + 1))
      keys.try_emplace(key.substr(0, at));
    keys.try_emplace(key);
  }
};

namespace {

class MemoryKey final : public RegistryKey {
 public:
  MemoryKey(std::shared_ptr<MemoryRegistry::State> state, std::string path)
      : state_(std::move(state)), path_(std::move(path)) {}
  ~MemoryKey() override {
    // The guard is released at the end of this body, before state_ is destroyed, so the mutex is
    // unlocked even when this handle was the State's last owner.
    std::lock_guard lock(state_->mutex);
    --state_->open_handles;
  }

  Result<std::unique_ptr<RegistryKey>> create_subkey(std::string_view path) override;

  std::optional<std::string> get_string(std::string_view name) override {
    std::lock_guard lock(state_->mutex);
    auto key = state_->keys.find(path_);
    if (key == state_->keys.end()) return std::nullopt;
    auto v = key->second.find(std::string(name));
    if (v == key->second.end() || !v->second.is_string) return std::nullopt;
    return v->second.data;
  }

  Status set_string(std::string_view name, std::string_view value) override {
    std::lock_guard lock(state_->mutex);
    if (auto denied = state_->write_denied.find(path_); denied != state_->write_denied.end())
      return make_error(denied->second);
    // Replaces a value of either kind with a string one. Value names are matched byte for byte;
    // only key paths are folded.
    state_->keys[path_][std::string(name)] = MemoryRegistry::Value{true, std::string(value)};
    return ok_status();
  }

 private:
  std::shared_ptr<MemoryRegistry::State> state_;
  std::string path_;
};

Result<std::unique_ptr<RegistryKey>> open_in(const std::shared_ptr<MemoryRegistry::State>& state,
                                             const std::string& key, bool create) {
  std::lock_guard lock(state->mutex);
  // Refusals come before creation, so a refused call leaves no key behind.
  if (auto denied = state->open_denied.find(key); denied != state->open_denied.end())
    return make_error(denied->second);
  if (create) state->create_with_parents(key);
  else if (!state->keys.contains(key)) return make_error("The system cannot find the file specified. (os error 2)");
  // Counted here under the lock and not in MemoryKey's constructor, so a handle made anywhere else
  // would bring the counter out of balance.
  ++state->open_handles;
  return std::unique_ptr<RegistryKey>(std::make_unique<MemoryKey>(state, key));
}

Result<std::unique_ptr<RegistryKey>> MemoryKey::create_subkey(std::string_view path) {
  return open_in(state_, normal_key(join_key(path_, path)), true);
}

}  // namespace

MemoryRegistry::MemoryRegistry() : state_(std::make_shared<State>()) {}
MemoryRegistry::~MemoryRegistry() = default;

Result<std::unique_ptr<RegistryKey>> MemoryRegistry::create_key(std::string_view path) {
  return open_in(state_, normal_key(path), true);
}

Result<std::unique_ptr<RegistryKey>> MemoryRegistry::open_key(std::string_view path) {
  return open_in(state_, normal_key(path), false);
}

void MemoryRegistry::deny_open(std::string_view path, std::string error) {
  std::lock_guard lock(state_->mutex);
  state_->open_denied[normal_key(path)] = std::move(error);
}

void MemoryRegistry::deny_write(std::string_view path, std::string error) {
  std::lock_guard lock(state_->mutex);
  state_->write_denied[normal_key(path)] = std::move(error);
}

// The one way to store a value with is_string false, which get_string then reports as absent.
void MemoryRegistry::put(std::string_view path, std::string_view name, Value value) {
  std::lock_guard lock(state_->mutex);
  auto key = normal_key(path);
  state_->create_with_parents(key);
  state_->keys[key][std::string(name)] = std::move(value);
}

std::optional<MemoryRegistry::Value> MemoryRegistry::value(std::string_view path, std::string_view name) const {
  std::lock_guard lock(state_->mutex);
  auto key = state_->keys.find(normal_key(path));
  if (key == state_->keys.end()) return std::nullopt;
  auto v = key->second.find(std::string(name));
  if (v == key->second.end()) return std::nullopt;
  return v->second;
}

bool MemoryRegistry::has_key(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  return state_->keys.contains(normal_key(path));
}

// Ancestors count too: creating "a\b\c" in an empty registry gives 3.
std::size_t MemoryRegistry::key_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->keys.size();
}

int MemoryRegistry::open_handles() const {
  std::lock_guard lock(state_->mutex);
  return state_->open_handles;
}

}  // namespace dariv
