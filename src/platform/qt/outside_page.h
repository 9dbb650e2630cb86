// The page of a window while it shows a document of any other origin. It has no channel and no
// injected script, so such a document has neither window.__DARIV_BRIDGE__ nor
// qt.webChannelTransport, and nothing it does reaches the host.
//
// A main-frame navigation back to dariv://localhost is refused here and reported through
// returnRequested: the window shows our origin again in a fresh AppPage, so a document of another
// origin is never still alive in a page whose channel is attached.
#pragma once

#include <QUrl>
#include <QWebEnginePage>

class QWebEngineProfile;

namespace dariv {

class OutsidePage final : public QWebEnginePage {
  Q_OBJECT

 public:
  explicit OutsidePage(QWebEngineProfile* profile, QObject* parent = nullptr);

 Q_SIGNALS:
  // A navigation of the main frame to our origin was refused; emitted from the event loop.
  void returnRequested(const QUrl& url);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  // What a page of another origin writes to its console is not ours to print or keep.
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}
};

}  // namespace dariv
