// The launch argument that starts the program hidden (the autostart entry passes it).
#pragma once

#include <span>
#include <string>
#include <vector>

namespace dariv {

// True when any argument, the program path included, is exactly "--hidden": byte for byte, the
// whole argument. "--HIDDEN", "--hidden=1", "-hidden" or "--hidden " do not count.
bool has_hidden_flag_in(std::span<const std::string> args);

// The same test on this process's own command line, read afresh on every call.
bool has_hidden_flag();

// This process's arguments, the program path first.
std::vector<std::string> process_arguments();

}  // namespace dariv
