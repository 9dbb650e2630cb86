"""Sending mail in the built program, through an IMAP account on servers of this machine.

The account is added through the setup wizard against a private Dovecot and an SMTP server, and its
first sync brings one conversation. The Compose button then opens a compose window; a message typed there and sent
with Ctrl+Enter waits behind the undo bar and reaches the SMTP server only after the four seconds.
A reply from the quick reply under the conversation goes the same way, answering the synced message.
From the reply window, a reply to all keeps the conversation's threading and quotes what it answers,
and a forward carries the original's two attachments unchanged.
The compose window, the tabs bar of a minimised window, the undo bar and the reply window are
captured light and dark under DARIV_E2E_OUT and must be painted; the page may log no error on the way.
Last, the conversation is archived with e while the server's Archive takes no mail: the refusal brings
it back into the list and the inbox with the archive's error toast, and it is logged as the only error.
"""

import base64
import email
import email.policy
import email.utils
import imaplib
import json
import os
import random
import re
import shutil
import sys
import time
from email.message import EmailMessage

import account_setup_e2e_test as setup
import cdp
import frame_e2e_test as frame
import reading_pane_e2e_test as reading
from app_harness import START_TIMEOUT, AppHarness, png_brightness, png_colours

THREAD_SUBJECT = "Planering inför vårmötet"
THREAD_MESSAGE_ID = "<e2e-send@example.org>"
NEW_TO = "bo.lund@example.net"
NEW_SUBJECT = "Protokoll <utkast> & bilagor"
UNDO_MS = 4000
WINDOW = ".v2-cw[role=dialog]"
REPLY_WINDOW = ".v2-rf-overlay [role=dialog]"
# The answered message is itself a reply: its subject's prefix is replaced, never doubled.
REPLY_ALL_SUBJECT = "Re: Budget 2027 <utkast> & noter"
REPLY_ALL_MESSAGE_ID = "<budget-2@example.org>"
REPLY_ALL_REFERENCES = ["<budget-0@example.org>", "<budget-1@example.org>"]
REPLY_ALL_BODY = "Här är siffrorna för nästa år. Säg till om något saknas."
FORWARD_SUBJECT = "Avtal och ritning"
FORWARD_TO = "erik.ek@example.net"
BCC = "arkiv@example.com"
# Binary contents with every byte value, one of them under a name that needs encoding in the header.
FORWARD_FILES = [
    ("avtal.pdf", "application", "pdf", b"%PDF-1.4\n" + bytes(range(256)) * 300),
    ("ritning vån 2.png", "image", "png", b"\x89PNG\r\n\x1a\n" + random.Random(7).randbytes(60_000)),
]
# The compose-draft store is still a stand-in whose writes answer "not implemented: <name>".
FIXTURE_ERRORS = ("not implemented: ",)


