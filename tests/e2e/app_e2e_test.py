"""The whole program under Xvfb, driven over the Chrome DevTools Protocol.

Starts the built `dariv` (DARIV_APP) with remote debugging on a free port and a data folder of its
own, and checks what a person would see: the splash window, then the main window showing the web
application once its start-up has run through the bridge; or, with a database whose accounts have
gone missing, the recovery screen. Screenshots are saved under DARIV_E2E_OUT.
"""

import os
import shutil
import subprocess
import sys
import time
import unittest
import base64
import email.utils
import hashlib
import imaplib
import json
import re
import sqlite3

import cdp
from app_harness import START_TIMEOUT, AppHarness, png_colours


class AppTest(AppHarness):
    def test_splash_then_main_window_with_the_booted_application(self):
        self.start()
        # The splash is up from the first moment; it is closed once the application has booted. Both
        # windows are made in one turn of the event loop, main first, so which page the debugging
        # endpoint lists first depends on which navigation commits first; what counts is that the
        # splash comes up at all: it closes when the main window is shown.
        cdp.wait_for(lambda: self.page_target("splashscreen.html"), START_TIMEOUT, interval=0.02,
                     what="the splash screen")

        main = cdp.wait_for(lambda: self.page_target("index.html") or self.page_target("index.html#/v2"),
                            START_TIMEOUT, what="the main page target")
        session = cdp.Session(main["webSocketDebuggerUrl"])
        try:
            cdp.wait_for(lambda: session.evaluate("!!document.querySelector('[data-ui=v2]')"),
                         START_TIMEOUT, interval=0.2, what="the primary interface after start-up")
            self.assertEqual(session.evaluate("location.hash"), "#/v2")
            self.wait_main_shown_and_splash_closed(session)

            # The boot page carries the policy in its directive order, with the guard's hash added,
            # and the guard's probe gets an answer from our scheme.
            policy = session.evaluate(
                "document.querySelector('meta[http-equiv=Content-Security-Policy]').content")
            names = [d.strip().split(" ")[0] for d in policy.split(";")]
            self.assertEqual(names, ["default-src", "script-src", "style-src", "connect-src", "img-src",
                                     "font-src", "frame-src"])
            with open(os.path.join(os.path.dirname(__file__), "..", "..", "web", "index.html"), "rb") as f:
                guard = re.search(rb"<script>([\s\S]*?)</script>", f.read()).group(1)
            digest = base64.b64encode(hashlib.sha256(guard).digest()).decode()
            self.assertIn(f"script-src 'self' 'sha256-{digest}'", policy)
            # XMLHttpRequest, as the guard uses: Qt 6.4's Chromium has no fetch() on our scheme.
            self.assertEqual(session.evaluate(
                "new Promise(done => { const x = new XMLHttpRequest(); x.open('HEAD', '/?__guard=' + Date.now());"
                " x.onload = () => done(x.status); x.onerror = () => done('error'); x.send(); })",
                await_promise=True), 200)

            # The frame's own test judges its paint; this capture is kept for a person to look at.
            self.screenshot(session, "main-window.png")
        finally:
            session.close()

    def test_a_stranded_database_shows_the_recovery_screen(self):
        # The sentinel remembers three accounts; the database has none: the host keeps it stranded.
        os.makedirs(self.data_dir, mode=0o700, exist_ok=True)
        with open(os.path.join(self.data_dir, "dariv.db.acctcount"), "w") as f:
            f.write("3")
        self.start(log_name="app-stranded.log")

        main = cdp.wait_for(lambda: self.page_target("index.html"), START_TIMEOUT, what="the main page target")
        session = cdp.Session(main["webSocketDebuggerUrl"])
        try:
            cdp.wait_for(lambda: "Din data verkar oåtkomlig just nu" in (
                session.evaluate("document.body ? document.body.innerText : ''") or ""),
                START_TIMEOUT, interval=0.2, what="the recovery screen")
            self.wait_main_shown_and_splash_closed(session)
            # Shown on a busy machine, the page may miss its first frame inside the repaint wait and
            # reload itself; the recovery screen then comes back, so its texts are awaited, not read once.
            cdp.wait_for(lambda: all(t in (session.evaluate("document.body ? document.body.innerText : ''") or "")
                                     for t in ("Starta om Dariv", "Jag har inga konton längre, fortsätt ändå")),
                         START_TIMEOUT, interval=0.2, what="the recovery screen's buttons")
            # Nothing was migrated: the stranded file holds no schema table.
            self.assertFalse(session.evaluate("!!document.querySelector('[data-page]')"))
            png, path = self.screenshot(session, "recovery-screen.png")
            # A blank or single-colour capture means the screen was not painted.
            self.assertGreater(png_colours(png), 8, f"the screenshot {path} is blank")
        finally:
            session.close()

    def test_second_launch_hands_its_arguments_to_the_first_and_exits(self):
        self.start()
        session = self.booted_main_session()
        try:
            # The test takes the page's host events for itself.
            session.evaluate("window.__seen = []; window.__DARIV_BRIDGE__.onEvent((n, p) => window.__seen.push([n, p])); 0")
            second = subprocess.run([self.app, "mailto:a@b"], env=self.env, capture_output=True, timeout=60)
            self.assertEqual(second.returncode, 0, second.stderr.decode(errors="replace"))
            seen = cdp.wait_for(lambda: session.evaluate("window.__seen.length ? window.__seen : null"), 30,
                                what="single-instance-args in the first process")
            self.assertEqual(seen, [["single-instance-args", [self.app, "mailto:a@b"]]])
            cdp.wait_for(lambda: session.evaluate("document.visibilityState") == "visible", 30,
                         what="the main window to be shown")

            # The hand-over folder is the user's alone; another user cannot even reach the socket.
            folder = os.path.join(self.env["XDG_RUNTIME_DIR"], "com.zentaquor.app")
            self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)
            sockets = [n for n in os.listdir(folder) if n.endswith(".sock")]
            self.assertEqual(len(sockets), 1, sockets)
            # Root can become another user for the probe; the system's Python is one that user may run.
            if os.getuid() == 0 and os.path.exists("/usr/bin/python3"):
                probe = ("import socket, sys\n"
                         "s = socket.socket(socket.AF_UNIX)\n"
                         "try:\n    s.connect(sys.argv[1])\nexcept PermissionError:\n    sys.exit(3)\n")
                other = subprocess.run(["/usr/bin/python3", "-c", probe, os.path.join(folder, sockets[0])],
                                       preexec_fn=lambda: (os.setgid(65534), os.setuid(65534)), timeout=30)
                self.assertEqual(other.returncode, 3, "another user reached the hand-over socket")

            # Xvfb has no tray host: the tray still takes its tooltip, and start-up said why
            # nothing shows.
            answer = session.evaluate(
                "window.__DARIV_BRIDGE__.invoke('set_tray_tooltip', JSON.stringify({tooltip: 'Dariv (2)'}))"
                ".then(v => ({ok: true, v}), e => ({ok: false, e}))", await_promise=True)
            self.assertEqual(answer, {"ok": True, "v": None})
            with open(os.path.join(self.env["XDG_DATA_HOME"], "com.zentaquor.app", "logs", "dariv.log")) as f:
                self.assertIn("tray: no system tray on this desktop; closing the main window minimises it", f.read())
        finally:
            session.close()

    def test_started_hidden_the_splash_goes_at_once_and_main_shows_after_boot(self):
        self.start("--hidden")
        session = self.booted_main_session()
        try:
            self.assertIsNone(self.page_target("splashscreen.html"), "setup closed the splash screen")
            # close_splashscreen shows main once the application has booted.
            cdp.wait_for(lambda: session.evaluate("document.visibilityState") == "visible", 30,
                         what="the main window to be shown")
        finally:
            session.close()

    def start_dovecot(self, layout):
        if shutil.which("dovecot") is None:
            self.skipTest("dovecot is not installed")
        layout_file = os.path.join(self.home, "layout.json")
        with open(layout_file, "w") as f:
            json.dump(layout, f)
        script = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "peers", "dovecot_peer.py")
        return self.start_peer([sys.executable, script, "--messages", "0", "--layout", layout_file])

    def test_background_sync_fills_the_database_from_imap_and_again_on_focus(self):
        now = time.time()

        def message(n, subject, when):
            return ("From: Ann Example <ann@example.org>\r\nTo: Dariv User <dariv@example.org>\r\n"
                    f"Subject: {subject}\r\nDate: {email.utils.formatdate(when)}\r\n"
                    f"Message-ID: <e2e-{n}@example.org>\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                    f"Body of {subject}\r\n")
        layout = {"folders": [{"name": "INBOX", "messages": [
            {"text": message(n, f"Synced at start {n}", now - 86400 * (n + 1)), "internal_date": int(now - 86400 * (n + 1))}
            for n in range(3)]}]}
        peer = self.start_dovecot(layout)

        # A first start makes the database.
        self.first_start("app-sync-first.log")
        self.assertEqual(self.db_rows("SELECT COUNT(*) FROM accounts"), [(0,)])

        # An IMAP account on the peer, its password in the clear as an older version left it.
        db = sqlite3.connect(os.path.join(self.data_dir, "dariv.db"))
        with db:
            db.execute(
                "INSERT INTO accounts (id, email, provider, imap_host, imap_port, imap_security, imap_username,"
                " imap_password, auth_method) VALUES ('e2e-imap', 'dariv@example.org', 'imap', ?, ?, 'none', ?, ?,"
                " 'password')", (peer["host"], peer["plain"], peer["user"], peer["password"]))
            db.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('sync_period_days', '30')")
        db.close()
        with open(os.path.join(self.data_dir, "dariv.db.acctcount"), "w") as f:
            f.write("1")

        self.start(log_name="app-sync.log")
        session = self.booted_main_session()
        try:
            cdp.wait_for(lambda: self.db_rows("SELECT COUNT(*) FROM messages WHERE account_id = 'e2e-imap'")[0][0] == 3,
                         START_TIMEOUT, interval=0.5, what="start-up's sync to store the inbox")
            self.assertEqual(self.db_rows("SELECT COUNT(*) FROM threads WHERE account_id = 'e2e-imap'"), [(3,)])
            # The sync marks the account synced after it stored the messages: under load a moment later.
            cdp.wait_for(lambda: (self.db_rows("SELECT history_id FROM accounts")[0][0] or "").startswith("imap-synced-"),
                         START_TIMEOUT, interval=0.5, what="the account marked synced")
            # The clear password was sealed on its first read.
            self.assertNotEqual(self.db_rows("SELECT imap_password FROM accounts")[0][0], peer["password"])

            imap = imaplib.IMAP4(peer["host"], peer["plain"])
            try:
                imap.login(peer["user"], peer["password"])
                raw = message(9, "Arrived while open", now - 60).encode()
                self.assertEqual(imap.append("INBOX", None, imaplib.Time2Internaldate(now - 60), raw)[0], "OK")
            finally:
                imap.logout()

            # Focus triggers are throttled to one per 5 s, and the window may have had a real one: ask
            # again until the pass has run.
            def arrived():
                session.evaluate("window.dispatchEvent(new Event('focus')); 0")
                rows = self.db_rows("SELECT COUNT(*) FROM messages WHERE account_id = 'e2e-imap'"
                                    " AND subject = 'Arrived while open'")
                return rows[0][0] == 1
            cdp.wait_for(arrived, 60, interval=2, what="the focus-triggered sync to store the new message")

            # Deleted on the server by another client: the next focus sync takes it out of the
            # database and out of the list on screen.
            listed = ("[...document.querySelectorAll('.v2-thread-row .v2-thread-subject')]"
                      ".map(e => e.textContent)")
            cdp.wait_for(lambda: "Synced at start 0" in (session.evaluate(listed) or []), 60, interval=0.5,
                         what="the inbox listing the message about to be deleted")
            imap = imaplib.IMAP4(peer["host"], peer["plain"])
            try:
                imap.login(peer["user"], peer["password"])
                imap.select("INBOX")
                typ, found = imap.search(None, "HEADER", "Message-ID", "<e2e-0@example.org>")
                self.assertEqual(typ, "OK")
                self.assertEqual(len(found[0].split()), 1)
                imap.store(found[0].split()[0], "+FLAGS", "\\Deleted")
                self.assertEqual(imap.expunge()[0], "OK")
            finally:
                imap.logout()

            def gone():
                session.evaluate("window.dispatchEvent(new Event('focus')); 0")
                stored = self.db_rows("SELECT COUNT(*) FROM messages WHERE account_id = 'e2e-imap'"
                                      " AND subject = 'Synced at start 0'")[0][0]
                return stored == 0 and "Synced at start 0" not in (session.evaluate(listed) or [])
            cdp.wait_for(gone, 60, interval=2, what="the message deleted on the server to leave the database and the list")
            self.assertIn("Synced at start 1", session.evaluate(listed))
        finally:
            session.close()


if __name__ == "__main__":
    unittest.main()
