// The start-up lock: an exclusive advisory lock (flock) on `dariv.db.lock` beside the database, held
// for the life of the process, so a second process of the program (a previous one still exiting)
// never opens the file while another has it. The file is created when missing and never written or
// deleted; the kernel drops the lock when the holder exits, however it ends.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace dariv::db {

class LockFile {
 public:
  explicit LockFile(int fd) : fd_(fd) {}
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

 private:
  int fd_;
};

// Tries every `retry` until `wait` has passed (measured from the first attempt). Logs "Acquired DB
// lock after the previous process released it." when it had to wait, and the warning about
// opening anyway when it gives up (nullptr).
std::unique_ptr<LockFile> acquire_db_lock(const std::string& db_path,
                                          std::chrono::milliseconds wait = std::chrono::seconds(8),
                                          std::chrono::milliseconds retry = std::chrono::milliseconds(150));

}  // namespace dariv::db
