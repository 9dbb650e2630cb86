"""The web view's console in the program's log file, in the built program under Xvfb over CDP.

Chromium's own console messages quote whole URLs: a refused fetch of a sign-in redirect would put its
authorisation code into logs/dariv.log. The host cuts every URL to scheme, host and path first.
"""

import os
import unittest

import cdp
from app_harness import START_TIMEOUT, AppHarness, free_port


class ConsoleLogTest(AppHarness):
    def setUp(self):
        super().setUp()
        self.start(log_name="app-console-log.log")

    def test_urls_in_console_messages_keep_no_query_fragment_or_password(self):
        session = self.loaded_main_session()
        redirect = free_port()
        try:
            session.call("Log.enable")

            def provoke():
                # Refused by the page's connect-src: Chromium reports the whole URL as an error. Asked
                # again until it is logged, in case a navigation of the starting page swallowed it.
                session.evaluate(f"fetch('http://127.0.0.1:{redirect}/?code=SECRETCODE&state=s1#SECRETFRAGMENT')"
                                 ".then(() => 0, () => 0)", await_promise=True)
                session.evaluate("console.error('see https://user:SECRETPASSWORD@example.org/p/q?token=SECRETTOKEN')")
                text = self.logged()
                return text if "example.org/p/q" in text and f"127.0.0.1:{redirect}/" in text else None

            log = cdp.wait_for(provoke, 60, interval=0.5, what="both console messages in dariv.log")
            session.evaluate("0")  # collects the events that came meanwhile
        finally:
            session.close()
        # What Chromium handed to the host did carry the code ...
        chromium = [e["params"]["entry"]["text"] for e in session.events if e.get("method") == "Log.entryAdded"]
        self.assertTrue(any("?code=SECRETCODE" in text for text in chromium), chromium)
        # ... and the log file has none of it.
        for secret in ("SECRETCODE", "SECRETFRAGMENT", "SECRETPASSWORD", "SECRETTOKEN", "state=s1"):
            self.assertNotIn(secret, log)
        self.assertIn(f"Refused to connect to 'http://127.0.0.1:{redirect}/'", log)
        self.assertIn("see https://example.org/p/q", log)


if __name__ == "__main__":
    unittest.main()
