"""A notification server for tests on a private session bus: owns org.freedesktop.Notifications,
records each notification on standard output (one JSON line), and "clicks" an action of any
notification that has one, as a user would, by sending ActionInvoked shortly after: the last one,
or the one named with --click ACTION. With --no-actions it reports no "actions" capability."""

import argparse
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Server(dbus.service.Object):
    def __init__(self, bus, click, actions):
        super().__init__(bus, PATH)
        self.next_id = 0
        self.click = click
        self.actions = actions

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.next_id += 1
        nid = self.next_id
        print(json.dumps({"id": nid, "app": str(app), "summary": str(summary), "body": str(body),
                          "actions": [str(a) for a in actions]}), flush=True)
        keys = [str(a) for a in actions[0::2]]
        chosen = self.click if self.click in keys else (keys[-1] if len(keys) > 1 and self.click is None else None)
        if chosen is not None:
            GLib.timeout_add(300, lambda: (self.ActionInvoked(nid, chosen), False)[1])
        return nid

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"] if self.actions else ["body"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("test-notifications", "dariv", "1", "1.2")

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        self.NotificationClosed(nid, 3)

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, nid, key):
        pass

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--click", help="the action to click; the last one when not given")
    parser.add_argument("--no-actions", action="store_true", help="report no action buttons")
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    server = Server(bus, args.click, not args.no_actions)
    print(json.dumps({"ready": True}), flush=True)
    GLib.MainLoop().run()
    del name, server


if __name__ == "__main__":
    sys.exit(main())
