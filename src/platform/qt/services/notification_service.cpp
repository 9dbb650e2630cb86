/*
 * Turns plugin commands into blocking calls to the desktop's notification server on the session
 * bus, and turns its signals back into host events. Registered action types supply the buttons for
 * later notifications, so a type must be registered before a notification names it. Each
 * notification the server accepts is remembered under the server's id; a click looks it up there
 * to rebuild what the page sent, and the closing signal drops it.
 */
#include "platform/qt/services/notification_service.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

#include <memory>

namespace dariv {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

NotificationClient::NotificationClient(AppContext& ctx, QObject* parent) : QObject(parent), ctx_(ctx) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // QtDBus matches these slots by their signature text, so the parameter types must stay those of
  // the signals: an id and a key here, an id and a reason below. Subscribing in the constructor
  // puts both in place before the first notification can be sent.
  bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
              SLOT(on_action_invoked(uint, QString)));
  bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(on_closed(uint, uint)));
}

bool NotificationClient::server_available() const {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetServerInformation"));
  QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
  // An error reply, including the one QtDBus makes when 5000 ms pass without an answer, counts as
  // no server.
  return answer.type() == QDBusMessage::ReplyMessage;
}

bool NotificationClient::server_shows_actions() const {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
  QDBusReply<QStringList> answer = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
  // A failed call gives false as well, so a silent server is treated like one without buttons.
  return answer.isValid() && answer.value().contains(QStringLiteral("actions"));
}

Status NotificationClient::register_action_types(const Json& types) {
  if (!types.is_array()) return make_error("types must be a list");
  for (const auto& t : types) {
    if (!t.is_object() || !t.contains("id") || !t["id"].is_string()) return make_error("an action type needs an id");
    std::vector<std::pair<std::string, std::string>> actions;
    // A type without "actions" is valid: it is stored with an empty list and adds no buttons.
    for (const auto& a : t.value("actions", Json::array())) {
      if (!a.is_object() || !a.contains("id") || !a["id"].is_string()) return make_error("an action needs an id");
      std::string id = a["id"].get<std::string>();
      // notify() puts this key at the head of each action list, so a button using it could not be
      // told from a click on the notification itself.
      if (id == "default") return make_error("the action id \"default\" is the notification's own click");
      actions.emplace_back(id, a.value("title", id));
    }
    // Registering an id again replaces its earlier button list.
    action_types_[t["id"].get<std::string>()] = std::move(actions);
  }
  // Buttons the server would never draw must not be promised: the page then shows plain
  // notifications, and no type stays registered.
  bool wants_buttons = false;
  // Looks at the whole map, including types from earlier calls, and a refusal clears those too.
  // The server is asked only if some type has a button.
  for (const auto& [id, actions] : action_types_) wants_buttons = wants_buttons || !actions.empty();
  if (wants_buttons && !server_shows_actions()) {
    action_types_.clear();
    return make_error("the notification server shows no action buttons");
  }
  return ok_status();
}

CommandResult NotificationClient::notify(const Json& args) {
  auto title = string_arg(args, "title");
  if (!title) return make_error(title.error());
  const std::string body = args.value("body", std::string());
  // The protocol takes one flat list of alternating keys and labels. A type with the action
  // "archive" titled "Archive" gives default, an empty label, archive, Archive.
  QStringList actions{QStringLiteral("default"), QString()};
  std::string type_id;
  if (auto it = args.find("actionTypeId"); it != args.end() && it->is_string()) {
    type_id = it->get<std::string>();
    auto type = action_types_.find(type_id);
    // An unregistered type is refused before anything is sent; an actionTypeId that is absent or
    // not a string just means no buttons.
    if (type == action_types_.end()) return make_error("unknown action type " + type_id);
    for (const auto& [id, label] : type->second) actions << q(id) << q(label);
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  // The order and integer types here form the D-Bus signature of Notify, hence the explicit casts.
  // The 0 asks for a new notification rather than replacing one, and -1 leaves the display time to
  // the server.
  call << QStringLiteral("Dariv") << uint(0) << QStringLiteral("com.zentaquor.app") << q(*title) << q(body)
       << actions
       << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("com.zentaquor.app")}} << int(-1);
  QDBusReply<uint> reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
  if (!reply.isValid()) return make_error("notification failed: " + reply.error().message().toStdString());
  const uint id = reply.value();
  OrderedJson extra = to_ordered(args.value("extra", Json::object()));
  // Kept in the shape the page receives on a click. Assigning by index overwrites an old entry
  // should the server hand out the same id again.
  shown_[id] = OrderedJson{{"id", id},
                           {"title", *title},
                           {"body", body},
                           {"actionTypeId", type_id.empty() ? OrderedJson(nullptr) : OrderedJson(type_id)},
                           {"extra", std::move(extra)}};
  return OrderedJson(id);
}

void NotificationClient::on_action_invoked(uint id, const QString& action_key) {
  auto it = shown_.find(id);
  // The signal is broadcast for notifications of other programs too; an id not in the map is not
  // ours. The entry stays after a click and goes only when the closing signal arrives.
  if (it == shown_.end()) return;
  ctx_.emit("notification-action", OrderedJson{{"actionId", action_key.toStdString()}, {"notification", it->second}});
}

void NotificationClient::on_closed(uint id, uint) { shown_.erase(id); }

Plugin notification_plugin(AppContext& ctx) {
  // Lives as long as the registry that holds the service; the D-Bus connections go with it.
  auto client = std::shared_ptr<NotificationClient>(new NotificationClient(ctx), [](NotificationClient* c) {
    // Deferred to the event loop, so ctx must outlive not just the last copy of the handler but
    // also this pending deletion.
    c->deleteLater();
  });
  Plugin p{"notification", OrderedJson::object(), nullptr};
  p.handle = [client](const std::string& command, Call call, AppContext&) {
    if (command == "is_permission_granted") return call.reply(OrderedJson(client->server_available()));
    if (command == "request_permission")
      return call.reply(OrderedJson(client->server_available() ? "granted" : "denied"));
    if (command == "register_action_types") {
      // A missing "types" becomes a JSON null, which the list check turns into an error.
      auto ok = client->register_action_types(call.args.value("types", Json()));
      return call.reply(ok ? CommandResult(OrderedJson(nullptr)) : CommandResult(make_error(ok.error())));
    }
    if (command == "notify") return call.reply(client->notify(call.args));
    call.reply(make_error("unknown notification command " + command));
  };
  return p;
}

}  // namespace dariv
