#include "platform/qt/services/window_service.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWindow>

#include <optional>
#include <string_view>
#include <utility>

#include "platform/qt/app_scheme.h"
#include "platform/qt/qt_app_context.h"
#include "platform/qt/web_window.h"

namespace dariv {
namespace {

bool is_popout_label(const std::string& label) {
  for (std::string_view prefix : {"compose-", "thread-"})
    if (label.size() > prefix.size() && label.rfind(prefix, 0) == 0) return true;
  return false;
}

// A page of the application given as a path relative to its root; nothing that could name
// another origin or climb out of the root.
bool is_app_page(const std::string& url) {
  if (url.empty() || url.front() == '/' || url.find("..") != std::string::npos || url.find("//") != std::string::npos)
    return false;
  auto path_end = url.find_first_of("?#");
  return url.substr(0, path_end).find(':') == std::string::npos;
}

CommandResult create(QtAppContext& ctx, const Json& args) {
  auto label = string_arg(args, "label");
  if (!label) return make_error(label.error());
  if (!is_popout_label(*label)) return make_error("only compose-* and thread-* windows can be created");
  auto url = string_arg(args, "url");
  if (!url) return make_error(url.error());
  if (!is_app_page(*url)) return make_error("the page must be one of the application's own");
  if (ctx.web_window(*label)) return make_error("a window labelled " + *label + " already exists");
  WindowConfig config;
  config.label = *label;
  config.page = *url;
  config.title = args.value("title", std::string("Dariv"));
  config.width = args.value("width", 900);
  config.height = args.value("height", 700);
  config.center = args.value("center", false);
  config.min_width = 400;
  config.min_height = 300;
  // Composer windows keep the host's drop handling; thread windows hand drops to the page.
  config.file_drop = label->rfind("compose-", 0) == 0;
  if (config.width <= 0 || config.height <= 0) return make_error("invalid window size");
  WebWindow* window = ctx.open_window(config);
  if (!window) return make_error("cannot create window " + *label);
  (void)window->show();
  (void)window->set_focus();
  return OrderedJson(nullptr);
}

OrderedJson state_of(WebWindow& w) {
  QWindow* handle = w.windowHandle();
  return OrderedJson{{"label", w.label()},
                     {"visible", w.isVisible()},
                     {"focused", w.isActiveWindow()},
                     {"minimized", w.isMinimized()},
                     {"maximized", w.isMaximized()},
                     {"innerSize", {{"width", w.width()}, {"height", w.height()}}},
                     {"outerPosition", {{"x", w.frameGeometry().x()}, {"y", w.frameGeometry().y()}}},
                     {"scaleFactor", handle ? handle->devicePixelRatio() : 1.0}};
}

// The edges and corners a frameless window can be resized from, as the page names them.
std::optional<Qt::Edges> edges_named(std::string_view name) {
  static constexpr std::pair<std::string_view, Qt::Edges> kEdges[] = {
      {"top", Qt::TopEdge},
      {"bottom", Qt::BottomEdge},
      {"left", Qt::LeftEdge},
      {"right", Qt::RightEdge},
      {"top-left", Qt::TopEdge | Qt::LeftEdge},
      {"top-right", Qt::TopEdge | Qt::RightEdge},
      {"bottom-left", Qt::BottomEdge | Qt::LeftEdge},
      {"bottom-right", Qt::BottomEdge | Qt::RightEdge},
  };
  for (const auto& [edge_name, edges] : kEdges)
    if (edge_name == name) return edges;
  return std::nullopt;
}

constexpr char kPointerNotPressed[] = "the mouse button is not pressed";

// A move of the window asked for by a press in its title bar, handed to the window system only
// once the pointer has travelled the platform's drag distance with the button still down. A window
// manager that has taken a move over keeps the pointer until the button comes up, so starting at
// the press itself would take the rest of every click from the page: the second press of a
// double-click on the title bar would never arrive there as one. Watches the window's own mouse
// events and goes away with the release, with the next press, or once the move has started.
class PendingMove final : public QObject {
 public:
  static void arm(QWindow* window) {
    for (auto* earlier : window->findChildren<PendingMove*>(QString(), Qt::FindDirectChildrenOnly)) delete earlier;
    new PendingMove(window);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* window = static_cast<QWindow*>(watched);
    switch (event->type()) {
      case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!(mouse->buttons() & Qt::LeftButton)) {
          stop_watching(window);
        } else if ((mouse->globalPosition().toPoint() - origin_).manhattanLength() >=
                   QGuiApplication::styleHints()->startDragDistance()) {
          stop_watching(window);
          window->startSystemMove();
        }
        break;
      }
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::Hide:
        stop_watching(window);
        break;
      default:
        break;
    }
    return false;
  }

