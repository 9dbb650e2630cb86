"""The earlier thread view's attachment preview in the program's own window (Qt WebEngine, Chromium
102): a PDF sent as application/octet-stream is drawn as a PDF.

The mail waits on a private Dovecot; the program's start-up sync stores it. No window of the program
shows the earlier thread view yet, so the test loads the view's test page (built for Chromium 102 as
the application ships its code) into the running main window over the DevTools protocol. The page
speaks to the program's own host: it reads the synced thread from the program's database, fetches
the attachment from Dovecot through the account's own provider, and draws the PDF with the worker
the program ships, under the program's content policy. Screenshots light and dark go to
DARIV_E2E_OUT.
"""

import base64
import email.utils
import json
import os
import re
import sqlite3
import shutil
import subprocess
import sys
import tempfile
import time

import cdp
from app_harness import START_TIMEOUT, AppHarness, png_brightness, png_colours

ACCOUNT = "e2e-preview"
OWN = "bo@example.se"
HERE = os.path.dirname(os.path.abspath(__file__))
WEB = os.path.join(HERE, "..", "..", "web")
DOVECOT_PEER = os.path.join(HERE, "..", "..", "scripts", "peers", "dovecot_peer.py")
SUBJECT = "Offert på nya kontor"


def bar_pdf():
    """A one-page PDF with a dark bar across it: drawn by the PDF library with no font to load."""
    content = b"0.1 0.1 0.1 rg 40 80 220 40 re f"
    objects = [
        b"<</Type/Catalog/Pages 2 0 R>>",
        b"<</Type/Pages/Kids[3 0 R]/Count 1>>",
        b"<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 200]/Contents 4 0 R>>",
        b"<</Length %d>>stream\n%s\nendstream" % (len(content), content),
    ]
    out = b"%PDF-1.4\n"
    offsets = []
    for n, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj%sendobj\n" % (n, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer<</Size %d/Root 1 0 R>>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


PDF = bar_pdf()


def mail_with_pdf(now):
    """A reply carrying the PDF as application/octet-stream, as some mailers send every file."""
    pdf = base64.encodebytes(PDF).decode().replace("\n", "\r\n")
    return ("From: Åsa Öberg <asa@example.se>\r\nTo: Bo Ek <bo@example.se>\r\n"
            f"Subject: {SUBJECT}\r\nDate: {email.utils.formatdate(now - 3600)}\r\n"
            "Message-ID: <offert-1@example.se>\r\nMIME-Version: 1.0\r\n"
            'Content-Type: multipart/mixed; boundary="b1"\r\n\r\n'
            "--b1\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
            "Hej Bo!\r\n\r\nHär är offerten som PDF.\r\n\r\nVänliga hälsningar\r\nÅsa\r\n"
            "--b1\r\nContent-Type: application/octet-stream; name=\"offert.pdf\"\r\n"
            'Content-Disposition: attachment; filename="offert.pdf"\r\nContent-Transfer-Encoding: base64\r\n\r\n'
            f"{pdf}--b1--\r\n")


def build_page(folder):
    """The thread view's test page, built as the application ships its code."""
    built = subprocess.run(["node", "src/kit/thread/ThreadView.webviewPage.build.mjs", folder], cwd=WEB,
                           capture_output=True, text=True)
    assert built.returncode == 0, f"the page did not build:\n{built.stderr}"
    with open(os.path.join(folder, "threadView.js"), encoding="utf-8") as f:
        script = f.read()
    with open(os.path.join(folder, "threadView.css"), encoding="utf-8") as f:
        css = f.read()
    return script, css


# How much of the preview's canvas is white paper and how many pixels are the dark bar.
INK = """(() => {
  const canvas = document.querySelector('[data-pdf-preview] canvas');
  if (!canvas) return null;
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  let white = 0, dark = 0;
  for (let i = 0; i < data.length; i += 4) {
    if (data[i] > 240 && data[i + 1] > 240 && data[i + 2] > 240) white += 1;
    else if (data[i] < 80 && data[i + 1] < 80 && data[i + 2] < 80) dark += 1;
  }
  return { white: white / (data.length / 4), dark, height: document.querySelector('[data-pdf-preview]').getBoundingClientRect().height };
})()"""


