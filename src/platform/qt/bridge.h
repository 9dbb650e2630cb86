// The object a page of our origin talks to through its QWebChannel (registered as "dariv").
//
// One Bridge per page. Calls go page → host through the `invoke` slot; answers and host events go
// host → page through the two signals. The bootstrap script (resources/bridge_bootstrap.js)
// wraps this into window.__DARIV_BRIDGE__.
//
// Every call is answered exactly once with the id it came with. Commands may answer on a worker
// thread; the answer is posted to the Qt thread and emitted there, and dropped if the page (and
// its bridge) is gone by then. The caller is the window label given at construction.
//
// The page's current URL is checked on every call: a page that is not on dariv://localhost is
// answered with an error and nothing is dispatched. The web channel is only ever attached to pages
// that stay on our origin (app_page.h), so this check is the second of two.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <string>

#include "lib/dispatcher.h"

namespace dariv {

class AppContext;

inline constexpr char kBridgeObjectName[] = "dariv";

class Bridge final : public QObject {
  Q_OBJECT

 public:
  using UrlSource = std::function<QUrl()>;

  Bridge(AppContext& ctx, std::string window_label, UrlSource page_url, QObject* parent = nullptr);

  const std::string& window_label() const { return window_label_; }

  // Host → page: emits hostEvent. Qt thread only.
  void deliver_event(const QString& event, const QString& payload_json);

 public Q_SLOTS:
  // Page → host: calls command `name` with the JSON text of its arguments.
  void invoke(int id, const QString& name, const QString& args_json);

 Q_SIGNALS:
  // Host → page: the answer to call `id`; `payload` is the result's JSON text when `ok`, else the
  // error text.
  void reply(int id, bool ok, const QString& payload);
  // Host → page: a host event and the JSON text of its payload.
  void hostEvent(const QString& name, const QString& payload_json);

 private:
  Responder responder_for(int id);

  AppContext& ctx_;
  std::string window_label_;
  UrlSource page_url_;
};

}  // namespace dariv
