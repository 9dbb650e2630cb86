"""The Files view in the built program, on an IMAP account of a private Dovecot.

The first sync brings one mail with a picture and a PDF attached, each over 50 KiB. Ctrl+4 shows the
Files view with both; the PDF's details pane draws its first page with the PDF library's legacy
build in its worker inside the Qt view; the context menu opens and Escape closes it. The grid, the
list and the details pane are captured light and dark under DARIV_E2E_OUT and checked for paint.
The page may log no error.
"""

import base64
import email.utils
import os
import random
import struct
import time
import zlib

import account_setup_e2e_test as setup
import cdp
import frame_e2e_test as frame
import keyboard_e2e_test as keyboard
import reading_pane_e2e_test as reading
import send_e2e_test as send
from app_harness import START_TIMEOUT, AppHarness
from cdp import CTRL

SUBJECT = "Ritningar till mötet"
TILES = "[...document.querySelectorAll('.v2-files-tile')].map(t => t.getAttribute('data-key')).sort()"


def png(width, height):
    """A PNG of noise, which does not compress: its size follows its pixels."""
    rng = random.Random(7)
    raw = b"".join(b"\x00" + bytes(rng.getrandbits(8) for _ in range(width * 3)) for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def pdf(width, height, padding):
    """A one-page PDF with a filled rectangle, made larger by a comment, its cross references exact."""
    content = f"0.2 0.4 0.8 rg 20 20 {width - 40} {height - 40} re f".encode()
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {width} {height}] /Contents 4 0 R >>".encode(),
               b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"]
    out = b"%PDF-1.4\n%" + b"x" * padding + b"\n"
    offsets = []
    for i, body in enumerate(objects):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % (i + 1) + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def mail(when):
    def part(name, kind, data):
        encoded = base64.encodebytes(data).decode().replace("\n", "\r\n")
        return (f"--mix\r\nContent-Type: {kind}; name=\"{name}\"\r\nContent-Transfer-Encoding: base64\r\n"
                f"Content-Disposition: attachment; filename=\"{name}\"\r\n\r\n{encoded}")

    text = (f"From: Arkitekt Ark <ark@example.org>\r\nTo: Dariv User <{setup.ADDRESS}>\r\nSubject: {SUBJECT}\r\n"
            f"Date: {email.utils.formatdate(when)}\r\nMessage-ID: <files-1@example.org>\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\nRitningarna bifogade.\r\n"
            + part("Fasad.png", "image/png", png(160, 120))
            + part("Ritning.pdf", "application/pdf", pdf(600, 400, 60_000))
            + "--mix--\r\n")
    return text, when


class FilesTest(AppHarness):
    evaluate = reading.ReadingPaneTest.evaluate
    wait = reading.ReadingPaneTest.wait
    shot = reading.ReadingPaneTest.shot
    shots_light_and_dark = reading.ReadingPaneTest.shots_light_and_dark
    switch_theme = send.SendTest.switch_theme
    page_errors = frame.FrameTest.page_errors
    start_servers = send.SendTest.start_servers
    seed_account = keyboard.KeyboardTest.seed_account
    key = keyboard.KeyboardTest.key
    list_subjects = keyboard.KeyboardTest.list_subjects

    def test_files_view_lists_previews_and_menus_in_the_qt_view(self):
        imap, smtp, _ = self.start_servers([mail(time.time() - 3600)])
        self.env.update({"LANG": "en_US.UTF-8", "LANGUAGE": "en_US"})
        self.first_start("app-files-first.log")
        self.seed_account(imap, smtp)

        self.start(log_name="app-files.log")
        self.session = self.booted_main_session()
        try:
            self.session.call("Runtime.enable")
            self.session.call("Log.enable")
            self.wait_main_shown_and_splash_closed(self.session)
            cdp.wait_for(lambda: self.list_subjects() == [SUBJECT], START_TIMEOUT, interval=0.5,
                         what="the synced mail in the list")

            self.key("4", CTRL)
            self.wait("!!document.querySelector('.v2-files')", "the Files view after Ctrl+4")
            cdp.wait_for(lambda: self.evaluate(TILES) == ["fasad.png", "ritning.pdf"], 30, interval=0.3,
                         what="both attachments as tiles")
            self.shots_light_and_dark("files-grid")

            self.evaluate("document.querySelector('.v2-files-tile[data-key=\"ritning.pdf\"]').click()")
            size = self.wait("(() => { const i = document.querySelector('.v2-files-preview img');"
                             " return i && i.complete && i.naturalWidth > 0 && [i.naturalWidth, i.naturalHeight]; })()",
                             "the PDF's first page drawn in the details pane", 30)
            self.assertEqual(size, [720, 480])
            # The preview left a thumbnail, which the grid's tile shows at once.
            self.wait("!!document.querySelector('.v2-files-tile[data-key=\"ritning.pdf\"] .v2-files-thumb img')",
                      "the PDF's thumbnail in its tile")
            self.shots_light_and_dark("files-details")

            self.evaluate("(() => { const t = document.querySelector('.v2-files-tile[data-key=\"fasad.png\"]');"
                          " const r = t.getBoundingClientRect();"
                          " t.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,"
                          " clientX: r.left + 20, clientY: r.top + 20})); })()")
            items = self.wait("(() => { const m = document.querySelectorAll('.v2-files-menu .v2-menu-item');"
                              " return m.length > 0 && [...m].map(e => e.textContent); })()", "the context menu")
            self.assertEqual(items, ["Open", "Save as…", "Show the email"])
            self.key("Escape")
            self.wait("!document.querySelector('.v2-files-menu')", "the menu closed by Escape")
            self.key("Escape")
            self.wait("!document.querySelector('.v2-files-details')", "the pane closed by Escape")

            self.evaluate("[...document.querySelectorAll('.v2-files-mode')].find(b => b.textContent === 'List').click()")
            self.wait("document.querySelectorAll('.v2-files-row').length === 2", "the list mode's two rows")
            self.shots_light_and_dark("files-list")

            errors = [e for e in self.page_errors() if not any(known in (e or "") for known in send.FIXTURE_ERRORS)]
            self.assertEqual(errors, [])
        finally:
            self.session.close()
