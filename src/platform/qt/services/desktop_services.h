// The desktop host's bodies of the services that need the desktop itself. All run on the Qt
// thread, where the bridge delivers calls.
//
//   plugin:opener|open_url            {url}  → null   mailto:, tel:, http:, https: only
//   plugin:opener|open_path           {path} → null   a file in the capability's folders
//   plugin:opener|reveal_item_in_dir  {path} → null   its folder in the file manager
//   plugin:clipboard|write_text       {text, label?} → null
//   plugin:clipboard|read_text        {} → text
//   plugin:dialog|save    {title?, defaultPath?, filters?: [{name, extensions}]} → path | null
//   plugin:dialog|open    {title?, defaultPath?, filters?, multiple?, directory?} → path | [paths] | null
//   plugin:dialog|message {message, title?, kind?} → null
//   plugin:dialog|ask     {message, title?, kind?} → bool (Yes/No)
//   plugin:dialog|confirm {message, title?, kind?} → bool (OK/Cancel)
//   plugin:process|restart {} → answered with an error only when no new process could be started
//   plugin:process|exit    {code?} → null, then the program ends
//
// The dialogs are window-modal on the calling window and answered when the user closes them; the
// event loop keeps running meanwhile.
#pragma once

#include <functional>

#include "platform/services/plugins.h"

namespace dariv {

class QtAppContext;

Plugin opener_plugin();
Plugin clipboard_plugin();
Plugin dialog_plugin(QtAppContext& ctx);
// `before_restart` runs just before the new process starts: it must let go of what the new one
// needs, the single-instance socket above all, or the new process would hand itself over to
// this one and end.
Plugin process_plugin(QtAppContext& ctx, std::function<void()> before_restart);

// Replaces the core's stand-ins for these services, and adds the window service.
void install_desktop_services(QtAppContext& ctx, std::function<void()> before_restart);

}  // namespace dariv
