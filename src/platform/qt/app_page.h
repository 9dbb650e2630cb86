// The page of a window while it shows the web application: the only kind of page with a bridge.
//
// Its QWebChannel (with the Bridge registered as "dariv") and the bridge script are attached once,
// when the page is made, and never detached; what keeps other origins away from them is that this
// page's main frame never leaves dariv://localhost. Every main-frame navigation is decided in
// acceptNavigationRequest before a document of the target exists, redirects included: one to
// another origin is refused here and reported through leaveRequested, and the window carries it
// out in a fresh OutsidePage, which has no channel. A document of another origin therefore never
// runs in a page that holds the transport.
//
// Frames inside our pages may show our origin, about:, blob: and data: documents only (the
// content-security policy narrows this further); Qt drops channel messages from any frame but the
// main one. New windows (window.open, target=_blank) are not created.
#pragma once

#include <QUrl>
#include <QWebEnginePage>

#include <string>

class QWebChannel;
class QWebEngineProfile;

namespace dariv {

class AppContext;
class Bridge;

class AppPage final : public QWebEnginePage {
  Q_OBJECT

 public:
  AppPage(QWebEngineProfile* profile, AppContext& ctx, const std::string& window_label,
          QObject* parent = nullptr);

  Bridge& bridge() { return *bridge_; }

 Q_SIGNALS:
  // A navigation of the main frame to another origin was refused; the window may show `url` in a
  // page without a bridge. Emitted from the event loop, never from inside the navigation hook.
  void leaveRequested(const QUrl& url);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                int line, const QString& source) override;

 private:
  QWebChannel* channel_;
  Bridge* bridge_;
};

}  // namespace dariv
