"""The cloud session in the built program: its first run pointed at the test cloud service on
127.0.0.1 (scripts/peers/cloud_peer.mjs) through DARIV_CLOUD_ORIGIN, which the host admits in its
content-security policy and names to the page in place of the build's origin.

The sign-in screen covers the window; a new address goes through the terms and the code the service
mailed (asked of the peer) into the frame, where the account setup opens because there is no mail
account yet. An IMAP account added there against a private Dovecot shows its inbox; the support
chat, opened from the footer, sends a message over the signed-in session and shows the assistant's
answer. The sign-in screen and the support dock are captured light and dark under DARIV_E2E_OUT and
must be painted; the page may log no error on the way.
"""

import email.utils
import json
import os
import sqlite3
import time

import cdp
import send_e2e_test as send
import startup_e2e_test as startup
from app_harness import START_TIMEOUT
from imap_account import ImapAccountHarness

CLOUD_PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "peers", "cloud_peer.mjs")
CLOUD_ADDRESS = "ann.cloud@example.org"
SUPPORT_REPLY = "Thanks, Ann: a fresh sync brings the missing mail back."
SUBJECT = "Molnet är uppe"
SIGN_IN = "document.querySelector('.v2-signin')"
DOCK = "document.querySelector('.v2-support-dock')"


class CloudSessionTest(ImapAccountHarness):
    page_errors = send.SendTest.page_errors
    switch_theme = startup.StartupTest.switch_theme
    shots_light_and_dark = startup.StartupTest.shots_light_and_dark
    raw_main_session = startup.StartupTest.raw_main_session
    shot = startup.StartupTest.shot

    def start_cloud(self):
        info, self.ask_cloud = self.start_peer(["node", CLOUD_PEER, json.dumps({"supportReply": SUPPORT_REPLY})],
                                               talk=True)
        self.env["DARIV_CLOUD_ORIGIN"] = info["origin"]
        return info["origin"]

    def first_start_without_ai(self):
        """A first start's home with the AI features switched off, as a user may: the test service
        has no language model behind its AI paths, and the mail that arrives would be given to one."""
        self.first_start("app-cloud-session-first.log")
        db = sqlite3.connect(os.path.join(self.data_dir, "dariv.db"))
        with db:
            db.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('ai_enabled', 'false')")
        db.close()

    def test_sign_in_through_the_code_step_then_the_first_account_and_support(self):
        when = time.time() - 600
        imap, smtp, _ = self.start_servers([(
            f"From: Bo Berg <bo@example.org>\r\nTo: <{send.setup.ADDRESS}>\r\nSubject: {SUBJECT}\r\n"
            f"Date: {email.utils.formatdate(when)}\r\nMessage-ID: <e2e-cloud@example.org>\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHej!\r\n", when)])
        self.env.update({"LANG": "en_US.UTF-8", "LANGUAGE": "en_US"})
        self.first_start_without_ai()
        self.start_cloud()
        self.start(log_name="app-cloud-session.log")
        self.session = self.raw_main_session()
        self.addCleanup(self.session.close)
        self.session.call("Runtime.enable")
        self.session.call("Log.enable")
        self.reload_main("en", f"!!{SIGN_IN}", "the sign-in screen after the reload")
        self.wait_main_shown_and_splash_closed(self.session)

        # Nobody signed in: the screen covers the frame, its address field ready for typing.
        self.wait("document.activeElement && document.activeElement.id === 'onboard-email'", "the address field's focus")
        self.assertEqual(self.evaluate("document.querySelectorAll('[data-step-bar]').length"), 3)
        self.shots_light_and_dark("cloud-sign-in")

        # A new address: the terms first (three steps), then the code the service mailed.
        self.fill("#onboard-email", CLOUD_ADDRESS)
        self.click_button("Continue")
        self.wait("!!document.querySelector('#accept-terms')", "the terms step")
        self.assertEqual(self.evaluate("document.querySelectorAll('[data-step-bar]').length"), 3)
        self.click("#accept-terms")
        self.click_button("Create account")
        code_field = "input[autocomplete=one-time-code]"
        self.wait(f"document.activeElement === document.querySelector('{code_field}')", "the code step's focused field")
        code = self.ask_cloud({"code": CLOUD_ADDRESS})["code"]
        self.assertRegex(code or "", r"^\d{6}$")
        # Typed as the mail shows it, spaced: only the digits are kept, and the sixth verifies.
        self.fill(code_field, f"{code[:3]} {code[3:]}")

        # Signed in, into the frame; with no mail account the setup opens at once.
        self.wait(f"!{SIGN_IN}", "the sign-in screen to close", 30)
        self.wait("document.querySelectorAll('.v2-addacc-card .v2-addacc-option').length === 4", "the account setup", 30)
        stored = self.db_rows("SELECT value FROM settings WHERE key = 'dariv_account'")
        self.assertEqual(len(stored), 1)
        self.assertEqual(json.loads(stored[0][0])["email"], CLOUD_ADDRESS)
        token = self.evaluate("localStorage.getItem('dariv_token')")
        self.assertTrue(token, "no cloud token stored")
        # The session is opened again with the new token.
        cdp.wait_for(lambda: self.ask_cloud({"seen": True})["auths"] > 0, 30, interval=0.3,
                     what="the cloud session's auth frame")
        self.assertIn("POST /verify", self.ask_cloud({"seen": True})["http"])

        # The first mail account, from the setup the sign-in opened: its inbox shows.
        self.fill_imap_wizard(imap, smtp)
        self.click_button("Add account")
        self.wait("!document.querySelector('.v2-scope, .v2-addacc-card')", "the dialog to close")
        self.wait(f"[...document.querySelectorAll('[role=row][data-thread-id]')].some(r => r.textContent.includes({SUBJECT!r}))",
                  "the inbox to show the synchronised mail", START_TIMEOUT)

        # Support from the footer: the greeting, then the assistant's answer over the session.
        # The corner's toasts (the account's welcome) sit over the footer's end for a few seconds.
        self.wait("!document.querySelector('.v2-toast-stack')", "the toasts to go", 30)
        self.click(".v2-footer button[aria-label='Dariv Support']")
        self.wait(f"!!{DOCK} && !!{DOCK}.querySelector('.v2-support-msg-ai') && !{DOCK}.querySelector('.v2-support-loading')",
                  "the support dock's greeting", 30)
        self.assertTrue(self.evaluate(f"{DOCK}.querySelector('.v2-support-msg-ai').textContent.startsWith('Hi, I am Dariv Support.')"))
        self.shots_light_and_dark("cloud-support-dock")
        self.type_into(".v2-support-dock textarea", "Some of my mail is missing")
        self.session.call("Input.dispatchKeyEvent", type="keyDown", key="Enter", code="Enter",
                          windowsVirtualKeyCode=13, text="\r")
        self.session.call("Input.dispatchKeyEvent", type="keyUp", key="Enter", code="Enter", windowsVirtualKeyCode=13)
        self.wait(f"[...{DOCK}.querySelectorAll('.v2-support-msg-ai')].some(m => m.textContent === {SUPPORT_REPLY!r})",
                  "the assistant's answer", 30)
        self.assertEqual(self.evaluate(f"[...{DOCK}.querySelectorAll('.v2-support-msg-user')].map(m => m.textContent)"),
                         ["Some of my mail is missing"])
        self.assertEqual([t for t in self.ask_cloud({"seen": True})["requests"] if t.startswith("support_")],
                         ["support_list", "support_send"])
        self.shots_light_and_dark("cloud-support-answer")
        self.assertEqual(self.page_errors(), [])


if __name__ == "__main__":
    import unittest
    unittest.main()
