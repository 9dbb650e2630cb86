#include "platform/qt/web_profile.h"

#include <QString>
#include <QWebEngineUrlSchemeHandler>

#include "platform/qt/app_scheme.h"

namespace dariv {

QWebEngineProfile* create_web_profile(const std::filesystem::path& app_data_dir,
                                      QWebEngineUrlSchemeHandler* assets, QObject* parent) {
  const std::filesystem::path root = std::filesystem::absolute(app_data_dir);
  auto* profile = new QWebEngineProfile(QLatin1String(kWebProfileName), parent);
  profile->setPersistentStoragePath(QString::fromStdString((root / "webview").string()));
  profile->setCachePath(QString::fromStdString((root / "webview-cache").string()));
  profile->installUrlSchemeHandler(kAppScheme, assets);
  return profile;
}

}  // namespace dariv