class AttachmentPreviewTest(AppHarness):
    def evaluate(self, expression, await_promise=False):
        return self.session.evaluate(expression, await_promise)

    def wait(self, expression, what, timeout=30):
        return cdp.wait_for(lambda: self.evaluate(expression), timeout, interval=0.1, what=what)

    def program_pdf_worker(self):
        """The PDF worker the program ships, as its own scripts name it. The page cannot fetch from
        the program's scheme, so the scripts it has loaded are read through the DevTools protocol."""
        self.session.call("Page.enable")
        tree = self.session.call("Page.getResourceTree")["frameTree"]
        for resource in tree.get("resources", []):
            if not resource["url"].endswith(".js"):
                continue
            try:
                text = self.session.call("Page.getResourceContent", frameId=tree["frame"]["id"], url=resource["url"])
            except cdp.CdpError:
                continue  # listed, but its content no longer held (a chunk loaded and released)
            found = re.search(r"pdfWorker-[\w-]+\.js", text["content"])
            if found:
                return "/assets/" + found.group(0)
        # The viewer's chunk loads on first use and may not be among them yet: the program embeds
        # the web build of this tree, whose assets name the same worker.
        dist = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web", "dist", "assets")
        workers = sorted(name for name in os.listdir(dist) if re.fullmatch(r"pdfWorker-[\w-]+\.js", name))
        self.assertEqual(len(workers), 1, f"one PDF worker in {dist}")
        return "/assets/" + workers[0]

    def problems(self):
        """Exceptions and console errors the page has reported since Runtime.enable."""
        self.evaluate("0")  # collects the events that arrived meanwhile
        found = []
        for event in self.session.events:
            params = event.get("params", {})
            if event["method"] == "Runtime.exceptionThrown":
                details = params["exceptionDetails"]
                found.append(f"exception: {details.get('exception', {}).get('description') or details.get('text')}")
            elif event["method"] == "Runtime.consoleAPICalled" and params.get("type") == "error":
                found.append("error: " + " ".join(str(a.get("value", a.get("description"))) for a in params.get("args", [])))
        return found

    def test_a_pdf_sent_as_octet_stream_is_drawn_in_the_program_window_light_and_dark(self):
        if os.environ.get("CI") != "true" and shutil.which("dovecot") is None:
            self.skipTest("dovecot is not installed")
        page = tempfile.mkdtemp(prefix="dariv-thread-page-")
        self.addCleanup(shutil.rmtree, page, True)
        script, css = build_page(page)
        layout = os.path.join(self.home, "layout.json")
        with open(layout, "w") as f:
            now = time.time()
            json.dump({"folders": [{"name": "INBOX", "messages": [
                {"text": mail_with_pdf(now), "internal_date": int(now - 3600)}]}]}, f)
        peer = self.start_peer([sys.executable, DOVECOT_PEER, "--messages", "0", "--layout", layout])

        self.first_start("app-attachment-preview-first.log")
        db = sqlite3.connect(os.path.join(self.data_dir, "dariv.db"))
        with db:
            # The password in the clear, as an older version left it: sealed on its first read.
            db.execute(
                "INSERT INTO accounts (id, email, display_name, provider, imap_host, imap_port, imap_security,"
                " imap_username, imap_password, auth_method) VALUES (?, ?, 'Bo', 'imap', ?, ?, 'none', ?, ?,"
                " 'password')", (ACCOUNT, OWN, peer["host"], peer["plain"], peer["user"], peer["password"]))
            db.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('active_account_id', ?)", (ACCOUNT,))
        db.close()
        with open(os.path.join(self.data_dir, "dariv.db.acctcount"), "w") as f:
            f.write("1")
        self.start(log_name="app-attachment-preview.log")
        self.session = self.booted_main_session()
        try:
            self.session.call("Runtime.enable")
            worker = self.program_pdf_worker()

            # The program's own view steps aside; the page's view takes the window.
            self.evaluate("document.getElementById('root').style.display = 'none';"
                          f"const s = document.createElement('style'); s.textContent = {json.dumps(css)};"
                          " document.head.appendChild(s); 0")
            self.session.call("Runtime.evaluate", expression=script, returnByValue=True)
            self.wait("!!window.threadViewPage", "the thread view's page")
            self.evaluate(f"window.threadViewPage.useProgramHost({json.dumps(worker)}); 0")

            cdp.wait_for(lambda: self.db_rows("SELECT COUNT(*) FROM attachments WHERE account_id = ?", ACCOUNT) == [(1,)],
                         START_TIMEOUT, interval=0.5, what="start-up's sync to store the mail and its attachment")
            [(thread_id, last_at, count)] = self.db_rows(
                "SELECT id, last_message_at, message_count FROM threads WHERE account_id = ?", ACCOUNT)
            account = {"id": ACCOUNT, "email": OWN, "displayName": "Bo", "avatarUrl": None, "isActive": True,
                       "provider": "imap"}
            thread = {"id": thread_id, "accountId": ACCOUNT, "subject": SUBJECT, "snippet": None,
                      "lastMessageAt": last_at, "messageCount": count, "isRead": True, "isStarred": False,
                      "isPinned": False, "isMuted": False, "hasAttachments": True, "labelIds": ["INBOX"],
                      "fromName": "Åsa Öberg", "fromAddress": "asa@example.se"}
            brightness = {}
            for theme in ("light", "dark"):
                self.evaluate(f"window.threadViewPage.show({json.dumps(account)}, {json.dumps(thread)},"
                              f" {json.dumps(theme)}); 0")
                self.wait("!!document.querySelector('[data-message-list]')", "the thread's messages")
                self.wait("document.querySelectorAll('[data-message-id][data-expanded=true]').length === 1",
                          "the newest message open")
                self.wait("(() => { const b = document.querySelectorAll('[data-attachment-list] button');"
                          " const t = b.length === 1 ? b[0].textContent : '';"
                          " return t.includes('offert.pdf') && t.includes('415 B'); })()",
                          "the attachment list")
                self.click("[data-attachment-list] button")
                self.wait("!!document.querySelector(\"[data-pdf-preview][aria-label='offert.pdf'] canvas\")",
                          "the PDF's page canvas")
                ink = cdp.wait_for(lambda: (lambda i: i if i and i["dark"] > 100 else None)(self.evaluate(INK)),
                                   30, interval=0.2, what="the PDF's page drawn")
                self.assertGreater(ink["white"], 0.5, "the page is not white paper")
                self.assertGreater(ink["height"], 400, "the preview is not shown at its size")
                self.assertEqual(self.evaluate("document.body.textContent.includes("
                                               "'Preview not available for this file type')"), False)
                self.wait("document.getAnimations().every((a) => a.playState !== 'running')", "animations to settle")
                png, path = self.screenshot(self.session, f"attachment-preview-{theme}.png")
                self.assertGreater(png_colours(png), 40, f"the screenshot {path} is not painted")
                brightness[theme] = png_brightness(png)
                self.click("[role=dialog][aria-label='offert.pdf'] button[aria-label=Close]")
                self.wait("!document.querySelector('[data-pdf-preview]')", "the preview closed")
            self.assertLess(brightness["dark"], brightness["light"] - 20, "the dark preview is not darker")
            self.assertEqual(self.problems(), [])
        finally:
            self.session.close()
