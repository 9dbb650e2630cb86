// "plugin:autostart|…": starting the program with the user's session, as an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<identifier>.desktop) that runs this program with exactly one
// argument, "--hidden".
//
//   enable      {} → null   (writes or rewrites the entry)
//   disable     {} → null   (removes it; no entry is not an error)
//   is_enabled  {} → bool
//
// "plugin:deep-link|get_current" {} → the mailto: links among the arguments the process was
// started with, in order, or null when there is none. Links of a later start arrive as the host
// event "single-instance-args".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/services/plugins.h"

namespace dariv {

// The Exec= value that runs `program` with "--hidden", quoted for a desktop entry.
std::string autostart_exec_line(const std::string& program);
std::filesystem::path autostart_entry_path(std::string_view identifier);

// `program`: the file the entry starts (a bundle's own path when the program runs from one).
Plugin autostart_plugin(std::string identifier, std::string program);
Plugin deep_link_plugin(std::vector<std::string> launch_arguments);

// What the entry starts: the single-file bundle ($APPIMAGE) when there is one, else this executable.
std::string current_program_path();

}  // namespace dariv
