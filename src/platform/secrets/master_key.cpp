#include "platform/secrets/master_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "lib/logging.h"
#include "platform/secrets/secret_service.h"

namespace dariv::secrets {
namespace {

std::string errno_text(int e) { return std::strerror(e); }

// The key in the key file; nullopt when there is no file.
Result<std::optional<MasterKey>> read_key_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<MasterKey>();
    return make_error("cannot read the key file " + file.string() + ": " + errno_text(errno));
  }
  MasterKey key;
  unsigned char extra;
  ssize_t n = ::read(fd, key.data(), key.size());
  ssize_t more = n == static_cast<ssize_t>(key.size()) ? ::read(fd, &extra, 1) : 0;
  ::close(fd);
  // A file of any other length is never replaced: it may be the only copy of a key that opens
  // existing blobs.
  if (n != static_cast<ssize_t>(key.size()) || more != 0)
    return make_error("the key file " + file.string() + " is damaged");
  return std::optional<MasterKey>(key);
}

Status write_key_file(const std::filesystem::path& file, const MasterKey& key) {
  // O_EXCL: two processes racing here must not each write a key of their own.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
  if (fd < 0) return make_error("cannot create the key file " + file.string() + ": " + errno_text(errno));
  bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  int e = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(file.c_str());
    return make_error("cannot write the key file " + file.string() + ": " + errno_text(e));
  }
  return ok_status();
}

void warn_key_file(const std::filesystem::path& file, const std::string& why) {
  logging::get("brelmo")->warn("secret wrapping: no Secret Service holds the master key ({}); using the key file {}",
                               why, file.string());
}

Result<MasterKey> find_or_make(const std::filesystem::path& dir) {
  const auto file = master_key_file(dir);
  auto from_file = read_key_file(file);
  if (!from_file) return make_error(from_file.error());
  if (*from_file) {
    warn_key_file(file, "the key was kept in the data folder before");
    return **from_file;
  }

  auto lookup = lookup_master_key_in_secret_service();
  if (!lookup) return make_error(lookup.error());
  if (lookup->key) return *lookup->key;

  MasterKey key = random_master_key();
  std::string why = lookup->unavailable;
  if (why.empty()) {
    auto stored = store_master_key_in_secret_service(key);
    if (stored) return key;
    why = stored.error();
  }
  if (auto written = write_key_file(file, key); !written) {
    // Lost a race with another process of ours: its key is the one to use.
    if (auto again = read_key_file(file); again && *again) return **again;
    return make_error(written.error());
  }
  warn_key_file(file, why);
  return key;
}

}  // namespace

std::filesystem::path master_key_file(const std::filesystem::path& app_data_dir) {
  return app_data_dir / ".master_key";
}

Result<MasterKey> master_key(const std::filesystem::path& app_data_dir) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, MasterKey> keys;
  if (app_data_dir.empty()) return make_error("no application data folder");
  std::lock_guard lock(mutex);
  if (auto it = keys.find(app_data_dir); it != keys.end()) return it->second;
  auto key = find_or_make(app_data_dir);
  if (key) keys.emplace(app_data_dir, *key);
  return key;
}

}  // namespace dariv::secrets
