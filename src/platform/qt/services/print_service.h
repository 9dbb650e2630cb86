// "plugin:print|print_html": printing a document the web application built.
//
//   print_html  {html, title?} → true when it printed, false when the user cancelled the dialog.
//               The document is laid out in a hidden web view of its own: scripts off, a private
//               profile that keeps nothing, and every request refused but the document itself and
//               `data:` addresses, so a message's remote images and trackers are never fetched.
//               The system's print dialog opens over the calling window; the answer comes when
//               printing has ended.
//
// A page cannot print a frame of its own through Qt 6.4's web engine (its print request names no
// frame, and the page offers only PDF output), hence this path.
//
// For tests: with DARIV_PRINT_TO_PDF naming a file, the same layout is written to that PDF file by
// the engine, without a dialog.
#pragma once

#include "platform/services/plugins.h"

namespace dariv {

class QtAppContext;

inline constexpr char kPrintToPdfVariable[] = "DARIV_PRINT_TO_PDF";

Plugin print_plugin(QtAppContext& ctx);

}  // namespace dariv
