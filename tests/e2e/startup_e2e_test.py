"""What the built program shows at start-up, from a data folder of its own, without a cloud service.

A first run shows the newest release notes over the frame, once: a restart shows none. An account
whose sign-in ran out shows its banner above the views. Each is captured light and dark under
DARIV_E2E_OUT and must be painted; the page may log no error on the way.
"""

import os
import sqlite3
import time

import cdp
import frame_e2e_test as frame
import reading_pane_e2e_test as reading
from app_harness import START_TIMEOUT, AppHarness, program_version

NOTES = "document.querySelector('.v2-whatsnew [role=dialog]')"


class StartupTest(AppHarness):
    evaluate = reading.ReadingPaneTest.evaluate
    wait = reading.ReadingPaneTest.wait
    shot = reading.ReadingPaneTest.shot
    page_errors = frame.FrameTest.page_errors

    def switch_theme(self, dark):
        # The footer's own switch, pressed under whatever covers it.
        self.evaluate("document.querySelector(\".v2-footer button[aria-label='Switch theme']\").click(); 0")
        state = "" if dark else "!"
        self.wait(f"{state}document.querySelector('[data-ui=v2]').classList.contains('v2-dark')",
                  "the dark theme" if dark else "the light theme")

    shots_light_and_dark = reading.ReadingPaneTest.shots_light_and_dark

    def raw_main_session(self):
        """The main page's session as it boots, nothing closed for the test."""
        main = cdp.wait_for(lambda: self.page_target("index.html") or self.page_target("index.html#/v2"),
                            START_TIMEOUT, what="the main page target")
        session = cdp.Session(main["webSocketDebuggerUrl"])
        cdp.wait_for(lambda: session.evaluate("!!document.querySelector('[data-ui=v2]')"), START_TIMEOUT,
                     interval=0.2, what="the frame")
        return session

    def test_the_first_run_shows_the_newest_notes_once(self):
        self.start(log_name="app-startup-notes.log")
        self.session = self.raw_main_session()
        try:
            self.session.call("Runtime.enable")
            self.session.call("Log.enable")
            self.wait(f"!!{NOTES}", "the release notes of the first run")
            version = program_version()
            self.assertEqual(self.evaluate(f"{NOTES}.getAttribute('aria-label')"), "What's new in Dariv")
            self.assertIn(f"Version {version}", self.evaluate(f"{NOTES}.textContent"))
            # Only the newest entry on a first run.
            self.assertEqual(self.evaluate(f"{NOTES}.querySelectorAll('section').length"), 1)
            self.wait_main_shown_and_splash_closed(self.session)
            self.shots_light_and_dark("startup-release-notes")
            self.evaluate(f"{NOTES}.querySelector('.v2-btn-accent').click(); 0")
            self.wait(f"!{NOTES}", "the notes to close")
            self.assertEqual(self.evaluate("localStorage.getItem('dariv_whatsnew_seen_version')"), version)
            self.assertEqual(self.page_errors(), [])
        finally:
            self.session.close()
        self.stop_app()

        self.start(log_name="app-startup-notes-again.log")
        self.session = self.raw_main_session()
        try:
            self.wait("localStorage.getItem('dariv_whatsnew_seen_version') !== null", "the seen version")
            # The check has run once the version is read; give it the time a slow start takes.
            self.wait("document.querySelector('.v2-footer') !== null", "the footer")
            time.sleep(3)
            self.assertFalse(self.evaluate(f"!!{NOTES}"), "the notes showed again after a restart")
        finally:
            self.session.close()

    def test_an_account_whose_sign_in_ran_out_shows_its_banner(self):
        self.first_start("app-startup-reauth-first.log")
        db = sqlite3.connect(os.path.join(self.data_dir, "dariv.db"))
        with db:
            # An account of a provider whose sign-in needs the browser: no server is asked meanwhile.
            db.execute(
                "INSERT INTO accounts (id, email, display_name, provider, oauth_provider, oauth_client_id,"
                " needs_reauth, last_sync_error, last_sync_error_at, sort_order)"
                " VALUES ('acc-ms', 'kim@contoso.test', 'Kim', 'imap', 'microsoft', 'dariv-e2e', 1,"
                " 'invalid_grant', unixepoch(), 1)")
            db.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('active_account_id', 'acc-ms')")
        db.close()
        with open(os.path.join(self.data_dir, "dariv.db.acctcount"), "w") as f:
            f.write("1")
        self.start(log_name="app-startup-reauth.log")
        self.session = self.booted_main_session()
        try:
            self.wait("!!document.querySelector('.v2-reauth-banner')", "the re-authentication banner", 30)
            self.assertEqual(self.evaluate("document.querySelector('.v2-reauth-title').textContent"),
                             "Sync paused for kim@contoso.test")
            self.wait_main_shown_and_splash_closed(self.session)
            self.shots_light_and_dark("startup-reauth-banner")
        finally:
            self.session.close()


if __name__ == "__main__":
    import unittest
    unittest.main()
