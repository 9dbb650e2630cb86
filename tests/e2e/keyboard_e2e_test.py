"""The main window driven by the keyboard alone, in the built program on servers of this machine.

A data folder is seeded with an IMAP account on a private Dovecot and an SMTP server; its first
sync brings four conversations, the third of two messages. Every step is a DevTools key event
carrying `key` and `code` (and the text where a character is typed), sent to the page as a
keyboard would send it: j twice to the third conversation, Enter, r, a typed reply, Ctrl+Enter,
and after the undo bar the reply is at the SMTP server answering the conversation's newest
message. Then e archives the conversation and Ctrl+Z brings it back; z opens the zen reader, ?
the shortcuts help and Ctrl+Shift+D the debug panel, each captured light and dark under
DARIV_E2E_OUT and checked for paint, each closed by its own key. The page may log no error.
"""

import email.utils
import os
import sqlite3
import time

import account_setup_e2e_test as setup
import cdp
import frame_e2e_test as frame
import reading_pane_e2e_test as reading
import send_e2e_test as send
from app_harness import START_TIMEOUT, AppHarness
from cdp import CTRL, SHIFT, press_key, type_keys

ACCOUNT = "e2e-keys"
ANN, BO = "ann@example.org", "bo.lund@example.net"
# Newest first, as the list shows them; the third has a reply from Bo to Ann.
SUBJECTS = ["Lunch på fredag", "Nya rutiner för kvitton", "Styrelsemöte i mars", "Välkommen till föreningen"]
THIRD_ROOT, THIRD_REPLY = "<keys-3a@example.org>", "<keys-3b@example.org>"
REPLY_TEXT = "Thanks Bo, the agenda works for me."
ZEN = ".v2-zen[role=dialog]"
HELP = "[role=dialog][aria-label='Keyboard shortcuts']"
DEBUG = "[role=complementary][aria-label='Debug panel']"
ROWS = "[...document.querySelectorAll('[role=row][data-thread-id]')]"
ACTIVE_SUBJECT = ("(() => { const r = document.querySelector('[role=row][aria-selected=true]');"
                  " return r && r.querySelector('.v2-thread-subject').textContent; })()")
IN_TEXT_FIELD = ("(() => { const e = document.activeElement; return !!e && (e.isContentEditable"
                 " || e.tagName === 'INPUT' || e.tagName === 'TEXTAREA'); })()")


def message(n, sender, subject, when, message_id, replying_to=None):
    """One message of the seeded inbox: raw text and arrival time, as the servers take them."""
    name, address = sender
    threading = f"In-Reply-To: {replying_to}\r\nReferences: {replying_to}\r\n" if replying_to else ""
    return (f"From: {name} <{address}>\r\nTo: Dariv User <{setup.ADDRESS}>\r\nSubject: {subject}\r\n"
            f"Date: {email.utils.formatdate(when)}\r\nMessage-ID: {message_id}\r\n{threading}"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: 8bit\r\n\r\n"
            f"Meddelande {n}: {subject}.\r\n", when)


def inbox(now):
    ann, bo = ("Ann Example", ANN), ("Bo Lund", BO)
    hour = 3600
    return [message(n, sender, subject, now - hours * hour, message_id, replying_to)
            for n, (sender, subject, hours, message_id, replying_to) in enumerate([
                (ann, SUBJECTS[3], 9, "<keys-4@example.org>", None),
                (ann, SUBJECTS[2], 8, THIRD_ROOT, None),
                (bo, "Re: " + SUBJECTS[2], 5, THIRD_REPLY, THIRD_ROOT),
                (ann, SUBJECTS[1], 3, "<keys-2@example.org>", None),
                (bo, SUBJECTS[0], 1, "<keys-1@example.org>", None)])]


