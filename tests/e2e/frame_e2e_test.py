"""The main window's frame in the built program, as a person meets it on a desktop.

The program runs under Xvfb beside a tray host and, when xfwm4 is installed, a window manager (see
with_desktop.sh): moving and resizing a frameless window is the window manager's work, and without
one those two checks are skipped. The window buttons are clicked through the DevTools protocol; the
title bar and the window edges get real pointer input (xdotool), because the window manager follows
the real pointer once the page has handed the window to it. Screenshots go to DARIV_E2E_OUT.
"""

import ast
import os
import re
import shutil
import sqlite3
import subprocess
import time

import cdp
from app_harness import START_TIMEOUT, AppHarness, png_brightness, png_colours

HERE = os.path.dirname(os.path.abspath(__file__))
FRAME_MESSAGES = os.path.join(HERE, "..", "..", "web", "src", "locales", "messages", "frame.ts")

# The header's titles, as English gives them.
SECTION_TITLES = ["Email · Ctrl+1", "Calendar · Ctrl+2", "Tasks · Ctrl+3", "Files · Ctrl+4"]
WINDOW_TITLES = ["Minimize window", "Maximize window", "Close window"]


def catalogue_texts(path):
    """The texts of a message table (`id: {sv: "…", en: "…", …}`) by id and language."""
    with open(path, encoding="utf-8") as f:
        source = f.read()
    table = {}
    for entry in re.finditer(r"""(?m)^\s*("[^"]+"|'[^']+'|[\w$]+)\s*:\s*\{([^{}]*)\}""", source):
        texts = dict((m.group(1), ast.literal_eval(m.group(2))) for m in re.finditer(
            r"""(\w+)\s*:\s*("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*')""", entry.group(2)))
        if "en" in texts:
            table[entry.group(1).strip("\"'")] = texts
    return table


def translated(table, english, locale):
    matches = [texts[locale] for texts in table.values() if texts["en"] == english]
    assert len(matches) == 1, f"{english!r} is in the frame's messages {len(matches)} times"
    return matches[0]


