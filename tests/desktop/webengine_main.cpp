// The desktop layer against a real Qt WebEngine: run under a display (xvfb-run). The process
// starts as the program does: our scheme registered before the application, the sandbox off for
// root only, a private runtime folder; and with a home and data folder of its own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <cstdlib>

#include "platform/qt/app_scheme.h"
#include "platform/qt/process_environment.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QTemporaryDir home;
  if (!home.isValid()) return 2;
  ::setenv("HOME", home.path().toUtf8().constData(), 1);
  ::setenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8().constData(), 1);
  dariv::register_app_scheme();
  dariv::prepare_process_environment();
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
