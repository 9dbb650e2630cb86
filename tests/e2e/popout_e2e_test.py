"""The thread and compose windows and printing, in the built program on servers of this machine.

Two IMAP accounts on one private Dovecot (so the same conversation, under the same id, lies in
both) and the SMTP peer. The main window prints its active conversation with Ctrl+P, through the
host's print path into a PDF file (DARIV_PRINT_TO_PDF): its text reads subject, meta line and the
messages in order, its images include the inline one, and the remote image in the message is
never asked for. A thread window opened on the second account's conversation shows bodies fetched
from Dovecot; its own "Open in new window" focuses it rather than opening another; it prints the
same way; a forced reload keeps its address. Reply there sends from the second account; the reply
moved into a compose window of its own sends from there too, even though that window is closed
while the undo delay still runs. Both windows are captured light and dark and checked for paint;
no page logs an error.
"""

import base64
import email.utils
import os
import sqlite3
import struct
import subprocess
import time
import zlib

import cdp
import send_e2e_test as send
from app_harness import START_TIMEOUT, AppHarness, png_brightness, png_colours
from reading_pane_e2e_test import ImageServer

A, B = "e2e-pop-a", "e2e-pop-b"
A_ADDRESS, B_ADDRESS = "anna@example.org", "bert@example.org"
SUBJECT = "Offert på takbyte"
ROOT_ID, REPLY_ID = "<pop-1@example.net>", "<pop-2@example.net>"
FIRST_TEXT, SECOND_TEXT = "Här kommer offerten för taket.", "Tack, vi återkommer i veckan."


def png(width, height, rgb):
    """A whole-colour PNG, big enough that a printed page keeps it as an image of its own."""
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def inbox(now, remote_image):
    logo = png(64, 48, (200, 40, 40))
    first = (
        f"From: Firma <offert@example.net>\r\nTo: <{A_ADDRESS}>\r\nSubject: {SUBJECT}\r\n"
        f"Date: {email.utils.formatdate(now - 7200)}\r\nMessage-ID: {ROOT_ID}\r\nMIME-Version: 1.0\r\n"
        'Content-Type: multipart/related; boundary="rel"\r\n\r\n'
        "--rel\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
        f'<p>{FIRST_TEXT}</p><p><img src="cid:logo@example.net" width="64" height="48"></p>'
        f'<p><img src="{remote_image}" width="10" height="10"></p>\r\n'
        "--rel\r\nContent-Type: image/png; name=logo.png\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-ID: <logo@example.net>\r\nContent-Disposition: inline; filename=logo.png\r\n\r\n"
        + base64.b64encode(logo).decode() + "\r\n--rel--\r\n")
    second = (
        f"From: Firma <offert@example.net>\r\nTo: <{A_ADDRESS}>\r\nSubject: Re: {SUBJECT}\r\n"
        f"Date: {email.utils.formatdate(now - 3600)}\r\nMessage-ID: {REPLY_ID}\r\n"
        f"In-Reply-To: {ROOT_ID}\r\nReferences: {ROOT_ID}\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
        f"{SECOND_TEXT}\r\n")
    return [(first, now - 7200), (second, now - 3600)]


def fnv1a(text):
    """The thread window's label hash, as the page computes it (ASCII ids: one unit a character)."""
    h = 0x811C9DC5
    for ch in text:
        h ^= ord(ch)
        h = (h * 0x01000193) & 0xFFFFFFFF
    return f"{h:08x}"


def thread_label(thread_id, account_id):
    safe = "".join(c if c.isalnum() or c in "_-" else "_" for c in thread_id)
    return f"thread-{safe}-{fnv1a(account_id + chr(10) + thread_id)}"


