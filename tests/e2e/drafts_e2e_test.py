"""A draft in the built program's compose window outlives the program.

With an IMAP account added through the wizard (as the send test does), a message typed into a new
compose window is stored by the window's autosave; after the program ends and starts again on the
same data folder, the compose window is open again with what was typed.
"""

import json
import time
import unittest

import cdp
import send_e2e_test as send
from app_harness import START_TIMEOUT
from imap_account import ImapAccountHarness

TO = "bo.lund@example.net"
SUBJECT = "Utkast om <vårmötet> & lokalen"
BODY = "Hej Bo, jag hinner inte skriva klart i dag."


class DraftsTest(ImapAccountHarness):
    def test_a_typed_draft_is_back_in_its_compose_window_after_a_restart(self):
        when = time.time() - 1800
        self.start_with_account([(
            f"From: Ann Example <ann@example.org>\r\nTo: <{send.setup.ADDRESS}>\r\nSubject: {send.THREAD_SUBJECT}\r\n"
            "Message-ID: <e2e-draft@example.org>\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\nHej!\r\n", when)], "app-drafts.log")

        cdp.press_key(self.session, "c")
        self.wait(f"!!document.querySelector('{send.WINDOW}')", "a compose window from the c key")
        self.wait("document.activeElement === document.querySelector('.v2-cw .v2-compose-subject-input')",
                  "the subject focused")
        self.session.call("Input.insertText", text=SUBJECT)
        self.type_into(".v2-cw .v2-cw-to input", TO)
        cdp.press_key(self.session, "Enter")
        self.wait(f"!!document.querySelector('.v2-cw [data-recip-chip=\"{TO}\"]')", "the To chip")
        self.type_into(".v2-cw .v2-cw-body [contenteditable=true]", BODY)
        self.wait(f"document.querySelector('.v2-cw .v2-cw-body').textContent.includes({BODY!r})", "the typed body")

        # The autosave stores it on its own, before any ending of the program asks for it.
        def stored():
            rows = self.db_rows("SELECT payload FROM compose_drafts")
            return len(rows) == 1 and BODY in json.loads(rows[0][0]).get("bodyHtml", "") and rows
        rows = cdp.wait_for(stored, 30, interval=0.3, what="the draft in the database")
        payload = json.loads(rows[0][0])
        self.assertEqual(payload["subject"], SUBJECT)

        self.session.close()
        self.stop_app()
        self.start(log_name="app-drafts-again.log")
        self.session = self.booted_main_session()
        self.addCleanup(self.session.close)
        self.wait(f"!!document.querySelector('{send.WINDOW}')", "the compose window back after the restart", START_TIMEOUT)
        self.assertEqual(self.evaluate(f"document.querySelector('{send.WINDOW} .v2-compose-subject-input').value"), SUBJECT)
        self.assertTrue(self.evaluate(f"!!document.querySelector('.v2-cw [data-recip-chip=\"{TO}\"]')"), "the To chip is back")
        self.wait(f"document.querySelector('.v2-cw .v2-cw-body').textContent.includes({BODY!r})", "the body back")
        # Restored, not written anew as a second draft.
        self.assertEqual(self.db_rows("SELECT COUNT(*) FROM compose_drafts"), [(1,)])


if __name__ == "__main__":
    unittest.main()
