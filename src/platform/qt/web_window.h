// A top-level window of the program: a QWebEngineView configured from one window of the manifest,
// and the HostWindow that commands reach it by.
//
// The view always holds one of two pages: an AppPage (with the bridge) while it shows our origin,
// an OutsidePage (without) while it shows anything else. navigate() picks the kind from the URL,
// and a navigation that crosses between the two is carried out by replacing the page; the old
// page is deleted from the event loop.
//
// The close button of the main window only puts it away (on_main_window_event); close() itself,
// and the close button of every other window, closes for good.
//
// Closing a window destroys it (Qt::WA_DeleteOnClose): `closed` is emitted at once, so that the
// label stops naming it immediately, and the object itself is deleted from the event loop, since
// the call that closed it may still be running in its own bridge.
//
// show, hide, set_focus and close are for the Qt thread, where the synchronous commands run; from
// any other thread they fail without touching the window. is_visible only reads a flag.
#pragma once

#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>

#include <string>

#include "lib/app_context.h"
#include "lib/manifest.h"

class QWebEngineProfile;
class QWebEngineView;

namespace dariv {

class Bridge;

class WebWindow final : public QWidget, public HostWindow {
  Q_OBJECT

 public:
  WebWindow(const WindowConfig& config, AppContext& ctx, QWebEngineProfile* profile, QWidget* parent = nullptr);
  ~WebWindow() override;

  // Shows `url` in a page of the right kind.
  void navigate(const QUrl& url);

  QWebEngineView* view() const { return view_; }
  QWebEnginePage* page() const;
  // The bridge of the current page; nullptr while the window shows another origin.
  Bridge* bridge() const;

  std::string label() const override { return label_; }
  bool is_visible() const override;
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Status close() override;
  Result<std::string> current_url() const override;
  Status navigate(const std::string& url) override;
  Status minimize() override;
  Status unminimize() override;
  Status set_decorations(bool on) override;
  Status open_devtools() override;

 Q_SIGNALS:
  // The window has been closed and will be deleted; its label names nothing any more.
  void closed(const QString& label);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void use_app_page();
  void use_outside_page();
  void replace_page(QWebEnginePage* page);
  void center_on_screen();
  void hand_over_then_close();

  std::string label_;
  AppContext& ctx_;
  QWebEngineProfile* profile_;
  QWebEngineView* view_;
  QPointer<QWebEnginePage> current_page_;
  QPointer<QWebEngineView> devtools_;
  // Set by close(): a close the program asks for is final; one from the window manager (the
  // close button) goes through on_main_window_event.
  bool closing_for_good_ = false;
  // A pop-out's close waits for its page to send what waits out its undo delay (see closeEvent).
  bool handing_over_ = false;
  bool handed_over_ = false;
};

}  // namespace dariv
