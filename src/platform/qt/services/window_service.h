// "plugin:window|…": the windows of the desktop host as the web application drives them. Runs on
// the Qt thread (the bridge calls from there). An omitted `label` means the calling window.
//
//   create           {label, url, title?, width?, height?} → null. Only pop-outs: the label must be
//                    "compose-<…>" or "thread-<…>" and the url a page of the application (a path
//                    such as "index.html?compose=1"). A label in use is refused.
//   list             {} → labels of the open windows
//   current          {} → the calling window's label
//   state            {label?} → {label, visible, focused, minimized, maximized, innerSize,
//                                outerPosition, scaleFactor}
//   show, set_focus, minimize, toggle_maximize, close {label?} → null
//   start_dragging   {} → null (the calling window follows the pointer; frameless `main`)
//   set_badge_count  {count: number | null} → null (the launcher's count, where the desktop
//                    shows one; a desktop without it ignores the signal)
//
// Moving, resizing, hiding and retitling are not offered: the web application has no use for
// them and a page should not be able to hide a window from the user.
#pragma once

#include "platform/services/plugins.h"

namespace dariv {

class QtAppContext;

Plugin window_plugin(QtAppContext& ctx);

}  // namespace dariv
