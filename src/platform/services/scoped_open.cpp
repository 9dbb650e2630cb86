/*
 * Opens, creates and removes things below a scope folder by walking down from it, so that each
 * step works on a folder already held open. open_parent and open_folder split the path with
 * parts_below, open the scope folder with open_root and pass it to descend. A failed step travels
 * as an Opened with an empty Fd, which descend hands straight back.
 */
#include "platform/services/scoped_open.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace dariv {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names below `root` on the way to `path` (both canonical).
std::vector<std::string> parts_below(const std::filesystem::path& path, const std::filesystem::path& root) {
  // Skips as many names as root has, without comparing them, so path must lie in root: with root
  // /a/b, the path /a/b/c/d gives c and d, and root itself gives an empty list.
  auto it = path.begin();
  for (auto r = root.begin(); r != root.end() && it != path.end(); ++r) {
    if (r->empty()) continue;  // "/a/b/" ends in an empty part
    ++it;
  }
  std::vector<std::string> parts;
  for (; it != path.end(); ++it)
    if (!it->empty() && *it != ".") parts.push_back(it->string());
  return parts;
}

// Reads errno, so it has to be called before anything else can change it.
Opened failed() { return Opened{Fd(), errno}; }

// The scope folder itself. What lies above it is not the page's to change, so its parent is opened
// by name; the folder's own name is not followed if it became a link.
Opened open_root(const std::filesystem::path& root) {
  if (!root.has_filename()) {
    Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd ? Opened{std::move(fd)} : failed();
  }
  Fd above(::open(root.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!above) return failed();
  Fd fd(::openat(above.get(), root.filename().c_str(), kFolderFlags));
  return fd ? Opened{std::move(fd)} : failed();
}

Opened descend(Opened dir, const std::vector<std::string>& parts, std::size_t count, bool create) {
  for (std::size_t i = 0; i < count && dir.fd; ++i) {
    Fd next(::openat(dir.fd.get(), parts[i].c_str(), kFolderFlags));
    if (!next && errno == ENOENT && create) {
      // EEXIST is accepted because another process may have made the name since the first openat;
      // the second openat decides whether it is a real folder.
      if (::mkdirat(dir.fd.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) return failed();
      next = Fd(::openat(dir.fd.get(), parts[i].c_str(), kFolderFlags));
    }
    if (!next) return failed();
    // Move assignment closes the folder above, so a deep walk does not pile up descriptors.
    dir.fd = std::move(next);
  }
  return dir;
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Opened open_parent(const ScopedPath& target, std::string& name) {
  auto parts = parts_below(target.path, target.root);
  if (parts.empty()) {
    if (!target.root.has_filename()) return Opened{Fd(), EINVAL};
    name = target.root.filename().string();
    Fd above(::open(target.root.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return above ? Opened{std::move(above)} : failed();
  }
  name = parts.back();
  return descend(open_root(target.root), parts, parts.size() - 1, false);
}

Opened open_folder(const ScopedPath& target, bool create) {
  auto parts = parts_below(target.path, target.root);
  return descend(open_root(target.root), parts, parts.size(), create);
}

int remove_tree_at(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
  int fd = ::openat(dir, name.c_str(), kFolderFlags);
  if (fd < 0) return errno;
  DIR* listing = ::fdopendir(fd);  // owns fd from here
  if (!listing) {
    int err = errno;
    ::close(fd);
    return err;
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; errno, cleared first, tells them apart.
  errno = 0;
  while (dirent* entry = ::readdir(listing)) {
    std::string n = entry->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  int err = errno;
  // The names are gathered before the first removal, since a listing may skip entries when its
  // folder changes while it is read.
  for (const auto& n : names) {
    if (err) break;
    err = remove_tree_at(::dirfd(listing), n);
  }
  ::closedir(listing);
  if (err) return err;
  return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

}  // namespace dariv
