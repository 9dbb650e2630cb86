/*
 * Provides two plugins: one switches start at login on and off through a desktop entry in the
 * user's autostart folder, the other reports the mailto links the program was launched with. The
 * autostart state is the entry file itself, so nothing is cached and a change made outside the
 * program shows at the next query. The links are collected once, when the plugin is created.
 */
#include "platform/services/autostart.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace dariv {

// For example, /opt/50%/app becomes "/opt/50%%/app" --hidden, quotes included.
std::string autostart_exec_line(const std::string& program) {
  // Desktop-entry quoting: the argument in double quotes with ", `, $ and \ escaped by a
  // backslash, and that backslash escaped again by the string rule applied first when the file is
  // read ("$" is written "\\$", "\" is written as four). "%" starts a field code and is doubled.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '\\') quoted += "\\\\\\\\";
    else if (c == '"' || c == '`' || c == '$') quoted += std::string("\\\\") + c;
    else if (c == '%') quoted += "%%";
    else quoted += c;
  }
  return quoted + "\" --hidden";
}

std::filesystem::path autostart_entry_path(std::string_view identifier) {
  std::filesystem::path config;
  // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask, and HOME decides
  // instead.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') config = x;
  else if (const char* h = std::getenv("HOME"); h && *h) config = std::filesystem::path(h) / ".config";
  return config / "autostart" / (std::string(identifier) + ".desktop");
}

std::string current_program_path() {
  // Inside an AppImage, /proc/self/exe points into a mount that vanishes on exit; APPIMAGE names
  // the bundle file, which is still there at the next login.
  if (const char* bundle = std::getenv("APPIMAGE"); bundle && bundle[0] == '/') return bundle;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("dariv") : exe.string();
}

Plugin autostart_plugin(std::string identifier, std::string program) {
  return worker_plugin(
      "autostart", {{"args", OrderedJson::array({"--hidden"})}},
      [identifier, program](const std::string& command, const Call&, AppContext&) -> CommandResult {
        const auto entry = autostart_entry_path(identifier);
        std::error_code ec;
        if (command == "is_enabled") return OrderedJson(std::filesystem::exists(entry, ec));
        if (command == "disable") {
          // Removing a file that does not exist sets no error, so disabling twice succeeds.
          std::filesystem::remove(entry, ec);
          if (ec) return make_error("cannot remove " + entry.string() + ": " + ec.message());
          return OrderedJson(nullptr);
        }
        if (command != "enable") return make_error("unknown autostart command " + command);
        // The error code is not read here: without the folder the stream fails to open, and the
        // check after close() reports it.
        std::filesystem::create_directories(entry.parent_path(), ec);
        std::ofstream out(entry, std::ios::trunc);
        out << "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Dariv\nComment=Dariv startup script\n"
            << "Exec=" << autostart_exec_line(program) << "\nStartupNotify=false\nTerminal=false\n";
        // Closing flushes the buffer, so a write that fails only then, as on a full disk, is still
        // caught below.
        out.close();
        if (!out) return make_error("cannot write " + entry.string());
        return OrderedJson(nullptr);
      });
}

Plugin deep_link_plugin(std::vector<std::string> launch_arguments) {
  OrderedJson links = OrderedJson::array();
  for (std::size_t i = 1; i < launch_arguments.size(); ++i) {
    const auto& a = launch_arguments[i];
    // Shorter arguments simply give a shorter string. Only this copy is lowercased: MailTo:x
    // matches and is passed on in its original spelling.
    std::string scheme = a.substr(0, 7);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme == "mailto:") links.push_back(a);
  }
  Plugin p{"deep-link", {{"schemes", OrderedJson::array({"mailto"})}}, nullptr};
  p.handle = [links](const std::string& command, Call call, AppContext&) {
    if (command != "get_current") return call.reply(make_error("unknown deep-link command " + command));
    call.reply(links.empty() ? OrderedJson(nullptr) : links);
  };
  return p;
}

}  // namespace dariv
