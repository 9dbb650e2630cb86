// dariv: the desktop host. The web application in Qt WebEngine windows, the host's commands and
// services behind the bridge.

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QString>

#include <cstdio>
#include <string>
#include <system_error>

#include "lib/allocator.h"
#include "lib/launch_args.h"
#include "lib/logging.h"
#include "lib/manifest.h"
#include "lib/paths.h"
#include "lib/window_events.h"
#include "platform/qt/app_scheme.h"
#include "platform/qt/bridge_script.h"
#include "platform/qt/exit_routes.h"
#include "platform/qt/process_environment.h"
#include "platform/qt/qt_app_context.h"
#include "platform/qt/qt_setup_host.h"
#include "platform/qt/single_instance.h"
#include "platform/qt/services/desktop_services.h"
#include "platform/services/plugins.h"
#include "platform/setup.h"

namespace dariv {
namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "dariv: %s\n", what.c_str());
  return 1;
}

int run(int argc, char** argv) {
  keep_freed_buffers();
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

  // 3. Single-instance hand-over, before anything else starts: a second launch gives its arguments
  //    to the running process and ends here, without a window.
  std::error_code cwd_error;
  const std::string cwd = std::filesystem::current_path(cwd_error).string();
  const std::filesystem::path data_dir = default_app_data_dir(manifest->identifier);
  auto role = claim_single_instance(process_arguments(), cwd, data_dir.string());
  if (!role) return fail("single-instance hand-over: " + role.error());
  if (*role == InstanceRole::handed_over) return 0;

  // 4. Our scheme, which Qt WebEngine accepts only before the application object exists.
  register_app_scheme();

  // 5. The environment Chromium reads when it starts.
  prepare_process_environment();

  // 6. The application, its data folder, the plugin services in their order, the context and the
  //    windows of the manifest; then the setup step, and the event loop until a window or a
  //    command ends it.
  QApplication app(argc, argv);
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/128x128.png")));
  // The splash closes before the main window shows; the program ends when its last window has
  // closed, not when no window happens to be visible.
  QApplication::setQuitOnLastWindowClosed(false);

  if (const auto& script = bridge_script_source(); !script) return fail(script.error());
  if (!ensure_private_dir(data_dir)) return fail("cannot create the application data folder " + data_dir.string());

  PluginRegistry plugins = default_plugins(manifest->sql_preload.front());
  QtAppContext ctx(*manifest, data_dir, std::move(plugins));
  // A restart lets go of the single-instance socket first, or the new process would hand over to us.
  install_desktop_services(ctx, [] { release_single_instance(); });
  ctx.on_last_window_closed([&ctx] { ctx.exit(0); });
  // A logout or `kill` lets the page write its drafts first, as the tray's Quit does.
  route_desktop_exits(ctx);
  ctx.open_windows();
  if (auto listening = listen_for_second_instances(
          [&ctx](const std::vector<std::string>& args, const std::string& dir) { on_second_instance(ctx, args, dir); });
      !listening)
    return fail(listening.error());

  QtSetupHost setup(ctx, *manifest);
  if (auto done = setup_app(setup); !done) {
    logging::get("brelmo")->error("Failed to setup app: {}", done.error());
    release_single_instance();
    return fail("Failed to setup app: " + done.error());
  }
  // Windows that setup closed (the splash, on a hidden start) were only scheduled for deletion,
  // and Qt runs deletions scheduled outside any event loop only when asked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  int code = QApplication::exec();
  release_single_instance();
  return code;
}

}  // namespace
}  // namespace dariv

int main(int argc, char** argv) { return dariv::run(argc, argv); }
