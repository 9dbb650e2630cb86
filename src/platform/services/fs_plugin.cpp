/*
 * Carries out the "fs" commands: `run` takes a command name and its JSON arguments, checks them,
 * does the work with POSIX calls and answers JSON or an error text. Path arguments go through
 * `scoped_arg`, which yields a canonical path together with the scope root it was found in; the
 * helpers then open the parent folder from that root and act on a single name inside it through
 * the descriptor. The check has to come first, and changing commands also pass `check_changeable`
 * before they touch the disk. Copies written by `write_private_file` take a separate way: a
 * relative path, split and checked by `private_parts`, is walked down from the private attachment
 * folder.
 */
#include "platform/services/fs_plugin.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include "lib/base64.h"
#include "platform/services/capability.h"
#include "platform/services/known_folders.h"
#include "platform/services/scoped_open.h"

namespace dariv {

namespace {

// What may be read or written (capability.h).
enum class Access { read, write };

// Builds the full path from the path argument and an optional base folder, then resolves it in the
// scope that `access` selects. With a base that resolves to /home/u/Documents and the path
// "a/b.txt", the string checked is "/home/u/Documents/a/b.txt". The join does not collapse "..",
// so resolve_in_scope still sees such a part and refuses it.
Result<ScopedPath> scoped_arg(const Json& args, std::string_view path_key, std::string_view base_key,
                              const std::filesystem::path& app_data_dir, Access access = Access::read) {
  auto raw = string_arg(args, path_key);
  if (!raw) return make_error(raw.error());
  std::string full = *raw;
  // A missing base and a null one mean the same: the path is taken as it stands and must then be
  // absolute.
  auto base = args.is_object() ? args.find(std::string(base_key)) : args.end();
  if (base != args.end() && !base->is_null()) {
    if (!base->is_string()) return make_error("invalid `" + std::string(base_key) + "`");
    auto dir = known_folder(base->get<std::string>(), app_data_dir);
    if (!dir) return make_error("unknown base folder `" + base->get<std::string>() + "`");
    // Joining an absolute path onto a folder with `/` discards the folder, so the base would be
    // dropped without a word.
    if (!full.empty() && full.front() == '/') return make_error("a path under a base folder must be relative");
    full = (*dir / full).string();
  }
  if (access == Access::read) return resolve_in_scope(full, file_scope(app_data_dir));
  // The longer refusal below depends on the exact text of the last error in resolve_in_scope. If
  // that wording changes there, the comparison fails and the page gets the short text again. Other
  // refusals, such as a link to nothing, are passed on unchanged.
  auto scoped = resolve_in_scope(full, write_scope(app_data_dir));
  // Said apart from a path no operation may touch, so that a page's log tells why.
  if (!scoped && scoped.error() == "forbidden path: " + full && resolve_in_scope(full, file_scope(app_data_dir)))
    return make_error("forbidden path: " + full +
                      " is outside the folders a page may write (the data, cache, download and document "
                      "folders and the paths picked in a file dialog)");
  return scoped;
}

}  // namespace

// Checks against the read scope, as `access` keeps its default, so a path accepted here is not
// thereby cleared for writing. The scope root is dropped, and with it what `place_of` needs to go
// down without following links.
Result<std::filesystem::path> scoped_path_arg(const Json& args, std::string_view path_key, std::string_view base_key,
                                              const std::filesystem::path& app_data_dir) {
  auto scoped = scoped_arg(args, path_key, base_key, app_data_dir);
  if (!scoped) return make_error(scoped.error());
  return std::move(scoped->path);
}

namespace {

// The error number is a parameter because some callers hold one returned in an `Opened` or by
// remove_tree_at, not in errno.
std::string sys_error(std::string_view what, const std::filesystem::path& p, int err) {
  return std::string(what) + " " + p.string() + ": " + std::strerror(err);
}

// Only a JSON true counts; a missing key, null, 1 or "true" all read as false.
bool flag(const Json& args, std::string_view key) {
  auto it = args.find(std::string(key));
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// The folder holding the target, reached without following links, and the target's name in it.
struct Place {
  // Calls made relative to this descriptor keep acting on the same folder, even if a part of the
  // path above it is renamed or replaced meanwhile.
  Fd dir;
  std::string name;
};

// `open_parent` fills in the name while it opens the folder; `what` only sets the start of the
// error text.
Result<Place> place_of(const ScopedPath& target, std::string_view what) {
  Place place;
  auto opened = open_parent(target, place.name);
  if (!opened.fd) return make_error(sys_error(what, target.path, opened.error));
  place.dir = std::move(opened.fd);
  return place;
}

// Only a regular file is read: what was opened is checked, not what the name pointed at before.
Result<std::string> read_all(const ScopedPath& target) {
  const auto& p = target.path;
  auto place = place_of(target, "cannot open");
  if (!place) return make_error(place.error());
  // O_NOFOLLOW makes the open fail when the name has become a link. O_NONBLOCK keeps a FIFO
  // without a writer from holding the thread in open; the type check below then refuses it.
  Fd fd(::openat(place->dir.get(), place->name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return make_error(sys_error("cannot open", p, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return make_error(sys_error("cannot read", p, errno));
  // A folder can be opened read-only without an error, so it has to be turned away here.
  if (S_ISDIR(st.st_mode)) return make_error(sys_error("cannot read", p, EISDIR));
  if (!S_ISREG(st.st_mode)) return make_error("cannot read " + p.string() + ": not a regular file");
  std::string out;
  char buf[65536];
  // Reads until end of file and does not rely on st_size, as the file may grow or shrink
  // meanwhile.
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(sys_error("cannot read", p, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// write may take fewer bytes than offered: if 60 of 100 are taken, the view shrinks to the
// remaining 40 and the loop goes on. Empty data succeeds without a call.
Status write_fd(int fd, std::string_view data, const std::filesystem::path& p) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(sys_error("cannot write", p, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok_status();
}

// `create_new`: the file appears whole or not at all, and only when nothing has that name yet, so
// of two windows creating the same file exactly one wins (the loser's error says the file exists).
Status write_all(const ScopedPath& target, std::string_view data, bool append, bool create_new) {
  const auto& p = target.path;
  auto place = place_of(target, append ? "cannot open" : "cannot create");
  if (!place) return make_error(place.error());
  const int dir = place->dir.get();
  const std::string& name = place->name;
  // Appending works on the file itself, so a failure midway leaves the bytes already written in
  // place. O_APPEND puts each write at the current end, also when another writer has extended the
  // file. `create_new` has no effect on this branch.
  if (append) {
    Fd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
    if (!fd) return make_error(sys_error("cannot open", p, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return make_error(sys_error("cannot write", p, errno));
    if (!S_ISREG(st.st_mode)) return make_error("cannot write " + p.string() + ": not a regular file");
    return write_fd(fd.get(), data, p);
  }
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // The temporary file sits beside the target because a rename or hard link cannot cross file
  // systems. Until the last step the target's name is untouched, so a failed write leaves the old
  // content intact.
  const std::string tmp = name + ".tmp-" + std::to_string(rng());
  Fd fd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return make_error(sys_error("cannot create", p, errno));
  Status s = write_fd(fd.get(), data, p);
  // Flushed before the name is given, so that a crash just after the rename does not leave the
  // name on a file whose data never reached the disk.
  if (s && ::fsync(fd.get()) != 0) s = make_error(sys_error("cannot write", p, errno));
  fd = Fd();
  if (s && create_new) {
    // linkat fails with EEXIST when the name is taken, where renameat would replace the file. The
    // temporary name goes in either case; after success the data lives on under the second link.
    if (::linkat(dir, tmp.c_str(), dir, name.c_str(), 0) != 0) s = make_error(sys_error("cannot create", p, errno));
    ::unlinkat(dir, tmp.c_str(), 0);
    return s;
  }
  // The rename swaps the file in one step, so a reader opens either the old content or the new.
  // The result is a new file with mode 0644 less the umask; the replaced file's mode and owner are
  // not carried over.
  if (s && ::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) s = make_error(sys_error("cannot replace", p, errno));
  // After a successful rename the temporary name no longer exists, so only a failure leaves
  // something to remove.
  if (!s) ::unlinkat(dir, tmp.c_str(), 0);
  return s;
}

// Milliseconds since the epoch, with the rest cut off: 12 s and 345678901 ns give 12345. The cast
// comes before the multiplication so that a narrow time_t cannot overflow.
std::int64_t mtime_ms(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// The entry itself: the canonical path names no link, so a link here was swapped in after the check
// and is reported as what it is.
CommandResult stat_of(const ScopedPath& target) {
  auto place = place_of(target, "cannot stat");
  if (!place) return make_error(place.error());
  struct stat st {};
  if (::fstatat(place->dir.get(), place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return make_error(sys_error("cannot stat", target.path, errno));
  // A FIFO, socket or device has all three kind flags false.
  return OrderedJson{{"isFile", S_ISREG(st.st_mode)},
                     {"isDirectory", S_ISDIR(st.st_mode)},
                     {"isSymlink", S_ISLNK(st.st_mode)},
                     {"size", static_cast<std::uint64_t>(st.st_size)},
                     {"mtime", mtime_ms(st)}};
}

// Any failure answers false, a parent folder that is missing or may not be searched included. A
// path outside the scope never gets this far; `run` reports it as an error.
bool exists(const ScopedPath& target) {
  std::string name;
  auto opened = open_parent(target, name);
  struct stat st {};
  return opened.fd && ::fstatat(opened.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Entries come in the order readdir gives them, unsorted.
CommandResult read_dir(const ScopedPath& target) {
  auto opened = open_folder(target, false);
  if (!opened.fd) return make_error(sys_error("cannot list", target.path, opened.error));
  // closedir closes the descriptor the listing was made from, so the listing gets a duplicate and
  // `opened.fd` stays usable for the fstatat calls.
  DIR* listing = ::fdopendir(::dup(opened.fd.get()));
  if (!listing) return make_error(sys_error("cannot list", target.path, errno));
  OrderedJson entries = OrderedJson::array();
  while (dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Zeroed so that an entry deleted between readdir and fstatat is still listed, with all its
    // kind flags false.
    struct stat lst {}, st {};
    ::fstatat(opened.fd.get(), name.c_str(), &lst, AT_SYMLINK_NOFOLLOW);
    // A link's kind is that of what it points at, as a file manager shows it; nothing is opened.
    if (::fstatat(opened.fd.get(), name.c_str(), &st, 0) != 0) st = lst;
    // A link to a folder has both isDirectory and isSymlink true; a link to nothing has only
    // isSymlink.
    entries.push_back(OrderedJson{{"name", name},
                                  {"isFile", S_ISREG(st.st_mode)},
                                  {"isDirectory", S_ISDIR(st.st_mode)},
                                  {"isSymlink", S_ISLNK(lst.st_mode)}});
  }
  ::closedir(listing);
  return entries;
}

Status make_folder(const ScopedPath& target, bool recursive) {
  if (recursive) {
    auto opened = open_folder(target, true);
    if (!opened.fd) return make_error(sys_error("cannot create", target.path, opened.error));
    return ok_status();
  }
  // Without `recursive` the parent must exist already, and a name that is taken is an error
  // (EEXIST).
  auto place = place_of(target, "cannot create");
  if (!place) return make_error(place.error());
  if (::mkdirat(place->dir.get(), place->name.c_str(), 0755) != 0)
    return make_error(sys_error("cannot create", target.path, errno));
  return ok_status();
}

Status remove_target(const ScopedPath& target, bool recursive) {
  std::string name;
  auto opened = open_parent(target, name);
  if (!opened.fd) {
    // Nothing there is nothing to remove, for a recursive removal as for remove_all.
    if (recursive && opened.error == ENOENT) return ok_status();
    return make_error(sys_error("cannot remove", target.path, opened.error));
  }
  if (recursive) {
    if (int err = remove_tree_at(opened.fd.get(), name); err != 0)
      return make_error(sys_error("cannot remove", target.path, err));
    return ok_status();
  }
  // The first call removes a file or a link itself. Linux answers EISDIR for a folder, and the
  // second call removes it only if it is empty. The error reported below is that of the last call
  // made, for instance ENOTEMPTY.
  if (::unlinkat(opened.fd.get(), name.c_str(), 0) == 0) return ok_status();
  if (errno == EISDIR && ::unlinkat(opened.fd.get(), name.c_str(), AT_REMOVEDIR) == 0) return ok_status();
  return make_error(sys_error("cannot remove", target.path, errno));
}

// Both parent folders are opened before anything moves. An existing file at the destination is
// replaced, and a move between file systems fails with EXDEV, as there is no fallback to copying.
Status rename_target(const ScopedPath& from, const ScopedPath& to) {
  auto source = place_of(from, "cannot rename");
  if (!source) return make_error(source.error());
  auto destination = place_of(to, "cannot rename");
  if (!destination) return make_error(destination.error());
  if (::renameat(source->dir.get(), source->name.c_str(), destination->dir.get(), destination->name.c_str()) != 0)
    return make_error(sys_error("cannot rename", from.path, errno));
  return ok_status();
}

// The private attachment folder, opened; created 0700 (with its parents) when missing. One that is
// there already must be a real folder of this user, and is brought back to 0700: a copy of a mail's
// attachment is for this user's eyes only.
Opened open_private_root(const std::filesystem::path& root) {
  Opened out;
  std::error_code ec;
  // An error here is not looked at: if the parents are missing, the mkdir that follows fails and
  // reports it.
  std::filesystem::create_directories(root.parent_path(), ec);
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
    out.error = errno;
    return out;
  }
  // EEXIST says only that something has the name. These flags make the open fail for a link or a
  // plain file, and the checks below then look at the opened folder, not at the name again.
  out.fd = Fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!out.fd) {
    out.error = errno;
    return out;
  }
  struct stat st {};
  if (::fstat(out.fd.get(), &st) != 0 || st.st_uid != ::geteuid()) {
    out.fd = Fd();
    out.error = EPERM;
    return out;
  }
  // The mask takes in the setuid, setgid and sticky bits, so 0755 and 01700 are both set back to
  // 0700.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(out.fd.get(), 0700) != 0) {
    // Saved before the descriptor is dropped, because closing it may change errno.
    out.error = errno;
    out.fd = Fd();
  }
  return out;
}

// A relative path below the private folder, as parts. Every part is one plain name: the web
// application cleans attachment names, and what it missed is refused here, not repaired.
Result<std::vector<std::string>> private_parts(const std::string& relative) {
  if (relative.empty()) return make_error("empty path");
  if (relative.find('\0') != std::string::npos) return make_error("path contains a NUL byte");
  if (relative.front() == '/') return make_error("a path in the attachment folder must be relative");
  std::vector<std::string> parts;
  std::size_t at = 0;
  // With `<=` a trailing slash yields one last empty part, so "a/" is refused. "a/b.txt" gives "a"
  // (at moves to 2), then "b.txt" (at moves to 8, past the length of 7), and the loop ends.
  while (at <= relative.size()) {
    std::size_t slash = relative.find('/', at);
    if (slash == std::string::npos) slash = relative.size();
    std::string part = relative.substr(at, slash - at);
    if (part.empty() || part == "." || part == "..")
      return make_error("invalid path in the attachment folder: " + relative);
    if (part.size() > 255) return make_error("name too long in the attachment folder: " + relative);
    parts.push_back(std::move(part));
    at = slash + 1;
  }
  return parts;
}

// Writes `data` to `relative` below the private folder: folders 0700, the file 0600. The bytes go
// to a fresh file that nothing else can have opened (O_EXCL, no link followed), which is then
// renamed onto the name: whatever stood there before, a link planted at the name included, is
// replaced itself and never written through. Answers the file's absolute path.
CommandResult write_private(const std::string& relative, std::string_view data) {
  auto root = attachments_folder();
  auto scope = loaded_scope();
  if (!root || !scope->attachments) return make_error("no folder for attachment copies (neither XDG_RUNTIME_DIR nor HOME)");
  auto parts = private_parts(relative);
  if (!parts) return make_error(parts.error());
  // The same folder that file_scope and write_scope admit, so a page can read or remove the copy
  // by the path answered here.
  const std::filesystem::path folder = *scope->attachments;
  const std::filesystem::path target = folder / relative;
  Opened opened = open_private_root(folder);
  if (!opened.fd) return make_error(sys_error("cannot create", folder, opened.error));
  Fd dir = std::move(opened.fd);
  // Goes down one folder per part, leaving out the last, which names the file. An existing folder
  // is accepted, but the open refuses a link or a plain file in its place, so the walk cannot be
  // led out of the private folder.
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    const std::string& part = (*parts)[i];
    if (::mkdirat(dir.get(), part.c_str(), 0700) != 0 && errno != EEXIST)
      return make_error(sys_error("cannot create", target, errno));
    Fd next(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return make_error(sys_error("cannot create", target, errno));
    dir = std::move(next);
  }
  const std::string& name = parts->back();
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string tmp;
  Fd fd;
  // Only a name collision is worth another attempt with a new number; any other error ends the
  // loop at once and is reported below.
  for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
    tmp = ".part-" + std::to_string(rng());
    fd = Fd(::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) return make_error(sys_error("cannot create", target, errno));
  // The creation mode passed the umask; a stricter umask must not leave the file unreadable to us,
  // nor may a looser one matter.
  Status s = ::fchmod(fd.get(), 0600) == 0 ? ok_status() : make_error(sys_error("cannot create", target, errno));
  if (s) s = write_fd(fd.get(), data, target);
  if (s && ::fsync(fd.get()) != 0) s = make_error(sys_error("cannot write", target, errno));
  fd = Fd();
  if (s && ::renameat(dir.get(), tmp.c_str(), dir.get(), name.c_str()) != 0)
    s = make_error(sys_error("cannot replace", target, errno));
  // Removes the partial file, so a failure leaves no half copy behind; folders made on the way
  // stay.
  if (!s) {
    ::unlinkat(dir.get(), tmp.c_str(), 0);
    return make_error(s.error());
  }
  return OrderedJson(target.string());
}

CommandResult run(const std::string& command, const Json& args, AppContext& ctx) {
  const auto data_dir = ctx.app_data_dir();
  // Handled before the scope checks because its path is relative to the private folder;
  // `private_parts` is what vets it.
  if (command == "write_private_file") {
    auto path = string_arg(args, "path");
    if (!path) return make_error(path.error());
    auto data = string_arg(args, "data");
    if (!data) return make_error(data.error());
    auto decoded = decode_base64(*data);
    if (!decoded) return make_error("invalid `data`: " + decoded.error());
    return write_private(*path, *decoded);
  }
  if (command == "rename") {
    auto from = scoped_arg(args, "oldPath", "oldBaseDir", data_dir, Access::write);
    if (!from) return make_error(from.error());
    auto to = scoped_arg(args, "newPath", "newBaseDir", data_dir, Access::write);
    if (!to) return make_error(to.error());
    // Both ends count: moving the file away, or a folder holding it, and renaming something over
    // it would each change where the user folders are.
    for (const auto* end : {&*from, &*to})
      if (auto ok = check_changeable(end->path); !ok) return make_error(ok.error());
    if (auto s = rename_target(*from, *to); !s) return make_error(s.error());
    return OrderedJson(nullptr);
  }
  static const std::vector<std::string_view> kCommands = {"read_file", "read_text_file", "write_file",
                                                          "write_text_file", "exists", "mkdir",
                                                          "remove", "stat", "read_dir"};
  // Refusing unknown names here lets the end of this function treat whatever is left as "remove".
  // A new command needs an entry in this list and a branch of its own before that point.
  if (std::find(kCommands.begin(), kCommands.end(), command) == kCommands.end())
    return make_error("unknown fs command " + command);
  // A command not named here is checked against the narrower write scope, so a new reading command
  // must be added here as well.
  const bool reads = command == "read_file" || command == "read_text_file" || command == "exists" ||
                     command == "stat" || command == "read_dir";
  auto path = scoped_arg(args, "path", "baseDir", data_dir, reads ? Access::read : Access::write);
  if (!path) return make_error(path.error());
  const ScopedPath& target = *path;
  if (command == "read_file" || command == "read_text_file") {
    auto bytes = read_all(target);
    if (!bytes) return make_error(bytes.error());
    // Raw bytes may not form a valid JSON string, hence base64 for `read_file`.
    return command == "read_file" ? OrderedJson(encode_base64(*bytes)) : OrderedJson(std::move(*bytes));
  }
  if (command == "exists") return OrderedJson(exists(target));
  if (command == "stat") return stat_of(target);
  if (command == "read_dir") return read_dir(target);
  // The reading commands have returned by now; what follows changes the disk.
  if (auto ok = check_changeable(target.path); !ok) return make_error(ok.error());
  if (command == "write_file" || command == "write_text_file") {
    auto data = string_arg(args, "data");
    if (!data) return make_error(data.error());
    std::string bytes = std::move(*data);
    if (command == "write_file") {
      auto decoded = decode_base64(bytes);
      if (!decoded) return make_error("invalid `data`: " + decoded.error());
      bytes = std::move(*decoded);
    }
    if (auto s = write_all(target, bytes, flag(args, "append"), flag(args, "createNew")); !s)
      return make_error(s.error());
    return OrderedJson(nullptr);
  }
  if (command == "mkdir") {
    if (auto s = make_folder(target, flag(args, "recursive")); !s) return make_error(s.error());
    return OrderedJson(nullptr);
  }
  // Only "remove" can get here.
  if (auto s = remove_target(target, flag(args, "recursive")); !s) return make_error(s.error());
  return OrderedJson(nullptr);
}

}  // namespace

// The handler captures nothing: the data folder comes from the context on each call, and the
// scopes are built anew each time, so a path picked in a dialog counts from the next command on.
Plugin fs_plugin() {
  return worker_plugin("fs", OrderedJson::object(),
                       [](const std::string& command, const Call& call, AppContext& ctx) {
                         return run(command, call.args, ctx);
                       });
}

}  // namespace dariv
