/*
 * Builds a menu from the given items, hangs it on a system tray icon and turns Qt's signals into
 * calls on the application context, which is held by reference and must outlive the tray; tooltip
 * and items are read back from the Qt objects, not from a copy.
 */
#include "platform/qt/tray.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include "lib/window_events.h"

namespace dariv {

QtTray::QtTray(AppContext& app, const std::vector<TrayMenuItem>& items, const std::string& tooltip)
    : menu_(std::make_unique<QMenu>()), icon_(std::make_unique<QSystemTrayIcon>()) {
  for (const auto& item : items) {
    QAction* action = menu_->addAction(QString::fromStdString(item.text));
    // Kept on the action so that items() can return it.
    action->setData(QString::fromStdString(item.id));
    std::string id = item.id;
    connect(action, &QAction::triggered, this, [&app, id] { on_tray_menu_event(app, id); });
  }
  icon_->setIcon(QApplication::windowIcon());
  icon_->setToolTip(QString::fromStdString(tooltip));
  // The context menu is Qt's right-click menu; a left click (Trigger) opens nothing.
  icon_->setContextMenu(menu_.get());
  connect(icon_.get(), &QSystemTrayIcon::activated, this, [&app](QSystemTrayIcon::ActivationReason reason) {
    on_tray_icon_event(app, reason == QSystemTrayIcon::DoubleClick ? TrayIconEvent::double_click : TrayIconEvent::other);
  });
  icon_->show();
}

// Defined here because the header only declares QMenu and QSystemTrayIcon. The icon, declared
// last, is destroyed before the menu it points to but does not own.
QtTray::~QtTray() = default;

Status QtTray::set_tooltip(const std::string& tooltip) {
  icon_->setToolTip(QString::fromStdString(tooltip));
  return ok_status();
}

std::string QtTray::tooltip() const { return icon_->toolTip().toStdString(); }

std::vector<TrayMenuItem> QtTray::items() const {
  std::vector<TrayMenuItem> out;
  for (QAction* a : menu_->actions()) out.push_back({a->data().toString().toStdString(), a->text().toStdString()});
  return out;
}

bool QtTray::available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

}  // namespace dariv
