"""The reading pane in the built program, on a data folder seeded before start.

One account holds a conversation of three messages that gives every part of the pane something to
show: the newest from a sender never seen before who failed authentication, with a remote image
served by the test and two file attachments; an earlier reply of the account's own; the oldest a
list message with an unsubscribe address. A second account has no mail, so nothing is selected and
the pane shows its start screen. Screenshots light and dark go to DARIV_E2E_OUT.
"""

import base64
import http.server
import json
import os
import sqlite3
import threading
import time

import cdp
from app_harness import AppHarness, free_port, png_brightness, png_colours

MAIN, EMPTY = "e2e-read", "e2e-read-empty"
OWN = "dariv@example.org"
NOW = int(time.time() * 1000)
MINUTE = 60_000
PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==")
FAILED_AUTH = json.dumps({"aggregate": "fail", "spf": {"result": "fail"}, "dkim": {"result": "none"},
                          "dmarc": {"result": "fail"}})


class ImageServer(http.server.ThreadingHTTPServer):
    """Serves one PNG for every path and remembers what was asked for."""

    def __init__(self):
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802 (the library's name)
                server.requests.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "image/png")
                self.send_header("Cache-Control", "no-store")
                self.send_header("Content-Length", str(len(PNG)))
                self.end_headers()
                self.wfile.write(PNG)

            def log_message(self, *args):
                pass

        super().__init__(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def origin(self):
        return f"http://127.0.0.1:{self.server_address[1]}"


def seed(path, image_url):
    db = sqlite3.connect(path)
    with db:
        for n, (account, name) in enumerate([(MAIN, "Dariv User"), (EMPTY, "Tom Inkorg")], start=1):
            # A closed port on this machine: every sync attempt fails at once.
            db.execute(
                "INSERT INTO accounts (id, email, display_name, provider, imap_host, imap_port, imap_security,"
                " imap_username, auth_method, sort_order) VALUES (?, ?, ?, 'imap', '127.0.0.1', ?, 'none', ?,"
                " 'password', ?)", (account, OWN if account == MAIN else "tom@example.org", name, free_port(),
                                    account, n))
        db.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('active_account_id', ?)", (MAIN,))
        db.execute(
            "INSERT INTO threads (id, account_id, subject, snippet, last_message_at, message_count, is_read)"
            " VALUES ('t-read', ?, 'Styrelsemöte och budget 2027', '…', ?, 3, 1)", (MAIN, NOW - 5 * MINUTE))
        db.execute("INSERT INTO thread_labels (thread_id, account_id, label_id) VALUES ('t-read', ?, 'INBOX')",
                   (MAIN,))
        messages = [
            ("m0", "Föreningen Norrsken", "info@norrsken.example", OWN, None, NOW - 3 * 24 * 60 * MINUTE,
             "<p>Hej alla,</p><p>Kallelse till styrelsemöte den 20 januari. Dagordningen kommer separat.</p>",
             "<https://norrsken.example/unsubscribe?u=42>", None),
            ("m1", "Dariv User", OWN, "info@norrsken.example", "anna@example.org", NOW - 2 * 24 * 60 * MINUTE,
             "<p>Tack, jag kommer. Kan vi ta budgeten först?</p>", None, None),
            ("m2", "Kassör Norrsken", "kassor@norrsken-forening.example", OWN, "anna@example.org", NOW - 5 * MINUTE,
             "<p>Hej!</p><p>Här är budgetförslaget för 2027 och protokollet från förra mötet. "
             "Hör av dig om något är oklart.</p>"
             f'<p><img src="{image_url}" alt="Föreningens logga" width="120" height="40"></p>'
             "<p>Vänliga hälsningar<br>Kassören</p>", None, FAILED_AUTH),
        ]
        for mid, name, address, to, cc, date, html, unsubscribe, auth in messages:
            db.execute(
                "INSERT INTO messages (id, account_id, thread_id, from_address, from_name, to_addresses, cc_addresses,"
                " subject, snippet, date, is_read, body_html, list_unsubscribe, auth_results)"
                " VALUES (?, ?, 't-read', ?, ?, ?, ?, 'Styrelsemöte och budget 2027', ?, ?, 1, ?, ?, ?)",
                (mid, MAIN, address, name, to, cc, html.split("</p>")[0].replace("<p>", ""), date, html,
                 unsubscribe, auth))
        for aid, filename, mime, size in [("a1", "Budget 2027.pdf", "application/pdf", 182_300),
                                          ("a2", "Protokoll.zip", "application/zip", 1_572_864)]:
            db.execute(
                "INSERT INTO attachments (id, message_id, account_id, filename, mime_type, size, gmail_attachment_id,"
                " is_inline) VALUES (?, 'm2', ?, ?, ?, ?, ?, 0)", (aid, MAIN, filename, mime, size, f"part-{aid}"))
    db.close()


class ReadingPaneTest(AppHarness):
    def evaluate(self, expression):
        return self.session.evaluate(expression)

    def wait(self, expression, what, timeout=20):
        return cdp.wait_for(lambda: self.evaluate(expression), timeout, interval=0.1, what=what)

    def shot(self, name):
        png, path = self.screenshot(self.session, name)
        self.assertGreater(png_colours(png), 40, f"the screenshot {path} is not painted")
        return png_brightness(png)

    def switch_theme(self, dark):
        self.click(".v2-footer button[aria-label='Switch theme']")
        state = "" if dark else "!"
        self.wait(f"{state}document.querySelector('[data-ui=v2]').classList.contains('v2-dark')",
                  "the dark theme" if dark else "the light theme")

    def shots_light_and_dark(self, name):
        """Light and dark screenshots of what is shown, each checked for paint; dark must be darker."""
        # Windows fade and grow in: a shot taken mid-way shows the pane behind through them.
        self.wait("document.getAnimations().every((a) => a.playState !== 'running')", "animations to settle")
        light = self.shot(f"{name}-light.png")
        self.switch_theme(True)
        dark = self.shot(f"{name}-dark.png")
        self.switch_theme(False)
        self.assertLess(dark, light - 20, f"the dark {name} is not darker")

    def test_reading_pane_banners_cards_and_start_screen_light_and_dark(self):
        images = ImageServer()
        self.addCleanup(images.shutdown)
        image_url = f"{images.origin}/logo.png"
        self.first_start("app-reading-pane-first.log")
        seed(os.path.join(self.data_dir, "dariv.db"), image_url)
        with open(os.path.join(self.data_dir, "dariv.db.acctcount"), "w") as f:
            f.write("2")

        self.start(log_name="app-reading-pane.log")
        self.session = self.booted_main_session()
        try:
            self.session.call("Runtime.enable")
            self.reload_main("en", "!!document.querySelector('[role=row][data-thread-id=\"t-read\"]')", "the thread's row")
            # The frame opens the newest thread by itself.
            self.wait("document.querySelectorAll('.v2-mailview article.v2-msg').length === 3", "the three cards")
            self.wait("!!document.querySelector('.v2-mailview-remote')", "the held-back images banner")
            # The first-contact check runs after the first paint of the thread.
            self.wait("!!document.querySelector('.v2-banner.info')", "the first-contact banner")

            facts = self.evaluate(
                "(() => { const q = s => document.querySelector(s); const all = s => [...document.querySelectorAll(s)];"
                " return { subject: q('.v2-mailview-subject').textContent,"
                "  meta: [...q('.v2-mailview-meta').children].map(c => c.classList.contains('v2-avatar-stack')"
                "   ? c.querySelectorAll('.v2-avatar').length : c.textContent).filter(t => t !== ''),"
                "  banners: all('.v2-mailview-banners > *').map(b => b.className),"
                "  firstContact: (q('.v2-banner.info strong') || {}).textContent,"
                "  sections: all('.v2-mailview-section').map(s => s.textContent),"
                "  expanded: all('article.v2-msg').map(a => a.getAttribute('aria-expanded') !== 'false'),"
                "  attachments: all('.v2-attachment-name').map(a => a.textContent),"
                "  image: (q('.v2-msg img[alt]') || {}).getAttribute ? q('.v2-msg img[alt]').getAttribute('src') : null,"
                "  hint: (q('.v2-reply-hint') || {}).textContent }; })()")
            self.assertEqual(facts["subject"], "Styrelsemöte och budget 2027")
            self.assertEqual(facts["meta"], [4, "4 participants", "·", "3 messages", "·", "2 attachments"])
            self.assertEqual(facts["banners"], ["v2-banner info", "v2-banner danger",
                                                "v2-banner warning v2-mailview-remote", "v2-mailview-unsubscribe"])
            self.assertEqual(facts["firstContact"], "kassor@norrsken-forening.example")
            self.assertEqual(facts["sections"], ["Latest", "Earlier in the thread · 2"])
            self.assertEqual(facts["expanded"], [True, False, False])
            self.assertEqual(facts["attachments"], ["Budget 2027.pdf", "Protokoll.zip"])
            self.assertNotEqual(facts["image"], image_url)
            self.assertEqual(facts["hint"], "Press r to reply or a to reply all")
            time.sleep(0.5)
            self.assertEqual(images.requests, [], "a remote image was fetched before the reader agreed")

            light = self.shot("reading-pane-light.png")
            self.switch_theme(True)
            dark = self.shot("reading-pane-dark.png")
            self.assertLess(dark, light - 30, "the dark reading pane is not darker")

            # The reader lets the images in: the banner goes and the image arrives.
            self.click(".v2-mailview-remote .v2-btn-outline")
            self.wait("!document.querySelector('.v2-mailview-remote')", "the banner gone")
            cdp.wait_for(lambda: images.requests, 10, interval=0.1, what="the image request")
            # The image's arrival moves the cards below it: the click waits for the layout it aims at.
            self.wait(f"[...document.querySelectorAll('.v2-msg img[alt]')].some(i => i.getAttribute('src') === {image_url!r}"
                      " && i.complete && i.naturalWidth > 0)", "the image shown")
            # An earlier message opened in place.
            self.evaluate("document.querySelector('article.v2-msg.is-collapsed').scrollIntoView({block: 'center'}); 0")
            self.click("article.v2-msg.is-collapsed", 0)
            self.wait("document.querySelectorAll('article.v2-msg.is-collapsed').length === 1", "one card opened")
            self.shot("reading-pane-loaded-dark.png")
            self.switch_theme(False)
            self.shot("reading-pane-loaded-light.png")

            # The empty account: nothing selected, the start screen.
            self.click("button[aria-haspopup=listbox]")
            self.wait("document.querySelectorAll('[role=menuitemradio]').length === 2", "the account menu")
            self.click("[role=menuitemradio]", 1)
            self.wait("!!document.querySelector('.v2-mailview-start')", "the start screen")
            self.assertEqual(self.evaluate("document.querySelector('.v2-mailview-start-title').textContent"),
                             "Select a conversation")
            self.evaluate("[...document.querySelectorAll('.v2-toast-system .v2-toast-action')].forEach(b => b.click()); 0")
            self.wait("!document.querySelector('.v2-toast')", "the toast closed")
            start_light = self.shot("reading-start-light.png")
            self.switch_theme(True)
            start_dark = self.shot("reading-start-dark.png")
            self.assertLess(start_dark, start_light - 30, "the dark start screen is not darker")
        finally:
            self.session.close()
