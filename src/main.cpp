// dariv: the desktop host. The web application in Qt WebEngine windows, the host's commands and
// services behind the bridge.

#include <QApplication>
#include <QGuiApplication>
#include <QString>

#include <cstdio>
#include <string>

#include "lib/manifest.h"
#include "lib/paths.h"
#include "platform/qt/app_scheme.h"
#include "platform/qt/bridge_script.h"
#include "platform/qt/process_environment.h"
#include "platform/qt/qt_app_context.h"
#include "platform/qt/services/desktop_services.h"
#include "platform/services/plugins.h"

namespace dariv {
namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "dariv: %s\n", what.c_str());
  return 1;
}

int run(int argc, char** argv) {
  // 1. The desktop entry names the program to the desktop (task bar grouping, notifications). A
  //    platform that cannot take it simply ignores it.
  QGuiApplication::setDesktopFileName(QStringLiteral("com.zentaquor.app"));

  // 2. The manifest: a value that does not validate stops the start.
  auto manifest = generate_app_manifest();
  if (!manifest) {
    std::fprintf(stderr, "dariv: the application context failed during its creation: %s\n",
                 manifest.error().c_str());
    return 101;
  }

  // 3. Our scheme, which Qt WebEngine accepts only before the application object exists.
  register_app_scheme();

  // 4. The environment Chromium reads when it starts.
  prepare_process_environment();

  // 5. The application, its data folder, the plugin services in their order, the context and the
  //    windows of the manifest; then the event loop until a window or a command ends it.
  QApplication app(argc, argv);
  // The splash closes before the main window shows; the program ends when its last window has
  // closed, not when no window happens to be visible.
  QApplication::setQuitOnLastWindowClosed(false);

  if (const auto& script = bridge_script_source(); !script) return fail(script.error());
  const std::filesystem::path data_dir = default_app_data_dir(manifest->identifier);
  if (!ensure_private_dir(data_dir)) return fail("cannot create the application data folder " + data_dir.string());

  PluginRegistry plugins = default_plugins(manifest->sql_preload.front());
  QtAppContext ctx(*manifest, data_dir, std::move(plugins));
  // The restart hook lets go of the single-instance socket once the hand-over exists.
  install_desktop_services(ctx, {});
  ctx.on_last_window_closed([&ctx] { ctx.exit(0); });
  ctx.open_windows();
  return QApplication::exec();
}

}  // namespace
}  // namespace dariv

int main(int argc, char** argv) { return dariv::run(argc, argv); }
