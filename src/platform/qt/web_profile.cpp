#include "platform/qt/web_profile.h"

#include <QString>
#include <QWebEngineSettings>
#include <QWebEngineUrlSchemeHandler>

#include "platform/qt/app_scheme.h"
#include "platform/qt/spell_menu_hook.h"

namespace dariv {

QWebEngineProfile* create_web_profile(const std::filesystem::path& app_data_dir,
                                      QWebEngineUrlSchemeHandler* assets, QObject* parent) {
  const std::filesystem::path root = std::filesystem::absolute(app_data_dir);
  use_bundled_dictionaries();
  auto* profile = new QWebEngineProfile(QLatin1String(kWebProfileName), parent);
  profile->setPersistentStoragePath(QString::fromStdString((root / "webview").string()));
  profile->setCachePath(QString::fromStdString((root / "webview-cache").string()));
  profile->installUrlSchemeHandler(kAppScheme, assets);
  // The app's pages are of a local scheme, which by default may not reach the network at all: a
  // mail's images that the reader chose to load would fail. The pages' own content policy decides
  // what they may load (images from the web, requests only to the listed services).
  profile->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
  return profile;
}

}  // namespace dariv