 private:
  explicit PendingMove(QWindow* window) : QObject(window), origin_(QCursor::pos()) { window->installEventFilter(this); }

  // At once, not with the deletion: more of the window's events can come before that.
  void stop_watching(QWindow* window) {
    window->removeEventFilter(this);
    deleteLater();
  }

  QPoint origin_;
};

void set_badge(std::optional<std::int64_t> count) {
  // The launcher entry protocol that docks and task bars on Linux listen to.
  QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/zentaquor/app"),
                                                   QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                   QStringLiteral("Update"));
  QVariantMap props{{QStringLiteral("count"), QVariant::fromValue<qint64>(count.value_or(0))},
                    {QStringLiteral("count-visible"), count.has_value() && *count > 0}};
  signal << QStringLiteral("application://com.zentaquor.app.desktop") << props;
  QDBusConnection::sessionBus().send(signal);
}

CommandResult run(QtAppContext& ctx, const std::string& command, const Call& call) {
  const Json& args = call.args;
  if (command == "create") return create(ctx, args);
  if (command == "current") return OrderedJson(call.caller.window_label);
  if (command == "list") {
    OrderedJson labels = OrderedJson::array();
    for (const auto& label : ctx.window_labels()) labels.push_back(label);
    return labels;
  }
  if (command == "set_badge_count") {
    auto it = args.find("count");
    if (it == args.end() || it->is_null()) set_badge(std::nullopt);
    else if (it->is_number_integer()) set_badge(it->get<std::int64_t>());
    else return make_error("count must be a whole number or null");
    return OrderedJson(nullptr);
  }
  std::string label = call.caller.window_label;
  if (auto it = args.find("label"); it != args.end() && it->is_string()) label = it->get<std::string>();
  WebWindow* w = ctx.web_window(label);
  if (!w) return make_error("window not found: " + label);
  auto done = [](Status s) -> CommandResult {
    if (!s) return make_error(s.error());
    return OrderedJson(nullptr);
  };
  if (command == "state") return state_of(*w);
  if (command == "show") return done(w->show());
  if (command == "set_focus") return done(w->set_focus());
  if (command == "close") {
    // The page's close button stands for the window manager's, so `main` is only put away (to the
    // tray, or to the task bar without one) and keeps its page. WebWindow::close() is the program's
    // own, final close: for `main` it would end the program.
    static_cast<QWidget*>(w)->close();
    return OrderedJson(nullptr);
  }
  if (command == "minimize") {
    w->showMinimized();
    return OrderedJson(nullptr);
  }
  if (command == "toggle_maximize") {
    if (w->isMaximized()) w->showNormal();
    else w->showMaximized();
    return OrderedJson(nullptr);
  }
  if (command == "start_dragging") {
    QWindow* handle = w->windowHandle();
    if (!handle) return make_error("the window system refused to move the window");
    // The call comes after the page saw the press; by then the press may already be over.
    if (!(QGuiApplication::mouseButtons() & Qt::LeftButton)) return make_error(kPointerNotPressed);
    PendingMove::arm(handle);
    return OrderedJson(nullptr);
  }
  if (command == "start_resizing") {
    auto edge = string_arg(args, "edge");
    if (!edge) return make_error(edge.error());
    auto edges = edges_named(*edge);
    if (!edges)
      return make_error("unknown edge \"" + *edge +
                        "\": one of top, bottom, left, right, top-left, top-right, bottom-left, bottom-right");
    QWindow* handle = w->windowHandle();
    if (!handle) return make_error("the window system refused to resize the window");
    // A window manager that takes a resize over holds the pointer until the button comes up: with
    // the button already up, the window would follow the pointer until the next click.
    if (!(QGuiApplication::mouseButtons() & Qt::LeftButton)) return make_error(kPointerNotPressed);
    if (!handle->startSystemResize(*edges)) return make_error("the window system refused to resize the window");
    return OrderedJson(nullptr);
  }
  return make_error("unknown window command " + command);
}

}  // namespace

Plugin window_plugin(QtAppContext& ctx) {
  Plugin p{"window", OrderedJson::object(), nullptr};
  p.handle = [&ctx](const std::string& command, Call call, AppContext&) {
    CommandResult result = make_error("");
    try {
      result = run(ctx, command, call);
    } catch (const std::exception& ex) {
      result = make_error("window " + command + " failed: " + ex.what());
    }
    call.reply(std::move(result));
  };
  return p;
}

}  // namespace dariv
