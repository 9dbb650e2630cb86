// Small read-only services the web application asks once and caches:
//
//   plugin:path|resolve_directory  {directory}  → the absolute path of a known folder
//                                                 (appData, appLog, temp, home, download, …)
//   plugin:os|info                 {}           → {platform, family, type, arch, version, locale,
//                                                  exeExtension}
//   plugin:app|info                {}           → {name, version, identifier}
//   plugin:event|emit              {event, payload?}          → null; the event reaches every window
//   plugin:event|emit_to           {target, event, payload?}  → null; only the window `target`
//
// Pure path arithmetic (join, base name, …) needs no host and is done in the web application.
#pragma once

#include "platform/services/plugins.h"

namespace dariv {

Plugin path_plugin();
Plugin os_plugin();
Plugin app_plugin();
Plugin event_plugin();

// The BCP 47 tag of a POSIX locale name: "sv_SE.UTF-8" → "sv-SE"; "C" and "POSIX" → "en-US".
std::string bcp47_of_posix_locale(std::string_view posix);

}  // namespace dariv