class SmtpLog:
    """The messages the SMTP peer accepted, from the file its JSON lines are copied to."""

    def __init__(self, path):
        self.path = path

    def messages(self):
        try:
            with open(self.path, encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            return []
        # A large message's line may be read while it is still being written: only whole lines count.
        lines = [json.loads(line) for line in text.split("\n")[:-1] if line.strip()]
        return [dict(line, message=email.message_from_bytes(base64.b64decode(line["data"]), policy=email.policy.default))
                for line in lines if "data" in line]


class SendTest(AppHarness):
    evaluate = reading.ReadingPaneTest.evaluate
    wait = reading.ReadingPaneTest.wait
    shot = reading.ReadingPaneTest.shot
    # Through this class's switch_theme: a click in the page, not with the pointer.
    shots_light_and_dark = reading.ReadingPaneTest.shots_light_and_dark
    page_errors = frame.FrameTest.page_errors
    fill = setup.AccountSetupTest.fill
    click_button = setup.AccountSetupTest.click_button
    db_rows = setup.AccountSetupTest.db_rows
    fill_imap_wizard = setup.AccountSetupTest.fill_imap_wizard

    def start_servers(self, messages, read_only=()):
        """Dovecot with `messages` ((raw text, Unix seconds) pairs) in INBOX, and the SMTP peer; the
        folders named in `read_only` take no mail (a move into one is refused for good)."""
        if shutil.which("dovecot") is None or shutil.which("node") is None:
            # Under CI a missing peer is a failure of the set-up, never a skipped case.
            if os.environ.get("CI"):
                self.fail("dovecot or node is not installed (scripts/setup installs them)")
            self.skipTest("dovecot or node is not installed")
        layout = {"folders": [{"name": "INBOX", "messages": [{"text": text, "internal_date": int(when)}
                                                             for text, when in messages]}]}
        layout_file = os.path.join(self.home, "layout.json")
        with open(layout_file, "w", encoding="utf-8") as f:
            json.dump(layout, f, ensure_ascii=False)
        imap = self.start_peer([sys.executable, os.path.join(setup.PEERS, "dovecot_peer.py"), "--messages", "0",
                                "--layout", layout_file, *(arg for folder in read_only for arg in ("--read-only", folder))])
        # The peer prints its port, then one line per accepted message: those lines are copied to a
        # file the test reads, while the harness reads the first from the pipe.
        smtp_file = os.path.join(self.home, "smtp.jsonl")
        options = json.dumps({"allowInsecureAuth": True, "disabledCommands": ["STARTTLS"],
                              "login": {"user": imap["user"], "pass": imap["password"]}})
        smtp = self.start_peer(["sh", "-c", 'node "$1" "$2" | tee "$3" | { head -n 1; cat >/dev/null; }', "sh",
                                os.path.join(setup.PEERS, "smtp_peer.mjs"), options, smtp_file])
        return imap, smtp, SmtpLog(smtp_file)

    def add_account(self, imap, smtp):
        """The wizard's IMAP/SMTP way, as the account setup test drives it."""
        self.click_button("Add account")
        self.wait("document.querySelectorAll('.v2-addacc-card .v2-addacc-option').length === 4", "the provider list")
        self.fill_imap_wizard(imap, smtp)
        self.click_button("Add account")
        self.wait("!document.querySelector('.v2-scope, .v2-addacc-card')", "the dialog to close")

    def type_into(self, selector, text):
        self.evaluate(f"document.querySelector({selector!r}).focus(); 0")
        self.wait(f"document.activeElement === document.querySelector({selector!r})", f"the focus in {selector}")
        self.session.call("Input.insertText", text=text)

    def switch_theme(self, dark):
        # The footer's own switch, clicked in the page: the pointer would take the focus out of a window.
        self.evaluate("document.querySelector(\".v2-footer button[aria-label='Switch theme']\").click(); 0")
        state = "" if dark else "!"
        self.wait(f"{state}document.querySelector('[data-ui=v2]').classList.contains('v2-dark')",
                  "the dark theme" if dark else "the light theme")

    def undo_bar_shots(self, name):
        """The undo bar light and dark inside its four seconds: both taken first, checked after."""
        light, _ = self.screenshot(self.session, f"{name}-light.png")
        self.switch_theme(True)
        dark, _ = self.screenshot(self.session, f"{name}-dark.png")
        self.switch_theme(False)
        shown = self.evaluate("!!document.querySelector('.v2-undo-bar')")
        for png in (light, dark):
            self.assertGreater(png_colours(png), 40, f"the {name} screenshot is not painted")
        self.assertLess(png_brightness(dark), png_brightness(light) - 20, f"the dark {name} is not darker")
        self.assertTrue(shown, "the undo bar went before both screenshots were taken")

    def send_with_ctrl_enter(self):
        """Ctrl+Enter in the focused editor; the undo bar's facts and when the send was staged."""
        cdp.press_key(self.session, "Enter", cdp.CTRL)
        staged = time.monotonic()
        bar = self.wait("(() => { const b = document.querySelector('.v2-undo-bar'); return b &&"
                        " { role: b.getAttribute('role'), text: b.querySelector('.v2-t-md').textContent,"
                        "   undo: b.querySelector('button').textContent }; })()", "the undo bar", 5)
        return bar, staged

    def arrival(self, smtp_log, sent_before, staged):
        """The next message at the SMTP server, which must have waited out the undo bar."""
        messages = cdp.wait_for(lambda: len(smtp_log.messages()) > sent_before and smtp_log.messages(),
                                UNDO_MS / 1000 + 30, interval=0.1, what="the message at the SMTP server")
        arrived = time.monotonic() - staged
        self.assertEqual(len(messages), sent_before + 1, "one send, one message")
        # The bar holds the send back for its four seconds (less a little for the bar's own start).
        self.assertGreaterEqual(arrived, UNDO_MS / 1000 - 0.5, f"the message left after {arrived:.1f} s")
        self.wait("!document.querySelector('.v2-undo-bar')", "the undo bar gone")
        return messages[-1]

    def start_with_account(self, messages, log_name, read_only=(), wrapper=()):
        """The program in English with the IMAP account added and its first sync through: `messages`
        and `read_only` as for `start_servers`, `wrapper` as for `start`; answers the SMTP peer's log."""
        imap, smtp, smtp_log = self.start_servers(messages, read_only)
        self.imap = imap
        # Dates in quotes and forward headers are written in the program's time zone.
        self.env.update({"LANG": "en_US.UTF-8", "LANGUAGE": "en_US", "TZ": "UTC"})
        self.start(log_name=log_name, wrapper=wrapper)
        self.session = self.booted_main_session()
        self.addCleanup(self.session.close)
        self.session.call("Runtime.enable")
        self.session.call("Log.enable")
        self.reload_main("en", "!!document.querySelector('[data-ui=v2] .v2-header button')", "the frame after the reload")
        self.wait_main_shown_and_splash_closed(self.session)
        self.add_account(imap, smtp)
        self.wait(f"[...document.querySelectorAll('[data-ui=v2] .v2-header button')].some(b => b.title === {setup.ADDRESS!r})",
                  "the switcher to show the account")
        account_id, = self.db_rows("SELECT id FROM accounts")[0]
        cdp.wait_for(lambda: self.db_rows("SELECT COUNT(*) FROM messages WHERE account_id = ?", account_id)[0][0]
                     == len(messages), START_TIMEOUT, interval=0.5, what="the first sync to store the messages")
        self.wait(f"document.querySelectorAll('[role=row][data-thread-id]').length === {len(messages)}",
                  "the threads in the list", 30)
        return smtp_log

    def test_a_new_message_and_a_quick_reply_reach_the_smtp_server_after_the_undo_bar(self):
        when = time.time() - 1800
        smtp_log = self.start_with_account([(
            f"From: Ann Example <ann@example.org>\r\nTo: <{setup.ADDRESS}>\r\n"
            f"Subject: {THREAD_SUBJECT}\r\nDate: {email.utils.formatdate(when)}\r\n"
            f"Message-ID: {THREAD_MESSAGE_ID}\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
            "Hej! Kan du skicka dagordningen före fredag?\r\n", when)], "app-send.log",
            # The Archive takes no mail, as a locked folder: the archive at the end is refused for good.
            read_only=("Archive",))

        # The c key opens an empty compose window, its subject focused.
        cdp.press_key(self.session, "c")
        self.wait(f"!!document.querySelector('{WINDOW}')", "a compose window from the c key")
        self.assertEqual(self.evaluate(f"document.querySelector('{WINDOW}').getAttribute('aria-label')"),
                         "Compose new email")
        self.wait("document.activeElement === document.querySelector('.v2-cw .v2-compose-subject-input')",
                  "the subject focused")

        self.session.call("Input.insertText", text=NEW_SUBJECT)
        self.type_into(".v2-cw .v2-cw-to input", NEW_TO)
        cdp.press_key(self.session, "Enter")
        self.wait(f"!!document.querySelector('.v2-cw [data-recip-chip=\"{NEW_TO}\"]')", "the To chip")
        self.type_into(".v2-cw .v2-cw-body [contenteditable=true]", "Hej Bo, här kommer protokollet.")
        self.wait("document.querySelector('.v2-cw .v2-cw-body').textContent.includes('protokollet')",
                  "the typed body")
        self.shots_light_and_dark("compose-window")

        # Minimised, the window becomes a tab; the tab brings it back as it was.
        self.evaluate(f"document.querySelector(\"{WINDOW} button[aria-label='Minimize']\").click(); 0")
        self.wait("!!document.querySelector('.v2-compose-tabs .v2-compose-tab')", "the tabs bar")
        # A new window's tab keeps the text it was opened with.
        self.assertEqual(self.evaluate("document.querySelector('.v2-compose-tab-text').textContent"), "New message")
        self.assertFalse(self.evaluate(f"!!document.querySelector('{WINDOW}')"), "the window stays shown")
        self.shots_light_and_dark("compose-tabs")
        self.click(".v2-compose-tab")
        self.wait(f"!!document.querySelector('{WINDOW}') && !document.querySelector('.v2-compose-tab')",
                  "the window restored from its tab")
        self.assertEqual(self.evaluate("document.querySelector('.v2-cw .v2-compose-subject-input').value"),
                         NEW_SUBJECT)

        self.evaluate("document.querySelector('.v2-cw .v2-cw-body [contenteditable=true]').focus(); 0")
        bar, staged = self.send_with_ctrl_enter()
        self.assertEqual(bar, {"role": "status", "text": "Message sent", "undo": "UndoZ"})
        self.wait(f"!document.querySelector('{WINDOW}')", "the compose window closed on send")
        self.assertEqual(smtp_log.messages(), [], "the message left before the undo bar's time was up")
        self.undo_bar_shots("undo-bar")
        sent = self.arrival(smtp_log, 0, staged)
        self.assertEqual(sent["rcpt"], [NEW_TO])
        self.assertEqual(sent["from"], setup.ADDRESS)
        message = sent["message"]
        self.assertEqual([a.addr_spec for a in message["To"].addresses], [NEW_TO])
        self.assertEqual(str(message["Subject"]), NEW_SUBJECT)
        self.assertIsNone(message["In-Reply-To"])
        self.assertIn("protokollet", message.get_body(("html", "plain")).get_content())

        # The quick reply under the synced message answers it.
        if not self.evaluate("document.querySelectorAll('.v2-mailview article.v2-msg').length"):
            self.click("[role=row][data-thread-id]")
        self.wait("document.querySelectorAll('.v2-mailview article.v2-msg').length === 1", "the thread in the pane")
        self.evaluate("document.querySelector('.v2-reply-hint').scrollIntoView({block: 'center'}); 0")
        self.click(".v2-reply-hint")
        self.wait("!!document.querySelector('.v2-reply [contenteditable=true]')", "the quick reply's editor")
        self.type_into(".v2-reply [contenteditable=true]", "Ja, du får den i morgon.")
        self.wait("document.querySelector('.v2-reply').textContent.includes('i morgon')", "the typed reply")
        bar, staged = self.send_with_ctrl_enter()
        self.assertEqual(bar["text"], "Message sent")
        self.assertEqual(len(smtp_log.messages()), 1, "the reply left before the undo bar's time was up")
        sent = self.arrival(smtp_log, 1, staged)
        self.assertEqual(sent["rcpt"], ["ann@example.org"])
        reply = sent["message"]
        self.assertEqual([a.addr_spec for a in reply["To"].addresses], ["ann@example.org"])
        with self.subTest("the threading headers carry the answered Message-ID in angle brackets"):
            self.assertEqual(reply["In-Reply-To"], THREAD_MESSAGE_ID)
            self.assertEqual((reply["References"] or "").split(), [THREAD_MESSAGE_ID])
        self.assertTrue(str(reply["Subject"]).endswith(THREAD_SUBJECT), reply["Subject"])
        self.assertIn("i morgon", reply.get_body(("html", "plain")).get_content())

        self.assert_no_page_errors()
        self.archive_refused_by_the_server(self.imap)

    def archive_refused_by_the_server(self, imap):
        """e on the open conversation, whose archive the server refuses for good: the conversation
        comes back into the list and into the inbox here, with the archive's error toast, and the
        server still holds it in INBOX."""
        errors_before = len(self.page_errors())
        row = f"[...document.querySelectorAll('[role=row][data-thread-id]')].some(r => r.textContent.includes({THREAD_SUBJECT!r}))"
        self.evaluate("document.activeElement && document.activeElement.blur(); 0")
        cdp.press_key(self.session, "e")
        self.wait("[...document.querySelectorAll('.v2-toast-sender')].some(t => t.textContent === "
                  "'The archive did not reach the server')", "the archive's error toast")
        self.wait(row, "the conversation back in the list")
        thread_id, = self.db_rows("SELECT thread_id FROM messages WHERE message_id_header IN (?, ?)",
                                  THREAD_MESSAGE_ID, THREAD_MESSAGE_ID.strip("<>"))[0]
        labels = [label for label, in self.db_rows("SELECT label_id FROM thread_labels WHERE thread_id = ?", thread_id)]
        self.assertIn("INBOX", labels)
        self.assertEqual(self.db_rows("SELECT COUNT(*) FROM pending_operations WHERE resource_id = ?", thread_id), [(0,)])
        server = imaplib.IMAP4("127.0.0.1", imap["plain"])
        try:
            server.login(imap["user"], imap["password"])
            server.select("INBOX", readonly=True)
            _, ids = server.search(None, "HEADER", "Message-ID", THREAD_MESSAGE_ID)
        finally:
            server.logout()
        self.assertEqual(len(ids[0].split()), 1, "the refused archive moved the message on the server")
        # The refusal is logged as the error it is; nothing else went wrong.
        new_errors = self.page_errors()[errors_before:]
        self.assertTrue(new_errors, "the refusal was not logged")
        self.assertEqual([e for e in new_errors if "failed permanently" not in (e or "")], [])


    def test_a_reply_all_and_a_forward_from_the_reply_window_reach_the_smtp_server(self):
        when = int(time.time()) - 3600
        smtp_log = self.start_with_account([(reply_all_source(when), when), (forward_source(when - 60), when - 60)],
                                           "app-send-window.log")

        # Reply all, from the reading pane's action bar: everyone but this account, Cc kept as Cc.
        self.open_thread("Budget 2027", REPLY_ALL_BODY)
        self.click(".v2-mailview-action[aria-label='Reply all (a)']")
        self.wait(f"!!document.querySelector('{REPLY_WINDOW}')", "the reply window")
        self.assertEqual(self.active_reply_tab(), "Reply all")
        self.assertEqual(self.window_chips("To"), ["ann@example.org", "carl@example.com"])
        self.assertEqual(self.window_chips("Cc"), ["dana@example.org"])
        self.evaluate(f"[...document.querySelectorAll('{REPLY_WINDOW} .v2-recip-add-btn')]"
                      ".find(b => b.textContent === 'Bcc').click(); 0")
        self.add_window_recipient("Bcc", BCC)
        sent = self.write_and_send("Tack Ann, jag tittar på det i dag.", "reply-window-reply-all", smtp_log, 0)
        self.assertEqual(sorted(sent["rcpt"]), sorted(["ann@example.org", "carl@example.com", "dana@example.org", BCC]))
        reply = sent["message"]
        self.assertEqual([a.addr_spec for a in reply["To"].addresses], ["ann@example.org", "carl@example.com"])
        self.assertEqual([a.addr_spec for a in reply["Cc"].addresses], ["dana@example.org"])
        self.assertNotIn("Bcc", reply, "a Bcc header tells every recipient who else got the message")
        self.assertEqual(str(reply["Subject"]), "SV: Budget 2027 <utkast> & noter")
        self.assertEqual(reply["In-Reply-To"], REPLY_ALL_MESSAGE_ID)
        self.assertEqual((reply["References"] or "").split(), REPLY_ALL_REFERENCES + [REPLY_ALL_MESSAGE_ID])
        html = reply.get_body(("html",)).get_content()
        quote = re.search(r'<div>Den ([^<]*) skrev Ann Example &lt;ann@example\.org&gt;:</div>'
                          r'<blockquote style="margin:0 0 0 0\.8ex;border-left:2px solid #ccc;padding-left:1ex;color:#555;">'
                          r'(.*)</blockquote>', html, re.S)
        self.assertIsNotNone(quote, html)
        self.assertLess(html.index("jag tittar på det i dag"), quote.start(), "the reply stands above the quote")
        self.assertEqual(quote.group(1), time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(when)))
        self.assertIn(REPLY_ALL_BODY, quote.group(2))

        # Forward, from the same bar: the original's files ride along without being opened.
        self.open_thread(FORWARD_SUBJECT, "Här är avtalet")
        self.click(".v2-mailview-action[aria-label='Forward (f)']")
        self.wait(f"!!document.querySelector('{REPLY_WINDOW}')", "the forward window")
        self.assertEqual(self.active_reply_tab(), "Forward")
        self.assertEqual(self.evaluate(f"document.querySelector('{REPLY_WINDOW} .v2-compose-subject-input').value"),
                         f"VB: {FORWARD_SUBJECT}")
        self.assertEqual(self.evaluate(f"[...document.querySelectorAll('{REPLY_WINDOW} .v2-attach-chip-name')]"
                                       ".map(n => n.textContent)"), [name for name, *_ in FORWARD_FILES])
        self.add_window_recipient("To", FORWARD_TO)
        sent = self.write_and_send("Se bifogade filer.", "reply-window-forward", smtp_log, 1)
        self.assertEqual(sent["rcpt"], [FORWARD_TO])
        forward = sent["message"]
        self.assertEqual([a.addr_spec for a in forward["To"].addresses], [FORWARD_TO])
        self.assertIsNone(forward["Cc"])
        self.assertEqual(str(forward["Subject"]), f"VB: {FORWARD_SUBJECT}")
        html = forward.get_body(("html",)).get_content()
        for line in ("<b>Från:</b> Erik Ek &lt;erik@example.org&gt;",
                     f"<b>Skickat:</b> {time.strftime('%Y-%m-%d %H:%M:%S', time.gmtime(when - 60))}",
                     f"<b>Ämne:</b> {FORWARD_SUBJECT}"):
            self.assertIn(line, html)
        files = [(part.get_filename(), part.get_content_type(), part.get_content()) for part in forward.iter_attachments()]
        self.assertEqual([(name, mime) for name, mime, _ in files], [(name, f"{main}/{sub}") for name, main, sub, _ in FORWARD_FILES])
        for (name, _, data), (_, _, _, original) in zip(files, FORWARD_FILES):
            self.assertEqual(data, original, f"{name} changed on the way")

        self.assert_no_page_errors()

    def assert_no_page_errors(self):
        errors = [e for e in self.page_errors() if not any(known in (e or "") for known in FIXTURE_ERRORS)]
        self.assertEqual(errors, [])

    def open_thread(self, subject_part, body_part):
        """Makes the list's row whose subject holds `subject_part` the thread of the reading pane."""
        rows = "[role=row][data-thread-id]"
        index = self.evaluate(f"[...document.querySelectorAll('{rows}')].findIndex(r => r.textContent.includes({subject_part!r}))")
        self.assertGreaterEqual(index, 0, f"no row of {subject_part}")
        self.click(rows, index)
        self.wait(f"[...document.querySelectorAll('.v2-mailview article.v2-msg')].some(m => m.textContent.includes({body_part!r}))",
                  f"the thread of {subject_part} in the pane")

    def active_reply_tab(self):
        return self.evaluate(f"document.querySelector('{REPLY_WINDOW} .v2-rf-tab[aria-selected=true]').textContent")

    def window_chips(self, field):
        return self.evaluate(f"[...document.querySelectorAll('{REPLY_WINDOW} [role=group][aria-label={field}] [data-recip-chip]')]"
                             ".map(c => c.dataset.recipChip)")

    def add_window_recipient(self, field, address):
        self.type_into(f"{REPLY_WINDOW} [role=group][aria-label={field}] input", address)
        cdp.press_key(self.session, "Enter")
        self.wait(f"!!document.querySelector('{REPLY_WINDOW} [role=group][aria-label={field}] [data-recip-chip=\"{address}\"]')",
                  f"the {field} chip of {address}")

    def write_and_send(self, text, shots, smtp_log, sent_before):
        """Types `text` into the reply window's body, takes the window's screenshots and sends with
        Ctrl+Enter: the window closes and the undo bar holds the message. Answers what arrived."""
        editor = f"{REPLY_WINDOW} .v2-rf-body [contenteditable=true]"
        self.type_into(editor, text)
        self.wait(f"document.querySelector('{REPLY_WINDOW} .v2-rf-body').textContent.includes({text!r})",
                  "the typed text")
        self.shots_light_and_dark(shots)
        self.evaluate(f"document.querySelector({editor!r}).focus(); 0")
        bar, staged = self.send_with_ctrl_enter()
        self.assertEqual(bar["text"], "Message sent")
        self.wait(f"!document.querySelector('{REPLY_WINDOW}')", "the reply window closed on send")
        self.assertEqual(len(smtp_log.messages()), sent_before, "the message left before the undo bar's time was up")
        return self.arrival(smtp_log, sent_before, staged)


