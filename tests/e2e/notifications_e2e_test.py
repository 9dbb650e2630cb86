"""Desktop notifications of new mail in the built program, on a private session bus (the test runs
under dbus-run-session) with the test notification server of tests/desktop.

One start of the program with an IMAP account on a private Dovecot: mails delivered to its inbox
reach the program at the next sync, which a window focus asks for. Three mails in one sync make one
notification "3 nya mail" / "från {from} m.fl."; a fourth, later, one of its own with its sender and
subject; a mail with neither sender nor subject "Nytt mail" / "(inget ämne)". The server clicks
"Arkivera" on each, which archives the notification's thread; a server clicking "Svara" instead
brings a compose window "Re: {subject}" up in the main window. Last, with no server on the bus, a
reload of the page finds the permission refused: the warning is logged and no notification is shown.
"""

import email.utils
import imaplib
import json
import os
import signal
import subprocess
import time

import cdp
import keyboard_e2e_test as keyboard
import send_e2e_test as send
from app_harness import START_TIMEOUT
from imap_account import ImapAccountHarness

# Debian's interpreter, which has python3-dbus, whatever else comes first on the PATH.
DBUS_PYTHON = "/usr/bin/python3"
SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop", "notification_server.py")


def message(n, sender, subject, when):
    """A raw message; `sender` and `subject` None leave their header out."""
    head = f"From: {sender}\r\n" if sender is not None else ""
    head += f"Subject: {subject}\r\n" if subject is not None else ""
    return (f"{head}To: <{send.setup.ADDRESS}>\r\nDate: {email.utils.formatdate(when)}\r\n"
            f"Message-ID: <e2e-notify-{n}@example.org>\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\n"
            f"Meddelande {n}\r\n").encode()


def append_at_once(imap, raws):
    """One MULTIAPPEND (RFC 3502) of all `raws`: the mails arrive in one go, so no sync of the
    program can fall between them and split what a test counts as one batch. The literals are
    non-synchronising (LITERAL+), so the command goes out whole."""
    caps = imap.capability()[1][0].decode().upper().split()
    if "MULTIAPPEND" not in caps or "LITERAL+" not in caps:
        raise AssertionError(f"the IMAP peer lacks MULTIAPPEND or LITERAL+: {caps}")
    tag = imap._new_tag()
    command = tag + b" APPEND INBOX"
    for raw in raws:
        command += b" {%d+}\r\n" % len(raw) + raw
    imap.send(command + b"\r\n")
    while True:
        line = imap.readline()
        if not line:
            raise AssertionError("the IMAP peer closed the connection during the APPEND")
        if line.startswith(tag + b" "):
            if line.split()[1] != b"OK":
                raise AssertionError(f"APPEND refused: {line!r}")
            return