class FrameTest(AppHarness):
    def setUp(self):
        super().setUp()
        self.display_file = os.path.join(self.home, "display")
        self.window_manager = shutil.which("xfwm4") is not None

    def xdotool(self, *args):
        done = subprocess.run(["xdotool", *map(str, args)], env=self.display_env, capture_output=True, text=True,
                              timeout=30)
        self.assertEqual(done.returncode, 0, f"xdotool {args}: {done.stderr}")
        return done.stdout.strip()

    def read_display(self):
        try:
            with open(self.display_file) as f:
                display, authority = f.read().split("\n")[:2]
        except (FileNotFoundError, ValueError):
            return None
        self.display_env = dict(self.env, DISPLAY=display, XAUTHORITY=authority)
        return display

    def window(self, command, args="{}"):
        return self.session.evaluate(
            f"window.__DARIV_BRIDGE__.invoke('plugin:window|{command}', {args!r})", await_promise=True)

    def on_screen(self, x, y):
        """A point of the page on the display: the frameless window's page starts at its corner."""
        state = self.window("state")
        scale = state["scaleFactor"]
        return (round(state["outerPosition"]["x"] + x * scale), round(state["outerPosition"]["y"] + y * scale))

    def title_bar_spot(self):
        """A point of the header that is the header itself, not one of its buttons."""
        spot = self.session.evaluate(
            "(() => { const h = document.querySelector('.v2-header'); const r = h.getBoundingClientRect();"
            " for (let x = r.left + r.width / 2; x > r.left; x -= 8) {"
            "   if (document.elementFromPoint(x, r.top + r.height / 2) === h) return [x, r.top + r.height / 2]; }"
            " return null; })()")
        self.assertIsNotNone(spot, "the header has no free spot to hold")
        return spot

    def program_windows(self):
        """The program's X windows that a person sees: {id: (name, width, height)}."""
        found = {}
        for wid in self.xdotool("search", "--classname", "^dariv$").split():
            size = re.search(r"Geometry: (\d+)x(\d+)", self.xdotool("getwindowgeometry", wid))
            found[wid] = (self.xdotool("getwindowname", wid), int(size.group(1)), int(size.group(2)))
        return found

    @staticmethod
    def glide(steps, dx, dy):
        """xdotool commands that move the pointer by (dx, dy) `steps` times, as a hand would."""
        return [word for _ in range(steps) for word in ("mousemove_relative", "--", dx, dy, "sleep", 0.01)]

    def pause_between_gestures(self):
        # Longer than the double-click interval, so that the next press starts a new click count.
        time.sleep(0.6)

    def wait_state(self, what, predicate):
        """The window's state once `predicate` holds for it."""
        last = []

        def holds():
            last[:] = [self.window("state")]
            return last[0] if predicate(last[0]) else None
        try:
            return cdp.wait_for(holds, 10, interval=0.1, what=what)
        except AssertionError as e:
            raise AssertionError(f"{e}; the window's state: {last[0]}") from None

    def header_titles(self):
        """The section and window buttons' titles (the account switcher's own buttons carry no name)."""
        return self.session.evaluate(
            "[...document.querySelectorAll('.v2-header button[aria-label]')].map(b => b.title)")

    def load_frame(self, locale):
        """Reloads the main page in `locale` and waits for the frame's header."""
        self.reload_main(locale, "!!document.querySelector('[data-ui=v2] .v2-header button')", "the frame's header")

    def screenshot_painted(self, name):
        png, path = self.screenshot(self.session, name)
        self.assertGreater(png_colours(png), 8, f"the screenshot {path} is not painted")
        return png_brightness(png)

    def seed_idle_account(self):
        """An account, so that the frame is not covered by the welcome layer of a window without one;
        switched off, so that nothing is synchronised meanwhile."""
        self.first_start("app-frame-first.log")
        db = sqlite3.connect(os.path.join(self.data_dir, "dariv.db"))
        with db:
            db.execute("INSERT INTO accounts (id, email, provider, imap_host, imap_port, is_active, sort_order)"
                       " VALUES ('acc-frame', 'frame@example.org', 'imap', '127.0.0.1', 1, 0, 1)")
        db.close()
        with open(os.path.join(self.data_dir, "dariv.db.acctcount"), "w") as f:
            f.write("1")

    def test_the_frame_draws_and_drives_its_window(self):
        self.seed_idle_account()
        self.start(log_name="app-frame.log", wrapper=(os.path.join(HERE, "with_desktop.sh"), self.display_file))
        main = cdp.wait_for(lambda: self.page_target("index.html") or self.page_target("index.html#/v2"),
                            START_TIMEOUT, what="the main page target")
        cdp.wait_for(self.read_display, 10, what="the display's name")
        self.session = cdp.Session(main["webSocketDebuggerUrl"])
        try:
            # From a fresh load on, so that nothing the start-up logged escapes the error check.
            self.session.call("Runtime.enable")
            self.session.call("Log.enable")
            self.load_frame("en")
            self.wait_main_shown_and_splash_closed(self.session)
            self.assertEqual(self.session.evaluate("location.hash"), "#/v2")
            self.assertEqual(self.header_titles(), SECTION_TITLES + WINDOW_TITLES)

            # Light, then dark as the footer's switch makes it: the class on the root, nothing else.
            light = self.screenshot_painted("frame-light.png")
            self.session.evaluate("document.querySelector('[data-ui=v2]').classList.add('v2-dark'); 0")
            dark = self.screenshot_painted("frame-dark.png")
            self.assertLess(dark, light - 40, "the dark screenshot is not darker")
            self.session.evaluate("document.querySelector('[data-ui=v2]').classList.remove('v2-dark'); 0")

            maximise = ".v2-header button[aria-label=Maximize]"
            self.click(maximise)
            self.wait_state("the window maximised", lambda s: s["maximized"])
            cdp.wait_for(lambda: self.session.evaluate(f"document.querySelector({maximise!r}).title") ==
                         "Restore window", 10, what="the button's title to turn to Restore window")
            self.click(maximise)
            self.wait_state("the window restored", lambda s: not s["maximized"])
            cdp.wait_for(lambda: self.session.evaluate(f"document.querySelector({maximise!r}).title") ==
                         "Maximize window", 10, what="the button's title to turn back")

            # A double-click on the title bar; the first press of it already offers the window a move.
            x, y = self.on_screen(*self.title_bar_spot())
            self.xdotool("mousemove", x, y)
            self.xdotool("click", "--repeat", 2, "--delay", 80, 1)
            self.wait_state("the double-click to maximise", lambda s: s["maximized"])
            self.pause_between_gestures()
            self.xdotool("click", "--repeat", 2, "--delay", 80, 1)
            before = self.wait_state("the second double-click to restore", lambda s: not s["maximized"])
            self.pause_between_gestures()

            with self.subTest("an edge resizes the window and the title bar moves it"):
                if not self.window_manager:
                    self.skipTest("xfwm4 is not installed: no window manager to resize or move the window")
                # A hand rests a moment between pressing and pulling; the page's call reaches the
                # window manager in that moment.
                x, y = self.on_screen(*self.element_centre("[data-resize-edge=bottom-right]"))
                self.xdotool("mousemove", x, y, "mousedown", 1, "sleep", 0.2, *self.glide(20, -5, -4), "mouseup", 1)
                smaller = {"width": before["innerSize"]["width"] - 100, "height": before["innerSize"]["height"] - 80}
                self.wait_state("the corner to resize the window",
                                lambda s: s["innerSize"] == smaller and s["outerPosition"] == before["outerPosition"])
                self.pause_between_gestures()

                # The move starts once the pointer has gone the drag distance with the button
                # down, and the window trails the pointer by that much.
                x, y = self.on_screen(*self.title_bar_spot())
                self.xdotool("mousemove", x, y, "mousedown", 1, "sleep", 0.2, *self.glide(30, 5, 3), "mouseup", 1)
                self.wait_state(
                    "the window to follow the title bar",
                    lambda s: (135 <= s["outerPosition"]["x"] - before["outerPosition"]["x"] <= 150 and
                               81 <= s["outerPosition"]["y"] - before["outerPosition"]["y"] <= 90 and
                               s["innerSize"] == smaller))

            # Close puts the window in the tray; the tray's icon brings it back as it was.
            self.click(".v2-header button[aria-label=Calendar]")
            cdp.wait_for(lambda: self.session.evaluate(
                "document.querySelector('.v2-header button[aria-label=Calendar]').getAttribute('aria-pressed')") == "true",
                10, what="the calendar section")
            self.session.evaluate("window.__sameDocument = true; 0")
            self.click(".v2-header button[aria-label=Close]")
            self.wait_state("the window hidden", lambda s: not s["visible"])
            self.assertEqual(self.session.evaluate("document.visibilityState"), "hidden")
            self.assertIsNone(self.proc.poll(), "closing the window ended the program")

            def tray_icon():
                # The icon's window carries the program's name in lower case; Qt's own helper
                # windows are 1 × 1.
                return next((w for w, (name, width, _) in self.program_windows().items()
                             if name == "dariv" and 1 < width <= 64), None)
            icon = cdp.wait_for(tray_icon, 10, interval=0.2, what="the tray icon")
            self.xdotool("mousemove", "--window", icon, 8, 8, "click", "--repeat", 2, "--delay", 80, 1)
            self.wait_state("the window back from the tray", lambda s: s["visible"])
            cdp.wait_for(lambda: self.session.evaluate("document.visibilityState") == "visible", 10,
                         what="the page to be visible again")
            self.assertEqual(self.session.evaluate(
                "[window.__sameDocument, document.querySelector("
                "'.v2-header button[aria-label=Calendar]').getAttribute('aria-pressed')]"), [True, "true"])

            self.click(".v2-header button[aria-label=Minimize]")
            self.wait_state("the window minimised", lambda s: s["minimized"])
            if self.window_manager:
                # Given back as the task bar would; without a window manager it never left.
                wid = next(w for w, (name, width, _) in self.program_windows().items() if name == "Dariv" and width > 100)
                self.xdotool("windowactivate", wid)
                self.wait_state("the window given back", lambda s: not s["minimized"])

            self.load_frame("de")
            table = catalogue_texts(FRAME_MESSAGES)
            german = [translated(table, title, "de") for title in SECTION_TITLES + WINDOW_TITLES]
            self.assertNotEqual(german, SECTION_TITLES + WINDOW_TITLES)
            self.assertEqual(self.header_titles(), german)

            self.assertEqual(self.page_errors(), [])
        finally:
            self.session.close()
