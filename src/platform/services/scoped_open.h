// Opening what a checked path names without ever following a link.
//
// The scope check (capability.h) judges a path by its canonical form; a program that swaps a file
// for a link after the check would otherwise have the operation open the link's target, outside the
// scope. So every operation starts at the scope folder the path was found in and goes down one
// name at a time with O_NOFOLLOW, working on the folder it reached (openat, renameat, …): a link met
// on the way fails the operation instead of leading out.
#pragma once

#include <string>

#include "platform/services/capability.h"

namespace dariv {

// An open file descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A descriptor, or the errno of the step that failed.
struct Opened {
  Fd fd;
  int error = 0;
};

// The folder that holds `target.path`, reached from its scope folder; `name` is set to the last
// part of the path. For the scope folder itself, the folder above it.
Opened open_parent(const ScopedPath& target, std::string& name);

// The folder `target.path` itself. `create`: folders missing on the way are made (mode 0755).
Opened open_folder(const ScopedPath& target, bool create);

// Removes `name` in the folder `dir`, and everything below it when it is a folder, never following
// a link (a link is removed, not what it points at). 0, or the errno of the first failure; a name
// that does not exist is no failure.
int remove_tree_at(int dir, const std::string& name);

}  // namespace dariv
