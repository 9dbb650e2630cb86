#include "platform/qt/app_page.h"

#include <QMetaObject>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "lib/logging.h"
#include "platform/qt/app_scheme.h"
#include "platform/qt/bridge.h"
#include "platform/qt/bridge_script.h"

namespace dariv {
namespace {

bool is_frame_content_allowed(const QUrl& url) {
  const QString scheme = url.scheme();
  return is_app_origin(url) || scheme == QLatin1String("about") || scheme == QLatin1String("blob") ||
         scheme == QLatin1String("data");
}

}  // namespace

AppPage::AppPage(QWebEngineProfile* profile, AppContext& ctx, const std::string& window_label, QObject* parent)
    : QWebEnginePage(profile, parent),
      channel_(new QWebChannel(this)),
      bridge_(new Bridge(ctx, window_label, [this] { return url(); }, this)) {
  channel_->registerObject(QLatin1String(kBridgeObjectName), bridge_);
  setWebChannel(channel_, QWebEngineScript::MainWorld);
  scripts().insert(make_bridge_script());
  // The composer's paste with formatting (Ctrl+Shift+V) runs an ordinary paste from the page:
  // Chromium's own handling of that key hands the page plain text only.
  settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, true);
  settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
  if (!is_main_frame) return is_frame_content_allowed(url);
  if (is_app_origin(url)) return true;
  // Refused before any document of that origin exists in this page; the window follows the
  // link in a page that never had a channel.
  QMetaObject::invokeMethod(this, [this, url] { Q_EMIT leaveRequested(url); }, Qt::QueuedConnection);
  return false;
}

QWebEnginePage* AppPage::createWindow(WebWindowType) { return nullptr; }

void AppPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                       const QString& source) {
  auto lvl = spdlog::level::debug;
  if (level == ErrorMessageLevel) lvl = spdlog::level::warn;
  // Chromium's own messages quote whole URLs (a refused fetch of a sign-in redirect carries its
  // code), so every URL is cut to scheme, host and path before it reaches the log file.
  logging::get("brelmo")->log(lvl, "[console] {}:{}: {}",
                              logging::escape_control(logging::cut_urls(source.toStdString())), line,
                              logging::escape_control(logging::cut_urls(message.toStdString())));
}

}  // namespace dariv
