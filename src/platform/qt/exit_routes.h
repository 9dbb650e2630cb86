// The ways out of the program that the desktop itself takes: a termination signal (SIGTERM, SIGINT,
// SIGHUP; what a logout or `kill` sends) and the session manager's request to save before the
// session ends. Each lets the main page write its drafts first, as the tray's Quit does.
#pragma once

#include <QObject>

namespace dariv {

class AppContext;

// The signals end the program through exit_after_flush. The session's save request waits, its own
// event loop running, for the same flush under the same limit, and leaves the ending to the session
// manager. Call once, on the Qt thread, once the application object exists; `ctx` must outlive it.
void route_desktop_exits(AppContext& ctx);

}  // namespace dariv
