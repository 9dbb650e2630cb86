"""The spell menu in the built program: a misspelt word typed into the main window's search field is
underlined by the web engine with the dictionaries beside the program, a real right-click on it
opens the page's menu, and its first suggestion fixes the word. Screenshots go to DARIV_E2E_OUT.
"""

import base64
import os

import cdp
from app_harness import AppHarness, png_colours, png_pixels
from reading_pane_e2e_test import seed

FIELD = ".v2-search-input"


def red_pixels(png):
    """How many pixels are of the engine's spelling underline: strongly red, little else."""
    _, _, channels, rows = png_pixels(png)
    return sum(1 for line in rows for x in range(0, len(line), channels)
               if line[x] > 180 and line[x + 1] < 90 and line[x + 2] < 90)


class SpellMenuTest(AppHarness):
    def evaluate(self, expression):
        return self.session.evaluate(expression)

    def wait(self, expression, what, timeout=20):
        return cdp.wait_for(lambda: self.evaluate(expression), timeout, interval=0.1, what=what)

    def field_shot(self):
        """The start of the field's text, inside its border (which may be coloured when focused)."""
        x, y, width, height = self.evaluate(
            f"(() => {{ const f = document.querySelector('{FIELD}'); const r = f.getBoundingClientRect();"
            " return [r.left + parseFloat(getComputedStyle(f).paddingLeft), r.top + 3, 120, r.height - 6]; })()")
        return base64.b64decode(self.session.call(
            "Page.captureScreenshot", format="png",
            clip={"x": x, "y": y, "width": width, "height": height, "scale": 1})["data"])

    def right_click_word(self):
        # A little way into the text, where the first word is.
        x, y = self.evaluate(
            f"(() => {{ const f = document.querySelector('{FIELD}'); const r = f.getBoundingClientRect();"
            " return [r.left + parseFloat(getComputedStyle(f).paddingLeft) + 14, r.top + r.height / 2]; })()")
        for kind in ("mousePressed", "mouseReleased"):
            self.session.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="right", buttons=2,
                              clickCount=1)

    def test_a_misspelt_word_is_underlined_and_its_first_suggestion_fixes_it(self):
        # An account, so the frame shows its view bar and search.
        self.first_start("app-spell-first.log")
        seed(os.path.join(self.data_dir, "dariv.db"), "http://127.0.0.1:9/logo.png")
        with open(os.path.join(self.data_dir, "dariv.db.acctcount"), "w") as f:
            f.write("2")

        self.start(log_name="app-spell.log")
        self.session = self.booted_main_session()
        try:
            self.session.call("Runtime.enable")
            self.reload_main("en", "!!document.querySelector('.v2-viewbar button[aria-label=Search]')",
                             "the view bar's search button")
            self.click(".v2-viewbar button[aria-label=Search]")
            self.wait(f"!!document.querySelector('{FIELD}')", "the search field")
            # The search field opts out of the engine's checking; turned on here, its underline shows
            # that the program hands the engine its dictionaries.
            self.evaluate(f"(() => {{ const f = document.querySelector('{FIELD}'); f.spellcheck = true; f.focus();"
                          " return 0; })()")
            self.assertEqual(red_pixels(self.field_shot()), 0, "an underline before anything was typed")
            self.session.call("Input.insertText", text="recieve ")
            self.wait(f"document.querySelector('{FIELD}').value === 'recieve '", "the typed word")
            cdp.wait_for(lambda: red_pixels(self.field_shot()) > 5, 30, interval=0.3,
                         what="the engine's underline below the misspelt word")

            self.right_click_word()
            self.wait("document.querySelectorAll('[data-testid=spell-menu] [role=menuitem]').length > 0",
                      "the page's spell menu")
            labels = self.evaluate(
                "[...document.querySelectorAll('[data-testid=spell-menu] [role=menuitem]')].map(b => b.textContent)")
            # The nearest first: "relieve" is one letter away, "receive" two.
            self.assertIn("receive", labels[:5])
            self.assertIn("Add to dictionary", labels)
            first = labels[0]
            png, path = self.screenshot(self.session, "spell-menu-light.png")
            self.assertGreater(png_colours(png), 40, f"the screenshot {path} is not painted")

            self.click("[data-testid=spell-menu] [role=menuitem]", 0)
            self.wait(f"document.querySelector('{FIELD}').value === {first + ' '!r}", "the word replaced")
            self.wait("!document.querySelector('[data-testid=spell-menu]')", "the menu closed")
        finally:
            self.session.close()

