// What the process's environment must hold before Qt WebEngine starts.
//
// Chromium's sandbox cannot run as root (CI runs as root), so for root only it is switched off
// through QTWEBENGINE_DISABLE_SANDBOX; a normal user always keeps it. Qt and Chromium put sockets
// in XDG_RUNTIME_DIR and complain, or fall back to shared folders, without one: when it is unset
// or not a private folder of ours, a private one is made under /tmp. Remote debugging stays as the
// environment says: Qt reads QTWEBENGINE_REMOTE_DEBUGGING itself, and nothing here sets it.
#pragma once

#include <string>

namespace dariv {

struct EnvironmentChanges {
  bool sandbox_disabled = false;
  std::string runtime_dir;  // the folder made for XDG_RUNTIME_DIR, empty when the one set was kept
};

// Must run before the QApplication is created.
EnvironmentChanges prepare_process_environment();

}  // namespace dariv