class NotificationServer:
    """The test notification server, its notifications copied to a file as they come."""

    def __init__(self, path, click):
        self.path = path
        self.proc = subprocess.Popen(["sh", "-c", 'exec "$1" "$2" --click "$3" > "$4"', "sh", DBUS_PYTHON, SERVER,
                                      click, path], stdin=subprocess.PIPE, start_new_session=True)

        def ready():
            if self.proc.poll() is not None:
                raise AssertionError(f"the notification server ended with {self.proc.returncode}")
            return self.lines()[:1] == [{"ready": True}]
        try:
            cdp.wait_for(ready, 30, what="the notification server")
        except AssertionError:
            self.stop()
            raise

    def lines(self):
        try:
            with open(self.path, encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            return []
        return [json.loads(line) for line in text.split("\n")[:-1] if line.strip()]

    def shown(self):
        return [line for line in self.lines() if "summary" in line]

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
        self.proc.wait(timeout=20)
        self.proc.stdin.close()


class NotificationsTest(ImapAccountHarness):
    def server(self, click):
        server = NotificationServer(os.path.join(self.home, f"notifications-{click}.jsonl"), click)
        self.addCleanup(server.stop)
        return server

    def deliver(self, *raws):
        """Appends the messages to the peer's inbox, then has the program sync until it stores them."""
        before = self.db_rows("SELECT COUNT(*) FROM messages")[0][0]
        imap = imaplib.IMAP4(self.imap["host"], self.imap["plain"])
        try:
            imap.login(self.imap["user"], self.imap["password"])
            append_at_once(imap, raws)
        finally:
            imap.logout()

        # Focus triggers are throttled to one per 5 s: ask again until the pass has run.
        def stored():
            self.evaluate("window.dispatchEvent(new Event('focus')); 0")
            return self.db_rows("SELECT COUNT(*) FROM messages")[0][0] == before + len(raws)
        cdp.wait_for(stored, 60, interval=1, what="the sync to store the delivered mail")

    def next_notification(self, server, shown_before):
        """The one notification shown after `shown_before` of them; none more come within the batch's wait."""
        shown = cdp.wait_for(lambda: len(server.shown()) > shown_before and server.shown(), 30, interval=0.2,
                             what="a notification")
        self.assertEqual(len(shown), shown_before + 1, f"one notification for one batch: {shown[shown_before:]}")
        return shown[-1]

    def inbox_thread_of(self, message_id):
        """Whether the thread of the message with this Message-ID is in the inbox (the id is stored
        without its angle brackets)."""
        rows = self.db_rows("SELECT COUNT(*) FROM messages m JOIN thread_labels tl ON tl.account_id = m.account_id"
                            " AND tl.thread_id = m.thread_id AND tl.label_id = 'INBOX' WHERE m.message_id_header = ?",
                            message_id.strip("<>"))
        return rows[0][0] > 0

    def test_new_mail_is_notified_in_batches_and_its_actions_act_on_the_thread(self):
        quiet = self.server("none")
        # An empty inbox: nothing the first sync brings can race the program's watch for new mail,
        # which takes in silently what is there when it begins.
        self.start_with_account([], "app-notifications.log")
        cdp.wait_for(lambda: (self.db_rows("SELECT history_id FROM accounts")[0][0] or "").startswith("imap-synced-"),
                     START_TIMEOUT, interval=0.5, what="the account's first sync through")
        # Then one older conversation, open in the pane before the batches come: mail reaching an
        # empty list is opened, and so marked read, at once, which races the watch that reports it.
        self.deliver(message(0, "Ada Alm <ada@example.org>", "Nollte", time.time() - 60))
        self.wait(f"{keyboard.ACTIVE_SUBJECT} === 'Nollte'", "the older conversation open", 30)
        time.sleep(2.5)  # its own notice, if any, goes to the server that clicks nothing
        quiet.stop()
        archiving = self.server("archive")
        base = 0

        now = time.time()
        self.deliver(message(1, "Bo Berg <bo@example.org>", "Första", now - 30),
                     message(2, "Cia Dahl <cia@example.org>", "Andra", now - 20),
                     message(3, "Dan Ek <dan@example.org>", "Tredje", now - 10))
        three = self.next_notification(archiving, base)
        self.assertEqual(three["summary"], "3 nya mail")
        # The batch's first mail is the first the new-mail watch reports: the newest of the sync.
        self.assertEqual(three["body"], "från Dan Ek m.fl.")
        self.assertEqual(three["actions"][0::2][-2:], ["reply", "archive"])
        self.assertEqual(three["actions"][1::2][-2:], ["Svara", "Arkivera"])
        # The server clicked "Arkivera": the thread of the batch's first mail leaves the inbox, the others stay.
        cdp.wait_for(lambda: not self.inbox_thread_of("<e2e-notify-3@example.org>"), 30, interval=0.3,
                     what="the notification's thread archived")
        labels = self.db_rows("SELECT m.message_id_header, m.thread_id, group_concat(tl.label_id) FROM messages m"
                              " LEFT JOIN thread_labels tl ON tl.account_id = m.account_id AND tl.thread_id = m.thread_id"
                              " GROUP BY m.id ORDER BY m.message_id_header")
        for other in ("<e2e-notify-1@example.org>", "<e2e-notify-2@example.org>"):
            self.assertTrue(self.inbox_thread_of(other), f"{other} left the inbox: {labels}")

        time.sleep(3)
        self.deliver(message(4, "Eva Fors <eva@example.org>", "Fjärde", time.time()))
        fourth = self.next_notification(archiving, base + 1)
        self.assertEqual((fourth["summary"], fourth["body"]), ("Eva Fors", "Fjärde"))
        cdp.wait_for(lambda: not self.inbox_thread_of("<e2e-notify-4@example.org>"), 30, interval=0.3,
                     what="the fourth mail's thread archived")

        self.deliver(message(5, None, None, time.time()))
        empty = self.next_notification(archiving, base + 2)
        self.assertEqual((empty["summary"], empty["body"]), ("Nytt mail", "(inget ämne)"))

        # "Svara" from another server: a compose window answering the mail in the main window.
        archiving.stop()
        replying = self.server("reply")
        self.deliver(message(6, "Gun Holm <gun@example.org>", "Sjätte", time.time()))
        self.next_notification(replying, 0)
        self.wait(f"!!document.querySelector('{send.WINDOW}')", "a compose window from Svara", 30)
        self.assertEqual(self.evaluate(f"document.querySelector('{send.WINDOW} .v2-compose-subject-input').value"),
                         "Re: Sjätte")
        self.assertEqual(self.evaluate("document.visibilityState"), "visible")
        self.assertTrue(self.inbox_thread_of("<e2e-notify-6@example.org>"), "Svara archives nothing")

        # No server on the bus: the reloaded page is refused the permission and shows nothing.
        replying.stop()
        self.session.events.clear()
        self.reload_main("en", "!!document.querySelector('[data-ui=v2] .v2-header button')", "the frame after the reload")
        cdp.wait_for(lambda: any("[notifications] Permission denied" in text for text in self.console("warning")),
                     START_TIMEOUT, interval=0.3, what="the permission warning")
        self.deliver(message(7, "Ida Jonsson <ida@example.org>", "Sjunde", time.time()))
        time.sleep(2.5)  # the batch's wait, after which a notification would have been sent
        self.assertEqual([text for text in self.console("log") if text.startswith("[notifications]")], [])

    def console(self, kind):
        """The texts of the page's console messages of this kind that came so far."""
        self.session.call("Runtime.evaluate", expression="0")  # takes in the events that came so far
        return [" ".join(str(a.get("value", a.get("description"))) for a in event["params"].get("args", []))
                for event in self.session.events
                if event["method"] == "Runtime.consoleAPICalled" and event["params"].get("type") == kind]


if __name__ == "__main__":
    import unittest
    unittest.main()