def reply_all_source(when):
    """A reply among several people, to this account and others, with its own threading headers."""
    return (f"From: Ann Example <ann@example.org>\r\n"
            f"To: <{setup.ADDRESS}>, Carl Berg <carl@example.com>\r\n"
            f"Cc: Dana Holm <dana@example.org>, <{setup.ADDRESS.upper()}>\r\n"
            f"Subject: {REPLY_ALL_SUBJECT}\r\nDate: {email.utils.formatdate(when)}\r\n"
            f"Message-ID: {REPLY_ALL_MESSAGE_ID}\r\nIn-Reply-To: {REPLY_ALL_REFERENCES[-1]}\r\n"
            f"References: {' '.join(REPLY_ALL_REFERENCES)}\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
            f"{REPLY_ALL_BODY}\r\n")


def forward_source(when):
    """A message with a short text and the two files of FORWARD_FILES."""
    message = EmailMessage(policy=email.policy.SMTP)
    message["From"] = "Erik Ek <erik@example.org>"
    message["To"] = setup.ADDRESS
    message["Subject"] = FORWARD_SUBJECT
    message["Date"] = email.utils.formatdate(when)
    message["Message-ID"] = "<avtal@example.org>"
    message.set_content("Hej! Här är avtalet och ritningen.\n")
    for name, main, sub, data in FORWARD_FILES:
        message.add_attachment(data, maintype=main, subtype=sub, filename=name)
    return message.as_bytes().decode("utf-8")
