// The fixture of the desktop services tests: the host's context as the program makes it, with no
// window of its own and the desktop services installed, on a data folder of the case's own.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QString>

#include <functional>
#include <memory>

#include "lib/manifest.h"
#include "platform/qt/qt_app_context.h"
#include "platform/qt/services/desktop_services.h"
#include "source_tree.h"

namespace dariv::test {

class DesktopServicesTest : public testing::Test {
 protected:
  // `folder` under XDG_DATA_HOME holds the context's data; `on_restart_released` is what the
  // services call when a restart is let go.
  void start(const QString& folder, std::function<void()> on_restart_released) {
    data_ = QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(folder);
    ASSERT_TRUE(QDir().mkpath(data_));
    auto manifest = generate_app_manifest();
    ASSERT_TRUE(manifest);
    manifest->windows.clear();
    ctx_ = std::make_unique<QtAppContext>(*manifest, data_.toStdString(), default_plugins(manifest->sql_preload.front()),
                                          QString::fromStdString(source_path("tests/desktop/web")));
    install_desktop_services(*ctx_, std::move(on_restart_released));
  }
  void TearDown() override { ctx_.reset(); }

  QString data_;
  std::unique_ptr<QtAppContext> ctx_;
};

}  // namespace dariv::test
