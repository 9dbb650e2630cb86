// "plugin:notification|…": desktop notifications over org.freedesktop.Notifications (the session
// bus), with action buttons whose clicks come back to the web application.
//
//   is_permission_granted  {} → bool: true when a notification server answers on the bus
//   request_permission     {} → "granted" | "denied", by the same test (there is nothing to ask)
//   register_action_types  {types: [{id, actions: [{id, title}]}]} → null; fails when a type has
//                          actions and the server lacks the "actions" capability
//   notify                 {title, body?, actionTypeId?, extra?} → the notification's id
//
// A click on an action of one of our notifications (or on the notification itself, action id
// "default") is sent to every window as the host event "notification-action" with
// {actionId, notification: {id, title, body, actionTypeId, extra}}. Signals about other programs'
// notifications are ignored.
#pragma once

#include <QObject>
#include <QString>

#include <map>
#include <mutex>

#include "platform/services/plugins.h"

namespace dariv {

class QtAppContext;

class NotificationClient final : public QObject {
  Q_OBJECT

 public:
  explicit NotificationClient(AppContext& ctx, QObject* parent = nullptr);

  bool server_available() const;
  // Whether the server draws action buttons (the "actions" capability).
  bool server_shows_actions() const;
  Status register_action_types(const Json& types);
  CommandResult notify(const Json& args);

 private Q_SLOTS:
  // From the notification server, on the Qt thread.
  void on_action_invoked(uint id, const QString& action_key);
  void on_closed(uint id, uint reason);

 private:
  AppContext& ctx_;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> action_types_;
  std::map<uint, OrderedJson> shown_;  // our notifications still on screen, by server id
};

Plugin notification_plugin(AppContext& ctx);

}  // namespace dariv
