/*
 * Lets its page navigate freely except into the app's origin in the main frame, and opens no new
 * windows.
 */
#include "platform/qt/outside_page.h"

#include <QMetaObject>

#include "platform/qt/app_scheme.h"

namespace dariv {

OutsidePage::OutsidePage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

bool OutsidePage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
  if (!is_main_frame || !is_app_origin(url)) return true;
  // Queued so that the receiver runs after this call has returned to the web engine and may then
  // replace the page.
  QMetaObject::invokeMethod(this, [this, url] { Q_EMIT returnRequested(url); }, Qt::QueuedConnection);
  return false;
}

QWebEnginePage* OutsidePage::createWindow(WebWindowType) { return nullptr; }

}  // namespace dariv
