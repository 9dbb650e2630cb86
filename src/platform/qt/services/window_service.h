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
//   show, set_focus, minimize, toggle_maximize {label?} → null
//   close            {label?} → null, as the window's close button: `main` is put away (hidden to
//                    the tray, minimised without one), any other window closes
//   start_dragging   {} → null, called on a press in the title bar of a frameless window: once the
//                    pointer moves with the button still down, the window system moves the window
//                    with it; a press that ends without moving (a click, a double-click) stays the
//                    page's
//   start_resizing   {edge} → null, called on a press on a window edge: the window system resizes
//                    the window from that edge or corner ("top", "bottom", "left", "right",
//                    "top-left", "top-right", "bottom-left" or "bottom-right"; any other edge is
//                    refused) until the button comes up
//                    Both are refused while the left mouse button is not pressed: the press the
//                    page answered is over, and nothing should follow the pointer.
//   set_badge_count  {count: number | null} → null (the launcher's count, where the desktop
//                    shows one; a desktop without it ignores the signal)
//
// Moving and resizing to given geometry, hiding and retitling are not offered: the web application
// has no use for them and a page should not be able to hide a window from the user. The drags
// above only hand the pointer to the window system, which leaves the user in charge.
#pragma once

#include "platform/services/plugins.h"

namespace dariv {

class QtAppContext;

Plugin window_plugin(QtAppContext& ctx);

}  // namespace dariv
