// The tray icon `main-tray` with its menu, on QSystemTrayIcon.
//
// Menu choices go to on_tray_menu_event and double clicks to on_tray_icon_event; the menu opens on
// the context click only, never on a left click. On a desktop without a tray host (plain GNOME,
// Xvfb) the icon is still made, so its tooltip can be set, but nothing shows; the main window's
// close button then minimises instead of hiding (window_events.h), so the window stays reachable.
#pragma once

#include <QObject>

#include <memory>
#include <string>
#include <vector>

#include "lib/app_context.h"
#include "platform/setup.h"

class QMenu;
class QSystemTrayIcon;

namespace dariv {

class QtTray final : public QObject, public TrayIcon {
  Q_OBJECT

 public:
  QtTray(AppContext& app, const std::vector<TrayMenuItem>& items, const std::string& tooltip);
  ~QtTray() override;

  Status set_tooltip(const std::string& tooltip) override;
  std::string tooltip() const;
  // The menu's items as (id, text), for tests.
  std::vector<TrayMenuItem> items() const;

  // Whether the desktop has somewhere to show the icon now.
  static bool available();

 private:
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace dariv
