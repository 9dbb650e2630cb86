// What the process's environment must hold before Qt WebEngine starts.
//
// Chromium's sandbox cannot run as root (CI runs as root), so for root only it is switched off
// through QTWEBENGINE_DISABLE_SANDBOX; a normal user always keeps it. Qt and Chromium put sockets
// in XDG_RUNTIME_DIR and complain, or fall back to shared folders, without one: when it is unset
// or not a private folder of ours, a private one is made under /tmp. Remote debugging stays as the
// environment says: Qt reads QTWEBENGINE_REMOTE_DEBUGGING itself, and nothing here sets it.
//
// Chromium told to draw without the GPU (`--disable-gpu` among QTWEBENGINE_CHROMIUM_FLAGS) hands
// Qt frames drawn in software. Qt's default scene graph would still compose the window through
// OpenGL, which on a machine without a GPU is emulated on the UI thread for every frame of the
// page, a pulsing dot included; that thread also carries every bridge call, so each call waits
// behind those frames. Qt's software scene graph copies only the changed pixels, so it is chosen
// then (QT_QUICK_BACKEND "software"), unless the environment already names a scene graph.
#pragma once

#include <string>

namespace dariv {

struct EnvironmentChanges {
  bool sandbox_disabled = false;
  std::string runtime_dir;  // the folder made for XDG_RUNTIME_DIR, empty when the one set was kept
  bool software_scene_graph = false;  // QT_QUICK_BACKEND was set to "software" here
};

// Must run before the QApplication is created.
EnvironmentChanges prepare_process_environment();

}  // namespace dariv
