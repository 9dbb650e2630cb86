"""A status-notifier watcher and host for tests on a private session bus.

`tray_watcher.py` owns org.kde.StatusNotifierWatcher, says a host is registered (Qt's tray icon
exports itself over the bus only to a desktop that has one, and otherwise embeds itself in an X
tray, where its tooltip is drawn by the program and never leaves it), and prints each item that
registers as one JSON line {"item": "<bus name>", "path": "<object path>"} after {"ready": true}.
Like a dock, it also listens to the launcher-entry signal through which the program shows its unread
count on its launcher, and prints each as {"badge": {"app": ..., "count": n, "visible": bool}}.

`tray_watcher.py --tooltip NAME PATH` prints, as one JSON line, the ToolTip property of the item
(icon name, title, description), as a tray host reads it to show the tooltip.
"""

import argparse
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
PROPERTIES = "org.freedesktop.DBus.Properties"
# Qt reads the watcher's properties through an interface built from this description, and finds
# none that it does not list.
INTROSPECTION = f"""<node>
 <interface name="{NAME}">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
 </interface>
 <interface name="{PROPERTIES}">
  <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="GetAll"><arg type="s" direction="in"/><arg type="a{{sv}}" direction="out"/></method>
 </interface>
 <interface name="org.freedesktop.DBus.Introspectable">
  <method name="Introspect"><arg type="s" direction="out"/></method>
 </interface>
</node>"""


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.items = []

    @dbus.service.method(NAME, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item names either its bus name (the path is then the standard one) or its path.
        name, path = (str(sender), str(service)) if str(service).startswith("/") else (str(service), "/StatusNotifierItem")
        self.items.append(f"{name}{path}")
        print(json.dumps({"item": name, "path": path}), flush=True)
        self.StatusNotifierItemRegistered(f"{name}{path}")

    @dbus.service.method(NAME, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(NAME, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(NAME, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    def properties(self):
        return {"RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
                "IsStatusNotifierHostRegistered": dbus.Boolean(True),
                "ProtocolVersion": dbus.Int32(0)}

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.properties()[str(prop)]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties()

    @dbus.service.method("org.freedesktop.DBus.Introspectable", in_signature="", out_signature="s",
                         path_keyword="object_path", connection_keyword="connection")
    def Introspect(self, object_path, connection):
        return INTROSPECTION


def tooltip(name, path):
    bus = dbus.SessionBus()
    icon, _, title, description = bus.get_object(name, path).Get(ITEM, "ToolTip", dbus_interface=PROPERTIES)
    return {"icon": str(icon), "title": str(title), "description": str(description)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tooltip", nargs=2, metavar=("NAME", "PATH"), help="print the item's tooltip and end")
    args = parser.parse_args()
    if args.tooltip:
        print(json.dumps(tooltip(*args.tooltip)), flush=True)
        return 0
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    watcher = Watcher(bus)

    def badge(app, props):
        print(json.dumps({"badge": {"app": str(app), "count": int(props.get("count", -1)),
                                    "visible": bool(props.get("count-visible", False))}}), flush=True)
    bus.add_signal_receiver(badge, signal_name="Update", dbus_interface="com.canonical.Unity.LauncherEntry")
    print(json.dumps({"ready": True}), flush=True)
    GLib.MainLoop().run()
    del name, watcher
    return 0


if __name__ == "__main__":
    sys.exit(main())
