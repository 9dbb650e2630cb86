/*
 * Makes the program selectable as the handler of mailto links, on Linux through a desktop entry
 * and on Windows through registry keys. On Linux the path of the running executable is escaped
 * into the entry text, the text is written to the user's applications folder, and a helper then
 * refreshes the launchers' cache. The registry variant takes the executable path from its caller
 * and builds the keys one by one. Both report the first failing step as an error, but trouble with
 * the cache helper is only logged.
 */
#include "platform/startup/mail_handler.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

#include "lib/logging.h"
#include "lib/text.h"

extern char** environ;

namespace dariv {
namespace fs = std::filesystem;

namespace {

auto log() { return logging::get("brelmo"); }

// The helper only rebuilds a cache that launchers read; when it is missing or fails the entry is
// still found, only later.
void refresh_desktop_database(const fs::path& applications) {
  // All three standard streams go to /dev/null, so the helper can neither read our input nor mix
  // its messages into our output.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = "update-desktop-database";
  std::string folder = applications.string();
  // argv points into the two local strings, which must therefore live until the spawn call
  // returns; the null pointer ends the list.
  std::vector<char*> argv{program.data(), folder.data(), nullptr};
  pid_t pid = 0;
  // Searches PATH for the helper and returns the error number directly instead of setting errno.
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    log()->info("update-desktop-database not run: {}", std::generic_category().message(rc));
    return;
  }
  int status = 0;
  // Blocks until the helper ends and reaps it, so no zombie process remains; a wait interrupted by
  // a signal is repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    log()->info("update-desktop-database {} ended with status {}", folder, status);
}

}  // namespace

// Quotes a path for the Exec key, which is decoded twice: first as a string value, then as a
// command line. The path /opt/a$b becomes "/opt/a\\$b"; the first decoding leaves \$, the second a
// plain $. A single backslash therefore needs four.
std::string desktop_exec_argument(std::string_view executable) {
  std::string out = "\"";
  for (char c : executable) {
    switch (c) {
      // Inside quotes these four take a backslash; the string level doubles that backslash.
      case '"': out += "\\\\\""; break;
      case '`': out += "\\\\`"; break;
      case '$': out += "\\\\$"; break;
      case '\\': out += "\\\\\\\\"; break;
      // A lone percent sign would start a field code, so a folder named 50%u would have the link
      // inserted into its name.
      case '%': out += "%%"; break;
      // A raw line break would end the key and let the rest of the path become a line of its own.
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

std::string mailto_desktop_entry(std::string_view executable) {
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Dariv\n"
      "Comment=Dariv Mail, a fast local-first email client\n"
      "Exec=";
  entry += desktop_exec_argument(utf8_lossy(executable));
  // The field code stands outside the quoted path, so the launcher passes the link as an argument
  // of its own.
  entry +=
      " %u\n"
      "Terminal=false\n"
      "Categories=Network;Email;\n"
      "MimeType=x-scheme-handler/mailto;\n";
  return entry;
}

Result<fs::path> write_mailto_desktop_entry(const fs::path& executable, const fs::path& data_home,
                                            bool refresh_database) {
  const fs::path applications = data_home / "applications";
  std::error_code ec;
  fs::create_directories(applications, ec);
  if (ec) return make_error("create " + applications.string() + ": " + ec.message());

  // Written beside the entry and renamed over it, so a launcher never reads half an entry.
  const fs::path entry = applications / kDesktopEntryName;
  // Being in the same folder keeps both names on one file system, which rename needs to replace
  // the entry in a single step.
  const fs::path partial = applications / (std::string(kDesktopEntryName) + ".partial");
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << mailto_desktop_entry(executable.string());
    // Closing flushes the buffer, so a full disk may show only now; the stream is tested after
    // this for that reason.
    out.close();
    if (!out) {
      fs::remove(partial, ec);
      return make_error("write " + partial.string() + ": could not write the file");
    }
  }
  fs::rename(partial, entry, ec);
  if (ec) {
    // A separate error code keeps the reason of the failed rename, which the message below still
    // needs.
    std::error_code ignored;
    fs::remove(partial, ignored);
    return make_error("rename " + partial.string() + " → " + entry.string() + ": " + ec.message());
  }
  if (refresh_database) refresh_desktop_database(applications);
  return entry;
}

Status register_mailto_handler() {
  std::error_code ec;
  fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return make_error("executable path: " + ec.message());

  fs::path data_home;
  // A relative XDG_DATA_HOME is passed over: with the value "data" and HOME=/home/u the entry goes
  // under /home/u/.local/share.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    data_home = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    data_home = fs::path(home) / ".local" / "share";
  } else {
    return make_error("no XDG_DATA_HOME or HOME to place the desktop entry in");
  }
  auto written = write_mailto_desktop_entry(executable, data_home);
  if (!written) return make_error(written.error());
  return ok_status();
}

// Stops at the first key or value that fails; what was written before it stays.
Status register_mailto_handler(Registry& registry, std::string_view executable) {
  const std::string exe = utf8_lossy(executable);
  const std::string quoted = "\"" + exe + "\"";

  auto handler = registry.create_key("Software\\Classes\\Dariv.mailto");
  if (!handler) return make_error(handler.error());
  if (auto s = (*handler)->set_string("", "URL:Dariv Mail (mailto)"); !s) return s;
  if (auto s = (*handler)->set_string("URL Protocol", ""); !s) return s;

  auto icon = (*handler)->create_subkey("DefaultIcon");
  if (!icon) return make_error(icon.error());
  // The number after the comma is the icon's index within the executable, here the first one.
  if (auto s = (*icon)->set_string("", quoted + ",0"); !s) return s;

  // %1 quoted on its own: a link is one argument even when the path holds blanks.
  auto command = (*handler)->create_subkey("shell\\open\\command");
  if (!command) return make_error(command.error());
  if (auto s = (*command)->set_string("", quoted + " \"%1\""); !s) return s;

  auto client = registry.create_key("Software\\Clients\\Mail\\Dariv");
  if (!client) return make_error(client.error());
  if (auto s = (*client)->set_string("", "Dariv"); !s) return s;

  auto capabilities = (*client)->create_subkey("Capabilities");
  if (!capabilities) return make_error(capabilities.error());
  if (auto s = (*capabilities)->set_string("ApplicationName", "Dariv"); !s) return s;
  if (auto s = (*capabilities)->set_string("ApplicationDescription", "Dariv Mail, a fast local-first email client"); !s)
    return s;

  auto associations = (*capabilities)->create_subkey("URLAssociations");
  if (!associations) return make_error(associations.error());
  // The value must equal the name of the class key created at the top, since Windows finds the
  // open command through it.
  if (auto s = (*associations)->set_string("mailto", "Dariv.mailto"); !s) return s;

  // Written last, so the list of applications never points at capabilities that are still
  // incomplete. The path is relative to the root of the hive and must match the key built above.
  auto registered = registry.create_key("Software\\RegisteredApplications");
  if (!registered) return make_error(registered.error());
  return (*registered)->set_string("Dariv", "Software\\Clients\\Mail\\Dariv\\Capabilities");
}

}  // namespace dariv
