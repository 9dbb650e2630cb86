"""What new mail turns into in the built program, as the window is hidden or in view: on a private
session bus with the test notification server of tests/desktop (which clicks nothing here), beside a
window manager and a tray host (with_desktop.sh), so that closing the window puts it in the tray.

Mail delivered to the private Dovecot and synchronised while the window is in the tray gives the
desktop notification and no toast; once the window is back and has the focus, each delivery gives
the notification and the in-window mail toast, which is captured light and dark under
DARIV_E2E_OUT. The page may log no error on the way.
"""

import os
import time

import cdp
import notifications_e2e_test as notifications
from app_harness import START_TIMEOUT
from imap_account import ImapAccountHarness

HERE = os.path.dirname(os.path.abspath(__file__))
TOAST = "document.querySelector('.v2-toast-mail')"


class NewMailNoticeTest(ImapAccountHarness):
    server = notifications.NotificationsTest.server
    deliver = notifications.NotificationsTest.deliver
    next_notification = notifications.NotificationsTest.next_notification
    page_errors = notifications.send.SendTest.page_errors
    shot = notifications.send.SendTest.shot

    def window_call(self, command):
        self.session.evaluate(f"window.__DARIV_BRIDGE__.invoke('plugin:window|{command}', '{{}}')", await_promise=True)

    def toast_shot(self, sender, subject, name):
        """Waits for the mail toast of this sender and subject, settled, and captures the window."""
        self.wait(f"!!{TOAST} && {TOAST}.querySelector('.v2-toast-sender').textContent === {sender!r}"
                  f" && {TOAST}.querySelector('.v2-toast-subject').textContent === {subject!r}"
                  f" && !{TOAST}.classList.contains('is-leaving')", f"the mail toast of {sender}", 30)
        self.wait("document.getAnimations().every((a) => a.playState !== 'running')", "the toast to settle")
        return self.shot(name)

    def set_dark(self, dark):
        """The footer's theme switch, pressed when the theme is not the one asked for."""
        self.evaluate(f"document.querySelector('[data-ui=v2]').classList.contains('v2-dark') === {str(dark).lower()}"
                      " || document.querySelector(\".v2-footer button[aria-label='Switch theme']\").click(); 0")
        self.wait(f"{'' if dark else '!'}document.querySelector('[data-ui=v2]').classList.contains('v2-dark')",
                  "the dark theme" if dark else "the light theme")

    def test_a_hidden_window_gets_the_notification_alone_and_one_in_view_the_toast_too(self):
        server = self.server("none")
        self.start_with_account([], "app-new-mail-notice.log",
                                wrapper=(os.path.join(HERE, "with_desktop.sh"), os.path.join(self.home, "display")))
        cdp.wait_for(lambda: (self.db_rows("SELECT history_id FROM accounts")[0][0] or "").startswith("imap-synced-"),
                     START_TIMEOUT, interval=0.5, what="the account's first sync through")

        # In the tray: the notification only.
        self.window_call("close")
        self.wait("document.visibilityState === 'hidden'", "the window in the tray", 30)
        self.deliver(notifications.message(1, "Bo Berg <bo@example.org>", "Första", time.time()))
        first = self.next_notification(server, 0)
        self.assertEqual((first["summary"], first["body"]), ("Bo Berg", "Första"))
        # The toast is decided before the notification's batch is sent: none came.
        self.assertFalse(self.evaluate(f"!!{TOAST}"), "a toast in a hidden window")

        # Back and focused: the notification and the toast, light and then dark.
        self.window_call("show")
        self.window_call("set_focus")
        self.wait("document.visibilityState === 'visible' && document.hasFocus()", "the window back with the focus", 30)
        shots = []
        for n, (sender, subject, dark) in enumerate([("Cia Dahl", "Andra", False), ("Dan Ek", "Tredje", True)], start=2):
            self.set_dark(dark)
            self.deliver(notifications.message(n, f"{sender} <{sender.split()[0].lower()}@example.org>", subject, time.time()))
            shots.append(self.toast_shot(sender, subject, f"new-mail-toast-{'dark' if dark else 'light'}.png"))
            shown = self.next_notification(server, n - 1)
            self.assertEqual((shown["summary"], shown["body"]), (sender, subject))
        self.set_dark(False)
        self.assertLess(shots[1], shots[0] - 20, "the dark mail toast is not darker")
        self.assertEqual(self.page_errors(), [])


if __name__ == "__main__":
    import unittest
    unittest.main()
