// "plugin:global-shortcut|…": system-wide key combinations, as X11 key grabs on the root window.
//
//   register        {shortcut} → null     e.g. "CmdOrCtrl+Shift+M"; "CmdOrCtrl" and "CommandOrControl"
//                                         mean Ctrl here, "Super"/"Meta" the logo key
//   unregister      {shortcut} → null
//   unregister_all  {} → null
//   is_registered   {shortcut} → bool
//
// A press and a release of a registered combination go to the window `main` as the host event
// "global-shortcut" with {shortcut, state: "Pressed" | "Released"}; the shortcut is named as it
// was registered. A grab is the same with Caps Lock or Num Lock on. Where the session cannot grab
// keys (Wayland, no display) register says so: "global shortcuts are not supported in this
// session (<platform>)"; a combination another program holds is refused with "the shortcut
// <shortcut> is already taken by another program".
#pragma once

#include <optional>
#include <string>

#include "platform/services/plugins.h"

namespace dariv {

struct ParsedShortcut {
  unsigned modifiers = 0;  // X11 modifier mask
  std::string key;         // the X keysym name of the key ("m", "F5", "space")
};

// nullopt for a combination without a key, with an unknown part or with two keys.
std::optional<ParsedShortcut> parse_shortcut(std::string_view shortcut);

Plugin global_shortcut_plugin(AppContext& ctx);

}  // namespace dariv