class PopoutTest(AppHarness):
    start_servers = send.SendTest.start_servers

    def seed_accounts(self, imap, smtp):
        path = os.path.join(self.data_dir, "dariv.db")
        db = sqlite3.connect(path)
        with db:
            for order, (account, address) in enumerate([(A, A_ADDRESS), (B, B_ADDRESS)], start=1):
                db.execute(
                    "INSERT INTO accounts (id, email, display_name, provider, imap_host, imap_port, imap_security,"
                    " imap_username, imap_password, smtp_host, smtp_port, smtp_security, auth_method, sort_order)"
                    " VALUES (?, ?, ?, 'imap', ?, ?, 'none', ?, ?, ?, ?, 'none', 'password', ?)",
                    (account, address, address.split("@")[0].title(), imap["host"], imap["plain"], imap["user"],
                     imap["password"], "127.0.0.1", smtp["port"], order))
            db.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('active_account_id', ?)", (A,))
            db.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('sync_period_days', '30')")
        db.close()
        with open(path + ".acctcount", "w") as f:
            f.write("2")

    def on(self, session, expression, what, timeout=30):
        return cdp.wait_for(lambda: session.evaluate(expression), timeout, interval=0.1, what=what)

    def attach(self, target):
        session = cdp.Session(target["webSocketDebuggerUrl"])
        self.addCleanup(session.close)
        session.call("Runtime.enable")
        session.call("Log.enable")
        return session

    def errors_of(self, session):
        saved = getattr(self, "session", None)
        self.session = session
        try:
            return self.page_errors()
        finally:
            self.session = saved

    def window_targets(self, prefix):
        return [t for t in self.targets() if t.get("type") == "page"
                and t.get("url", "").startswith(f"dariv://localhost/index.html?{prefix}")]

    def printed_pdf(self, name):
        """The text and the image list of the next PDF printed, once it is whole; the file is kept
        under DARIV_E2E_OUT as `name`."""
        def whole():
            if not os.path.exists(self.pdf):
                return False
            with open(self.pdf, "rb") as f:
                return f.read().rstrip().endswith(b"%%EOF")
        cdp.wait_for(whole, 60, interval=0.2, what="the printed PDF")
        kept = os.path.join(self.out, name)
        os.replace(self.pdf, kept)
        text = subprocess.run(["pdftotext", "-layout", kept, "-"], capture_output=True, text=True, check=True).stdout
        images = subprocess.run(["pdfimages", "-list", kept], capture_output=True, text=True, check=True).stdout
        return text, images.splitlines()[2:]

    def in_order(self, text, *parts):
        at = [text.find(p) for p in parts]
        self.assertTrue(all(a >= 0 for a in at) and at == sorted(at), f"{parts} not in order in:\n{text}")

    def shots(self, session, name):
        """Light and dark (by the desktop's scheme, which a window on the "system" theme follows)."""
        self.on(session, "document.getAnimations().every((a) => a.playState !== 'running')", "animations to settle")
        levels = []
        for scheme in ("light", "dark"):
            session.call("Emulation.setEmulatedMedia", features=[{"name": "prefers-color-scheme", "value": scheme}])
            self.on(session, f"document.documentElement.classList.contains('dark') === {str(scheme == 'dark').lower()}",
                    f"the {scheme} theme")
            image, path = self.screenshot(session, f"{name}-{scheme}.png")
            self.assertGreater(png_colours(image), 40, f"the screenshot {path} is not painted")
            levels.append(png_brightness(image))
        session.call("Emulation.setEmulatedMedia", features=[])
        self.assertLess(levels[1], levels[0] - 20, f"the dark {name} is not darker")

    def test_thread_and_compose_windows_print_reply_and_send_from_the_second_account(self):
        images = ImageServer()
        self.addCleanup(images.shutdown)
        imap, smtp, smtp_log = self.start_servers(inbox(time.time(), f"{images.origin}/track.png"))
        self.pdf = os.path.join(self.home, "printed.pdf")
        self.env.update({"LANG": "en_US.UTF-8", "LANGUAGE": "en_US", "TZ": "UTC", "DARIV_PRINT_TO_PDF": self.pdf})
        self.first_start("app-popout-first.log")
        self.seed_accounts(imap, smtp)
        self.start(log_name="app-popout.log")
        main = self.booted_main_session()
        self.addCleanup(main.close)
        main.call("Runtime.enable")
        main.call("Log.enable")
        self.wait_main_shown_and_splash_closed(main)
        for account in (A, B):
            cdp.wait_for(lambda account=account: self.db_rows(
                "SELECT COUNT(*) FROM messages WHERE account_id = ?", account)[0][0] == 2,
                START_TIMEOUT, interval=0.5, what=f"the first sync of {account}")
        thread_id, = self.db_rows("SELECT id FROM threads WHERE account_id = ? AND subject LIKE ?", B, f"%{SUBJECT}")[0]

        # The main window's print: the whole conversation with its inline image, nothing remote.
        self.on(main, f"[...document.querySelectorAll('[role=row][aria-selected=true]')].some(r => r.textContent.includes({SUBJECT!r}))",
                "the conversation active in the main window", START_TIMEOUT)
        main.evaluate("document.body.focus(); 0")
        cdp.press_key(main, "p", cdp.CTRL)
        text, image_rows = self.printed_pdf("popout-main-print.pdf")
        self.in_order(text, SUBJECT, "2 meddelanden", FIRST_TEXT, SECOND_TEXT)
        self.assertTrue(any(" 64 " in row and " 48 " in row for row in image_rows), image_rows)
        self.assertEqual(images.requests, [], "the print asked for the remote image")

        # The thread window, as the list's and the view's opener make it.
        label = thread_label(thread_id, B)
        url = f"index.html?thread={thread_id}&account={B}"
        made = main.evaluate(
            "window.__DARIV_BRIDGE__.invoke('plugin:window|create', JSON.stringify("
            f"{{label: {label!r}, url: {url!r}.replace(/thread=([^&]*)/, (m, id) => 'thread=' + encodeURIComponent(id)),"
            f" title: {SUBJECT!r}, width: 800, height: 700, center: true}})).then(() => 'made', (e) => String(e))",
            await_promise=True)
        self.assertEqual(made, "made")
        target = cdp.wait_for(lambda: next(iter(self.window_targets("thread=")), None), START_TIMEOUT, what="the thread window")
        thread = self.attach(target)
        self.on(thread, "!!document.querySelector('[data-popout=ready] [data-thread-view]')", "the thread view", START_TIMEOUT)
        # The newest message opens expanded, its body fetched from Dovecot.
        self.on(thread, "[document, ...[...document.querySelectorAll('iframe')].map(f => f.contentDocument)]"
                f".some(d => d && d.body && d.body.textContent.includes({SECOND_TEXT!r}))", "the body from Dovecot", 60)
        self.shots(thread, "popout-thread")

        # Its own "Open in new window" finds its label: still one window.
        thread.evaluate("document.querySelector('[title=\"Open in new window\"]').click(); 0")
        time.sleep(1)  # a second window would have been asked for by now
        self.assertEqual(len(self.window_targets("thread=")), 1)

        thread.evaluate("document.querySelector('[title=\"Print\"]').click(); 0")
        text, _ = self.printed_pdf("popout-thread-print.pdf")
        self.in_order(text, SUBJECT, FIRST_TEXT, SECOND_TEXT)
        self.assertEqual(images.requests, [], "the thread window's print asked for the remote image")

        # Reply from the thread window goes out from the second account.
        thread.evaluate("document.querySelector('[title^=\"Reply (\"]').click(); 0")
        self.on(thread, "!!document.querySelector('.kc-editor .tiptap')", "the reply composer")
        thread.evaluate("[...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Send').click(); 0")
        sent = cdp.wait_for(lambda: smtp_log.messages(), 60, interval=0.2, what="the reply at the SMTP server")
        self.assertEqual(len(sent), 1)
        self.assertIn(B_ADDRESS, str(sent[0]["message"]["From"]))
        self.assertEqual(sent[0]["message"]["In-Reply-To"], REPLY_ID)

        # The next reply moves into a compose window and is sent there; the window is closed while
        # the undo delay runs, and the message still leaves.
        thread.evaluate("document.querySelector('[title^=\"Reply (\"]').click(); 0")
        self.on(thread, "!!document.querySelector('.kc-editor .tiptap')", "the second reply composer")
        thread.evaluate("document.querySelector('[title=\"Open in new window\"].kc-icon').click(); 0")
        self.on(thread, "!document.querySelector('.kc-editor')", "the composer gone from the thread window")
        compose_target = cdp.wait_for(lambda: next(iter(self.window_targets("compose=")), None), START_TIMEOUT,
                                      what="the compose window")
        self.assertIn(f"accountId={B}", compose_target["url"])
        compose = self.attach(compose_target)
        self.on(compose, "!!document.querySelector('[data-popout=ready] .kc-editor .tiptap')", "the pop-out composer", START_TIMEOUT)
        self.shots(compose, "popout-compose")
        compose_label = compose.evaluate("window.__DARIV_BRIDGE__.invoke('plugin:window|current', '{}')", await_promise=True)
        compose.evaluate("[...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Send').click(); 0")
        self.on(compose, "!!document.querySelector('.kc-undo-toast')", "the undo toast")
        compose_errors = self.errors_of(compose)
        self.assertEqual(len(smtp_log.messages()), 1, "the message left before its window was closed")
        main.evaluate(f"window.__DARIV_BRIDGE__.invoke('plugin:window|close', JSON.stringify({{label: {compose_label!r}}})); 0")
        sent = cdp.wait_for(lambda: len(smtp_log.messages()) == 2 and smtp_log.messages(), 60, interval=0.2,
                            what="the compose window's message at the SMTP server")
        self.assertIn(B_ADDRESS, str(sent[1]["message"]["From"]))
        cdp.wait_for(lambda: not self.window_targets("compose="), 40, what="the compose window to close")

        # A forced reload keeps the window's address: it stays the thread window.
        thread_url = self.window_targets("thread=")[0]["url"]
        thread.evaluate("window.__DARIV_BRIDGE__.invoke('force_reload', '{}'); 0")
        cdp.wait_for(lambda: (self.window_targets("thread=") or [{}])[0].get("url") == thread_url
                     and not any(t.get("url") == "dariv://localhost/" for t in self.targets()), 30,
                     what="the thread window back at its own address")
        again = self.attach(self.window_targets("thread=")[0])
        self.on(again, "!!document.querySelector('[data-popout=ready] [data-thread-view]')", "the thread view after the reload", START_TIMEOUT)

        self.assertEqual(compose_errors, [])
        self.assertEqual(self.errors_of(thread), [])
        self.assertEqual(self.errors_of(again), [])
        self.assertEqual(self.errors_of(main), [])
