"""Mailto links, the global compose shortcut and the tray's unread count in the built program, as a
desktop hands them over.

The program runs under Xvfb beside a tray host and, when installed, a window manager (see
with_desktop.sh); it is started with a mailto link, launched a second time with two more and an
option, and the compose shortcut is pressed on the display with xdotool, before and after a reload
of the main page. Screenshots go to DARIV_E2E_OUT.

The tray icon's tooltip is drawn by the program itself in an X tray, where no other client can read
it; a desktop with a status-notifier host gets the icon over D-Bus instead, tooltip and all. The
unread case gives the program a private session bus with the test watcher of tests/desktop as that
host, two IMAP accounts on a private Dovecot, and reads the tooltip the way a tray host does.
"""

import imaplib
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import time

import app_e2e_test as app
import cdp
from app_harness import START_TIMEOUT, AppHarness
from notifications_e2e_test import message

HERE = os.path.dirname(os.path.abspath(__file__))
# Debian's interpreter, which has python3-dbus, whatever else comes first on the PATH.
DBUS_PYTHON = "/usr/bin/python3"
WATCHER = os.path.join(HERE, "..", "desktop", "tray_watcher.py")
# The launcher entry the program names in its count signals: its desktop file's.
APP_URI = "application://com.zentaquor.app.desktop"
SENDER = "Ann Example <ann@example.org>"
OPEN = ".v2-cw[role=dialog]"
COUNT = f"document.querySelectorAll('{OPEN}').length + document.querySelectorAll('.v2-compose-tab').length"


