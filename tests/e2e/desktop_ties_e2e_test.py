"""Mailto links and the global compose shortcut in the built program, as a desktop hands them over.

The program runs under Xvfb beside a tray host and, when installed, a window manager (see
with_desktop.sh); it is started with a mailto link, launched a second time with two more and an
option, and the compose shortcut is pressed on the display with xdotool, before and after a reload
of the main page. Screenshots go to DARIV_E2E_OUT.
"""

import os
import subprocess
import time

import cdp
from app_harness import START_TIMEOUT, AppHarness

HERE = os.path.dirname(os.path.abspath(__file__))
OPEN = ".v2-cw[role=dialog]"
COUNT = f"document.querySelectorAll('{OPEN}').length + document.querySelectorAll('.v2-compose-tab').length"


class DesktopTiesTest(AppHarness):
    def setUp(self):
        super().setUp()
        self.display_file = os.path.join(self.home, "display")

    def display_env(self):
        def read():
            try:
                with open(self.display_file) as f:
                    display, authority = f.read().split("\n")[:2]
                return dict(self.env, DISPLAY=display, XAUTHORITY=authority)
            except (FileNotFoundError, ValueError):
                return None
        return cdp.wait_for(read, 30, what="the test display")

    def press_compose_shortcut(self):
        done = subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+shift+m"], env=self.display_env(),
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)

    def compose_count(self):
        return self.session.evaluate(COUNT)

    def settled_count(self):
        """The number of compose windows once it has stopped changing for a second."""
        last, since = None, time.monotonic()
        while time.monotonic() - since < 1.0:
            now = self.compose_count()
            if now != last:
                last, since = now, time.monotonic()
            time.sleep(0.1)
        return last

    def open_window_is_empty(self):
        return self.session.evaluate(
            f"(() => {{ const w = document.querySelector('{OPEN}'); if (!w) return false;"
            " const subject = w.querySelector('.v2-compose-subject-input');"
            " return !!subject && subject.value === '' && !/@/.test(w.innerText); })()")

    def test_mailto_launches_open_one_composer_each_and_the_shortcut_an_empty_one(self):
        self.start("mailto:a@b.se", log_name="app-desktop-ties.log",
                   wrapper=(os.path.join(HERE, "with_desktop.sh"), self.display_file))
        self.session = self.booted_main_session()
        try:
            cdp.wait_for(lambda: self.compose_count() == 1, 30, what="one compose window for the start link")
            self.assertEqual(self.settled_count(), 1)
            self.assertIn("a@b.se", self.session.evaluate(f"document.querySelector('{OPEN}').innerText"))

            second = subprocess.run([self.app, "mailto:a@b.se", "--x", "mailto:c@d.se"], env=self.env,
                                    capture_output=True, timeout=60)
            self.assertEqual(second.returncode, 0, second.stderr.decode(errors="replace"))
            cdp.wait_for(lambda: self.compose_count() == 3, 30, what="a compose window for each mailto argument")
            self.assertEqual(self.settled_count(), 3, "none for the option")

            # The main window goes to the tray; the shortcut brings it back with an empty composer.
            self.session.evaluate("window.__DARIV_BRIDGE__.invoke('plugin:window|close', '{}')", await_promise=True)
            cdp.wait_for(lambda: self.session.evaluate("document.visibilityState") == "hidden", 30,
                         what="the main window hidden")
            self.press_compose_shortcut()
            cdp.wait_for(lambda: self.session.evaluate("document.visibilityState") == "visible", 30,
                         what="the main window shown by the shortcut")
            cdp.wait_for(lambda: self.compose_count() == 4, 30, what="a compose window from the shortcut")
            self.assertEqual(self.settled_count(), 4, "one press, one composer")
            self.assertTrue(self.open_window_is_empty(), "the shortcut's composer is empty")
            self.screenshot(self.session, "desktop-ties-shortcut.png")

            # A reload registers the shortcut again over the registration the old page left.
            self.session.evaluate("window.__reloading = true; 0")
            self.session.call("Page.reload", ignoreCache=True)
            cdp.wait_for(lambda: self.session.evaluate(
                "!window.__reloading && !!document.querySelector('[data-ui=v2]')"), START_TIMEOUT,
                interval=0.2, what="the main page after the reload")
            before = self.settled_count()
            self.press_compose_shortcut()
            cdp.wait_for(lambda: self.compose_count() == before + 1, 30,
                         what="a compose window from the shortcut after the reload")
            self.assertTrue(self.open_window_is_empty())
            self.assertNotIn("Failed to register global shortcut", self.logged())
        finally:
            self.session.close()


if __name__ == "__main__":
    import unittest
    unittest.main()
