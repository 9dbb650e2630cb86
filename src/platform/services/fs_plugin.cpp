#include "platform/services/fs_plugin.h"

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

namespace dariv {

Result<std::filesystem::path> scoped_path_arg(const Json& args, std::string_view path_key, std::string_view base_key,
                                              const std::filesystem::path& app_data_dir) {
  auto raw = string_arg(args, path_key);
  if (!raw) return make_error(raw.error());
  std::string full = *raw;
  auto base = args.is_object() ? args.find(std::string(base_key)) : args.end();
  if (base != args.end() && !base->is_null()) {
    if (!base->is_string()) return make_error("invalid `" + std::string(base_key) + "`");
    auto dir = known_folder(base->get<std::string>(), app_data_dir);
    if (!dir) return make_error("unknown base folder `" + base->get<std::string>() + "`");
    if (!full.empty() && full.front() == '/') return make_error("a path under a base folder must be relative");
    full = (*dir / full).string();
  }
  return check_path(full, file_scope(app_data_dir));
}

namespace {

std::string sys_error(std::string_view what, const std::filesystem::path& p, int err) {
  return std::string(what) + " " + p.string() + ": " + std::strerror(err);
}

bool flag(const Json& args, std::string_view key) {
  auto it = args.find(std::string(key));
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

Result<std::string> read_all(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_error(sys_error("cannot open", p, errno));
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return make_error(sys_error("cannot read", p, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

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
Status write_all(const std::filesystem::path& p, std::string_view data, bool append, bool create_new) {
  if (append) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return make_error(sys_error("cannot open", p, errno));
    Status s = write_fd(fd, data, p);
    ::close(fd);
    return s;
  }
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::filesystem::path tmp = p;
  tmp += ".tmp-" + std::to_string(rng());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return make_error(sys_error("cannot create", p, errno));
  Status s = write_fd(fd, data, p);
  if (s && ::fsync(fd) != 0) s = make_error(sys_error("cannot write", p, errno));
  ::close(fd);
  if (s && create_new) {
    if (::link(tmp.c_str(), p.c_str()) != 0) s = make_error(sys_error("cannot create", p, errno));
    ::unlink(tmp.c_str());
    return s;
  }
  if (s && ::rename(tmp.c_str(), p.c_str()) != 0) s = make_error(sys_error("cannot replace", p, errno));
  if (!s) ::unlink(tmp.c_str());
  return s;
}

std::int64_t mtime_ms(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

CommandResult stat_of(const std::filesystem::path& p) {
  struct stat st {}, lst {};
  if (::lstat(p.c_str(), &lst) != 0) return make_error(sys_error("cannot stat", p, errno));
  if (::stat(p.c_str(), &st) != 0) st = lst;
  return OrderedJson{{"isFile", S_ISREG(st.st_mode)},
                     {"isDirectory", S_ISDIR(st.st_mode)},
                     {"isSymlink", S_ISLNK(lst.st_mode)},
                     {"size", static_cast<std::uint64_t>(st.st_size)},
                     {"mtime", mtime_ms(st)}};
}

CommandResult read_dir(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::directory_iterator it(p, ec);
  if (ec) return make_error("cannot list " + p.string() + ": " + ec.message());
  OrderedJson entries = OrderedJson::array();
  for (const auto& entry : it) {
    std::error_code e;
    entries.push_back(OrderedJson{{"name", entry.path().filename().string()},
                                  {"isFile", entry.is_regular_file(e)},
                                  {"isDirectory", entry.is_directory(e)},
                                  {"isSymlink", entry.is_symlink(e)}});
  }
  return entries;
}

CommandResult run(const std::string& command, const Json& args, AppContext& ctx) {
  const auto data_dir = ctx.app_data_dir();
  if (command == "rename") {
    auto from = scoped_path_arg(args, "oldPath", "oldBaseDir", data_dir);
    if (!from) return make_error(from.error());
    auto to = scoped_path_arg(args, "newPath", "newBaseDir", data_dir);
    if (!to) return make_error(to.error());
    if (::rename(from->c_str(), to->c_str()) != 0) return make_error(sys_error("cannot rename", *from, errno));
    return OrderedJson(nullptr);
  }
  static const std::vector<std::string_view> kCommands = {"read_file", "read_text_file", "write_file",
                                                          "write_text_file", "exists", "mkdir",
                                                          "remove", "stat", "read_dir"};
  if (std::find(kCommands.begin(), kCommands.end(), command) == kCommands.end())
    return make_error("unknown fs command " + command);
  auto path = scoped_path_arg(args, "path", "baseDir", data_dir);
  if (!path) return make_error(path.error());
  const auto& p = *path;
  std::error_code ec;
  if (command == "read_file" || command == "read_text_file") {
    auto bytes = read_all(p);
    if (!bytes) return make_error(bytes.error());
    return command == "read_file" ? OrderedJson(encode_base64(*bytes)) : OrderedJson(std::move(*bytes));
  }
  if (command == "write_file" || command == "write_text_file") {
    auto data = string_arg(args, "data");
    if (!data) return make_error(data.error());
    std::string bytes = std::move(*data);
    if (command == "write_file") {
      auto decoded = decode_base64(bytes);
      if (!decoded) return make_error("invalid `data`: " + decoded.error());
      bytes = std::move(*decoded);
    }
    if (auto s = write_all(p, bytes, flag(args, "append"), flag(args, "createNew")); !s) return make_error(s.error());
    return OrderedJson(nullptr);
  }
  if (command == "exists") return OrderedJson(std::filesystem::exists(p, ec));
  if (command == "mkdir") {
    if (flag(args, "recursive")) {
      std::filesystem::create_directories(p, ec);
      if (ec) return make_error("cannot create " + p.string() + ": " + ec.message());
    } else if (::mkdir(p.c_str(), 0755) != 0) {
      return make_error(sys_error("cannot create", p, errno));
    }
    return OrderedJson(nullptr);
  }
  if (command == "remove") {
    if (flag(args, "recursive")) {
      std::filesystem::remove_all(p, ec);
      if (ec) return make_error("cannot remove " + p.string() + ": " + ec.message());
    } else if (::remove(p.c_str()) != 0) {
      return make_error(sys_error("cannot remove", p, errno));
    }
    return OrderedJson(nullptr);
  }
  if (command == "stat") return stat_of(p);
  return read_dir(p);
}

}  // namespace

Plugin fs_plugin() {
  return worker_plugin("fs", OrderedJson::object(),
                       [](const std::string& command, const Call& call, AppContext& ctx) {
                         return run(command, call.args, ctx);
                       });
}

}  // namespace dariv