class DesktopTiesTest(AppHarness):
    def setUp(self):
        super().setUp()
        self.display_file = os.path.join(self.home, "display")

    def display_env(self):
        def read():
            try:
                with open(self.display_file) as f:
                    display, authority = f.read().split("\n")[:2]
                return dict(self.env, DISPLAY=display, XAUTHORITY=authority)
            except (FileNotFoundError, ValueError):
                return None
        return cdp.wait_for(read, 30, what="the test display")

    def press_compose_shortcut(self):
        done = subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+shift+m"], env=self.display_env(),
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)

    def compose_count(self):
        return self.session.evaluate(COUNT)

    def settled_count(self):
        """The number of compose windows once it has stopped changing for a second."""
        last, since = None, time.monotonic()
        while time.monotonic() - since < 1.0:
            now = self.compose_count()
            if now != last:
                last, since = now, time.monotonic()
            time.sleep(0.1)
        return last

    def open_window_is_empty(self):
        return self.session.evaluate(
            f"(() => {{ const w = document.querySelector('{OPEN}'); if (!w) return false;"
            " const subject = w.querySelector('.v2-compose-subject-input');"
            " return !!subject && subject.value === '' && !/@/.test(w.innerText); })()")

    def test_mailto_launches_open_one_composer_each_and_the_shortcut_an_empty_one(self):
        self.start("mailto:a@b.se", log_name="app-desktop-ties.log",
                   wrapper=(os.path.join(HERE, "with_desktop.sh"), self.display_file))
        self.session = self.booted_main_session()
        try:
            cdp.wait_for(lambda: self.compose_count() == 1, 30, what="one compose window for the start link")
            self.assertEqual(self.settled_count(), 1)
            self.assertIn("a@b.se", self.session.evaluate(f"document.querySelector('{OPEN}').innerText"))

            second = subprocess.run([self.app, "mailto:a@b.se", "--x", "mailto:c@d.se"], env=self.env,
                                    capture_output=True, timeout=60)
            self.assertEqual(second.returncode, 0, second.stderr.decode(errors="replace"))
            cdp.wait_for(lambda: self.compose_count() == 3, 30, what="a compose window for each mailto argument")
            self.assertEqual(self.settled_count(), 3, "none for the option")

            # The main window goes to the tray; the shortcut brings it back with an empty composer.
            self.session.evaluate("window.__DARIV_BRIDGE__.invoke('plugin:window|close', '{}')", await_promise=True)
            cdp.wait_for(lambda: self.session.evaluate("document.visibilityState") == "hidden", 30,
                         what="the main window hidden")
            self.press_compose_shortcut()
            cdp.wait_for(lambda: self.session.evaluate("document.visibilityState") == "visible", 30,
                         what="the main window shown by the shortcut")
            cdp.wait_for(lambda: self.compose_count() == 4, 30, what="a compose window from the shortcut")
            self.assertEqual(self.settled_count(), 4, "one press, one composer")
            self.assertTrue(self.open_window_is_empty(), "the shortcut's composer is empty")
            self.screenshot(self.session, "desktop-ties-shortcut.png")

            # A reload registers the shortcut again over the registration the old page left.
            self.session.evaluate("window.__reloading = true; 0")
            self.session.call("Page.reload", ignoreCache=True)
            cdp.wait_for(lambda: self.session.evaluate(
                "!window.__reloading && !!document.querySelector('[data-ui=v2]')"), START_TIMEOUT,
                interval=0.2, what="the main page after the reload")
            before = self.settled_count()
            self.press_compose_shortcut()
            cdp.wait_for(lambda: self.compose_count() == before + 1, 30,
                         what="a compose window from the shortcut after the reload")
            self.assertTrue(self.open_window_is_empty())
            self.assertNotIn("Failed to register global shortcut", self.logged())
        finally:
            self.session.close()

    def private_session_bus(self):
        """A session bus of this test's own for the program and the watcher; it ends with the test."""
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)

        def stop():
            bus.terminate()
            bus.wait(timeout=20)
            bus.stdout.close()
        self.addCleanup(stop)
        address = bus.stdout.readline().decode().strip()
        self.assertTrue(address, "dbus-daemon gave no bus address")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def tray_watcher(self):
        """Starts the watcher on the private bus; answers a reader of the program's tray icon's tooltip."""
        lines = os.path.join(self.home, "tray-items.jsonl")
        proc = subprocess.Popen(["sh", "-c", 'exec "$1" "$2" > "$3"', "sh", DBUS_PYTHON, WATCHER, lines],
                                env=self.env, stdin=subprocess.PIPE, start_new_session=True)

        def stop():
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGTERM)
            proc.wait(timeout=20)
            proc.stdin.close()
        self.addCleanup(stop)

        def read():
            if proc.poll() is not None:
                raise AssertionError(f"the tray watcher ended with {proc.returncode}")
            try:
                with open(lines, encoding="utf-8") as f:
                    return [json.loads(line) for line in f.read().split("\n")[:-1] if line.strip()]
            except FileNotFoundError:
                return []
        cdp.wait_for(lambda: read()[:1] == [{"ready": True}], 30, what="the tray watcher on the private bus")

        def tooltip():
            items = [line for line in read() if "item" in line]
            if not items:
                return None
            self.assertEqual(len(items), 1, f"one tray icon: {items}")
            done = subprocess.run([DBUS_PYTHON, WATCHER, "--tooltip", items[0]["item"], items[0]["path"]],
                                  env=self.env, capture_output=True, text=True, timeout=30)
            self.assertEqual(done.returncode, 0, done.stderr)
            return json.loads(done.stdout)
        # The launcher counts the program sent, in order, as a dock hears them.
        tooltip.badges = lambda: [line["badge"] for line in read() if "badge" in line]
        return tooltip

    def start_dovecot(self, layout):
        if shutil.which("dovecot") is None:
            if os.environ.get("CI") == "true":
                self.fail("dovecot is not installed")
            self.skipTest("dovecot is not installed")
        layout_file = os.path.join(self.home, "layout.json")
        with open(layout_file, "w") as f:
            json.dump(layout, f)
        script = os.path.join(HERE, "..", "..", "scripts", "peers", "dovecot_peer.py")
        return self.start_peer([sys.executable, script, "--messages", "0", "--users", "2", "--layout", layout_file])

    def set_seen(self, peer, user, subjects):
        """Marks the inbox messages with these subjects read on the server, as another client would
        (before the start: the program finds them read)."""
        imap = imaplib.IMAP4(peer["host"], peer["plain"])
        try:
            imap.login(user, peer["password"])
            imap.select("INBOX")
            for subject in subjects:
                found = imap.search(None, "SUBJECT", f'"{subject}"')[1][0].split()
                self.assertEqual(len(found), 1, f"{user}: one message {subject!r}")
                self.assertEqual(imap.store(found[0], "+FLAGS", "\\Seen")[0], "OK")
        finally:
            imap.logout()

    def test_the_tray_tooltip_counts_unread_inbox_threads_of_every_account(self):
        now = time.time()

        subjects = [f"Olast {n}" for n in range(3)]
        # Each user gets three unread threads and one read; the second reads one more before the
        # start, leaving three and two. A read thread and a thread outside the inbox count for nothing.
        # The read one is the newest: the window opens the newest thread and marks it read.
        layout = {"folders": [
            {"name": "INBOX", "messages": [
                {"text": message(n, SENDER, subject, now - 3600 * (n + 1)).decode(), "internal_date": int(now - 3600 * (n + 1))}
                for n, subject in enumerate(subjects)] + [
                {"text": message(8, SENDER, "Redan läst", now - 600).decode(), "internal_date": int(now - 600),
                 "flags": ["\\Seen"]}]},
            {"name": "Arkiv", "messages": [
                {"text": message(9, SENDER, "Olast i arkivet", now - 7200).decode(), "internal_date": int(now - 7200)}]}]}
        peer = self.start_dovecot(layout)
        first, second = peer["users"][:2]
        self.set_seen(peer, second, subjects[:1])

        self.first_start("app-tray-first.log")
        db = sqlite3.connect(os.path.join(self.data_dir, "dariv.db"))
        with db:
            for n, user in enumerate((first, second), start=1):
                # Passwords in the clear, as an older version left them; the program seals them on reading.
                db.execute(
                    "INSERT INTO accounts (id, email, provider, imap_host, imap_port, imap_security, imap_username,"
                    " imap_password, auth_method, sort_order) VALUES (?, ?, 'imap', ?, ?, 'none', ?, ?, 'password', ?)",
                    (f"e2e-tray-{n}", f"{user}@example.org", peer["host"], peer["plain"], user, peer["password"], n))
            db.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('sync_period_days', '30')")
        db.close()
        with open(os.path.join(self.data_dir, "dariv.db.acctcount"), "w") as f:
            f.write("2")

        self.private_session_bus()
        tooltip = self.tray_watcher()
        self.start(log_name="app-desktop-tray.log", wrapper=(os.path.join(HERE, "with_desktop.sh"), self.display_file))
        self.session = self.booted_main_session()
        try:
            cdp.wait_for(tooltip, START_TIMEOUT, interval=0.5, what="the program's tray icon on the bus")

            def unread_threads():
                return self.db_rows("SELECT account_id, COUNT(*) FROM threads t WHERE is_read = 0 AND EXISTS"
                                    " (SELECT 1 FROM thread_labels tl WHERE tl.account_id = t.account_id"
                                    " AND tl.thread_id = t.id AND tl.label_id = 'INBOX') GROUP BY account_id"
                                    " ORDER BY account_id")
            cdp.wait_for(lambda: unread_threads() == [("e2e-tray-1", 3), ("e2e-tray-2", 2)], START_TIMEOUT,
                         interval=0.5, what="both inboxes stored, three and two unread")
            cdp.wait_for(lambda: tooltip()["title"] == "Dariv - 5 unread", 60, interval=0.5,
                         what="the tooltip 'Dariv - 5 unread'")
            cdp.wait_for(lambda: tooltip.badges()[-1:] == [{"app": APP_URI, "count": 5, "visible": True}], 30,
                         interval=0.3, what=f"the launcher's count 5, after {tooltip.badges()}")
            # Read everywhere else: the next sync brings the flags, and the tooltip goes back.
            self.set_seen(peer, first, subjects)
            self.set_seen(peer, second, subjects[1:])

            # Focus triggers are throttled to one per 5 s: ask again until the pass has run.
            last = {}

            def all_read():
                self.session.evaluate("window.dispatchEvent(new Event('focus')); 0")
                last.update(unread=unread_threads(), tooltip=tooltip()["title"])
                return last == {"unread": [], "tooltip": "Dariv"}
            try:
                cdp.wait_for(all_read, START_TIMEOUT, interval=1, what="the tooltip 'Dariv' with all read")
            except AssertionError as e:
                left = self.db_rows("SELECT t.account_id, t.subject, group_concat(tl.label_id) FROM threads t JOIN"
                                    " thread_labels tl ON tl.account_id = t.account_id AND tl.thread_id = t.id"
                                    " WHERE t.is_read = 0 GROUP BY t.account_id, t.id")
                messages = self.db_rows("SELECT account_id, subject, is_read, imap_uid, imap_folder FROM messages WHERE subject LIKE 'Olast%'")
                raise AssertionError(f"{e}; last seen {last}, unread threads {left}, messages {messages}") from None
            # The count cleared on the launcher too; and however many sync passes the focus asked
            # for, an unchanged count was never sent again.
            cdp.wait_for(lambda: tooltip.badges()[-1:] == [{"app": APP_URI, "count": 0, "visible": False}], 30,
                         interval=0.3, what=f"the launcher's count cleared, after {tooltip.badges()}")
            badges = tooltip.badges()
            self.assertEqual([b for n, b in enumerate(badges) if n > 0 and b == badges[n - 1]], [],
                             f"an unchanged count sent again: {badges}")
        finally:
            self.session.close()

    db_rows = app.AppTest.db_rows

if __name__ == "__main__":
    import unittest
    unittest.main()