class KeyboardTest(AppHarness):
    evaluate = reading.ReadingPaneTest.evaluate
    wait = reading.ReadingPaneTest.wait
    shot = reading.ReadingPaneTest.shot
    shots_light_and_dark = reading.ReadingPaneTest.shots_light_and_dark
    # A click in the page, not the pointer: the pointer would close the help through its backdrop.
    switch_theme = send.SendTest.switch_theme
    arrival = send.SendTest.arrival
    page_errors = frame.FrameTest.page_errors
    db_rows = setup.AccountSetupTest.db_rows

    start_servers = send.SendTest.start_servers

    def seed_account(self, imap, smtp):
        """The account as the wizard would leave it, its password still in the clear (the program
        seals it on first read)."""
        path = os.path.join(self.data_dir, "dariv.db")
        db = sqlite3.connect(path)
        with db:
            db.execute(
                "INSERT INTO accounts (id, email, display_name, provider, imap_host, imap_port, imap_security,"
                " imap_username, imap_password, smtp_host, smtp_port, smtp_security, auth_method, sort_order)"
                " VALUES (?, ?, 'Dariv User', 'imap', ?, ?, 'none', ?, ?, ?, ?, 'none', 'password', 1)",
                (ACCOUNT, setup.ADDRESS, imap["host"], imap["plain"], imap["user"], imap["password"], "127.0.0.1",
                 smtp["port"]))
            db.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('active_account_id', ?)", (ACCOUNT,))
            db.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('sync_period_days', '30')")
        db.close()
        with open(path + ".acctcount", "w") as f:
            f.write("1")

    def open_seeded_inbox(self, imap, smtp, name):
        """Seeds the account, starts the program in English and waits for the synced list with its
        newest conversation active; `self.session` is the main page's (the caller closes it)."""
        # English from the start, as a person's desktop would set it.
        self.env.update({"LANG": "en_US.UTF-8", "LANGUAGE": "en_US"})
        self.first_start(f"app-{name}-first.log")
        self.seed_account(imap, smtp)
        self.start(log_name=f"app-{name}.log")
        self.session = self.booted_main_session()
        self.session.call("Runtime.enable")
        self.session.call("Log.enable")
        self.wait_main_shown_and_splash_closed(self.session)
        cdp.wait_for(lambda: self.list_subjects() == SUBJECTS, START_TIMEOUT, interval=0.5,
                     what="the synced conversations in the list")
        # The frame makes the newest conversation active by itself.
        self.wait(f"{ACTIVE_SUBJECT} === {SUBJECTS[0]!r}", "the newest conversation active")

    def key(self, key, modifiers=0):
        press_key(self.session, key, modifiers)

    def list_subjects(self):
        return self.evaluate(f"{ROWS}.map(r => r.querySelector('.v2-thread-subject').textContent)")

    def inbox_label_of(self, subject):
        return self.db_rows(
            "SELECT COUNT(*) FROM thread_labels l JOIN threads t ON t.id = l.thread_id AND t.account_id = l.account_id"
            " WHERE t.account_id = ? AND t.subject LIKE ? AND l.label_id = 'INBOX'", ACCOUNT, f"%{subject}")[0][0]

    def open_and_shoot(self, keys, selector, name, what):
        """Presses `keys` (key, modifiers), waits for `selector` and shoots it light and dark."""
        self.key(*keys)
        self.wait(f"!!document.querySelector({selector!r})", what)
        self.shots_light_and_dark(name)

    def close_with(self, keys, selector, what):
        self.key(*keys)
        self.wait(f"!document.querySelector({selector!r})", f"{what} closed by its key")

    def test_reply_archive_undo_zen_help_and_debug_panel_from_the_keyboard(self):
        imap, smtp, smtp_log = self.start_servers(inbox(time.time()))
        self.open_seeded_inbox(imap, smtp, "keyboard")
        try:

            self.key("j")
            self.key("j")
            self.wait(f"{ACTIVE_SUBJECT} === {SUBJECTS[2]!r}", "j twice to the third conversation")
            self.wait("document.querySelectorAll('.v2-mailview article.v2-msg').length === 2",
                      "its two messages in the reading pane")
            # A long conversation opens in the list, its newest message focused.
            self.key("Enter")
            focused = self.wait("(() => { const f = document.querySelector('.v2-tree-row.is-focused');"
                                " return f && f === document.querySelector('.v2-tree-row')"
                                " && f.querySelector('.v2-tree-name').textContent; })()",
                                "the conversation expanded by Enter, its newest message focused")
            self.assertEqual(focused, "Bo Lund")
            self.key("r")
            self.wait("!!document.activeElement && !!document.activeElement.closest('.v2-reply')"
                      " && document.activeElement.isContentEditable", "the quick reply's editor focused by r")
            type_keys(self.session, REPLY_TEXT)
            self.wait(f"document.querySelector('.v2-reply [contenteditable=true]').textContent === {REPLY_TEXT!r}",
                      "the typed reply")

            self.key("Enter", CTRL)
            staged = time.monotonic()
            self.wait("!!document.querySelector('.v2-undo-bar')", "the undo bar", 5)
            self.assertEqual(smtp_log.messages(), [], "the reply left before the undo bar's time was up")
            sent = self.arrival(smtp_log, 0, staged)
            self.assertEqual(sent["rcpt"], [BO])
            reply = sent["message"]
            self.assertEqual(reply["In-Reply-To"], THIRD_REPLY)
            self.assertIn(THIRD_REPLY, (reply["References"] or "").split())
            self.assertTrue(str(reply["Subject"]).endswith(SUBJECTS[2]), reply["Subject"])
            self.assertIn(REPLY_TEXT, reply.get_body(("html", "plain")).get_content())

            # Escape hands the keys back to the list: a letter there is a command again.
            self.key("Escape")
            self.wait(f"!{IN_TEXT_FIELD}", "the focus out of the reply editor")
            self.wait(f"{ACTIVE_SUBJECT} === {SUBJECTS[2]!r}", "the replied conversation still active")
            self.key("e")
            self.wait(f"!{ROWS}.some(r => r.textContent.includes({SUBJECTS[2]!r}))", "the conversation archived by e")
            cdp.wait_for(lambda: self.inbox_label_of(SUBJECTS[2]) == 0, 20, interval=0.2,
                         what="the archive stored")
            self.key("z", CTRL)
            cdp.wait_for(lambda: SUBJECTS[2] in self.list_subjects(), 20, interval=0.1,
                         what="the conversation back after Ctrl+Z")
            # The sent reply may already have made its conversation the newest.
            self.assertEqual(sorted(self.list_subjects()), sorted(SUBJECTS))
            cdp.wait_for(lambda: self.inbox_label_of(SUBJECTS[2]) == 1, 20, interval=0.2,
                         what="the undo stored")

            # The zen reader shows the active conversation; the help and the panel lie over the window.
            active = self.wait(ACTIVE_SUBJECT, "an active conversation")
            self.open_and_shoot(("z",), ZEN, "keyboard-zen", "the zen reader")
            self.assertEqual(self.evaluate(f"document.querySelector('{ZEN} .v2-t-lg').textContent"), active)
            self.close_with(("z",), ZEN, "the zen reader")
            self.open_and_shoot(("?",), HELP, "keyboard-help", "the shortcuts help")
            self.close_with(("?",), HELP, "the shortcuts help")
            self.open_and_shoot(("D", CTRL | SHIFT), DEBUG, "keyboard-debug-panel", "the debug panel")

            errors = [e for e in self.page_errors() if not any(known in (e or "") for known in send.FIXTURE_ERRORS)]
            self.assertEqual(errors, [])
            # A toggle: the same keys take the panel away again.
            self.close_with(("D", CTRL | SHIFT), DEBUG, "the debug panel")
        finally:
            self.session.close()
