// The script that gives pages of our origin their bridge: Qt's own qwebchannel.js, read from the
// resource Qt WebEngine ships (:/qtwebchannel/qwebchannel.js, so it always matches the channel's
// protocol version), followed by our bootstrap (:/host/bridge_bootstrap.js), both inside one
// function so the page gains no globals but window.__DARIV_BRIDGE__.
//
// It is injected at document creation, before any script of the page runs, into the main world
// (where the page's own code reads the bridge) and into main frames only: Qt accepts channel
// messages from the main frame alone.
#pragma once

#include <QString>
#include <QWebEngineScript>

#include "lib/result.h"

namespace dariv {

// The script text, read once. Fails when either resource cannot be read (a broken installation).
const Result<QString>& bridge_script_source();

// The script, ready for QWebEnginePage::scripts(); empty when the source could not be read.
QWebEngineScript make_bridge_script();

}  // namespace dariv
