"""The pages of the main window's router in the built program: their frame (title bar and sidebar)
around the settings page, the sidebar leading to the other pages, the title bar's Close putting the window away, and the
frame painted in light and dark.

Clicks go through the DevTools protocol; screenshots go to DARIV_E2E_OUT.
"""

import os
import sqlite3

import cdp
from app_harness import AppHarness, png_brightness, png_colours


class PagesTest(AppHarness):
    def seed(self):
        """One account, switched off so that nothing is synchronised meanwhile, with two labels and
        an open task, so that the sidebar has a label section and a task count to draw."""
        self.first_start("app-pages-first.log")
        db = sqlite3.connect(os.path.join(self.data_dir, "dariv.db"))
        with db:
            db.execute("INSERT INTO accounts (id, email, display_name, provider, imap_host, imap_port, is_active, sort_order)"
                       " VALUES ('acc-one', 'ada@example.org', 'Ada', 'imap', '127.0.0.1', 1, 0, 1)")
            db.executemany("INSERT INTO labels (id, account_id, name, type, color_bg, color_fg) VALUES (?, 'acc-one', ?, 'user', ?, ?)",
                           [("L1", "Work", "#4a86e8", "#ffffff"), ("L2", "Family", None, None)])
            db.execute("INSERT INTO tasks (id, account_id, title, is_completed, created_at, updated_at)"
                       " VALUES ('task-1', 'acc-one', 'Write the report', 0, 1, 1)")
        db.close()
        with open(os.path.join(self.data_dir, "dariv.db.acctcount"), "w") as f:
            f.write("1")

    def wait_js(self, expression, what):
        return cdp.wait_for(lambda: self.session.evaluate(expression), 30, interval=0.2, what=what)

    def painted(self, name):
        png, path = self.screenshot(self.session, name)
        self.assertGreater(png_colours(png), 8, f"the screenshot {path} is not painted")
        return png_brightness(png)

    def window_state(self):
        return self.session.evaluate("window.__DARIV_BRIDGE__.invoke('plugin:window|state', '{}')", await_promise=True)

    def test_the_pages_in_their_frame(self):
        self.seed()
        self.start(log_name="app-pages.log")
        self.session = self.booted_main_session()
        self.session.call("Runtime.enable")
        self.session.call("Log.enable")
        self.wait_main_shown_and_splash_closed(self.session)

        self.session.evaluate("location.hash = '#/settings'; 0")
        self.wait_js("document.querySelector('[data-settings-tab]')?.getAttribute('data-settings-tab') === 'general'",
                     "the settings page on its general tab")
        self.assertEqual(self.session.evaluate("location.hash"), "#/settings/general")
        self.assertEqual(self.session.evaluate("document.querySelector('[data-title-bar]').textContent"), "Dariv")
        self.assertEqual(self.session.evaluate("Math.round(document.querySelector('[data-title-bar]').getBoundingClientRect().height)"), 36)
        self.wait_js("[...document.querySelectorAll('[data-label-id]')].map(e => e.textContent).join('|') === 'Family|Work'",
                     "the account's labels in the sidebar")
        self.wait_js("document.querySelector('[data-nav-id=tasks]').textContent === 'Tasks1'", "the open task counted beside Tasks")
        self.assertTrue(self.session.evaluate("document.querySelector('[data-account-switcher]').textContent.includes('ada@example.org')"))

        light = self.painted("pages-settings-light.png")
        self.session.evaluate("document.documentElement.classList.add('dark'); 0")
        dark = self.painted("pages-settings-dark.png")
        self.assertLess(dark, light - 20, "the dark frame is not darker")
        self.session.evaluate("document.documentElement.classList.remove('dark'); 0")

        for nav, page in (("calendar", "CalendarPage"), ("tasks", "TasksPage"), ("attachments", "AttachmentLibrary")):
            self.click(f"[data-nav-id={nav}] button")
            self.wait_js(f"!!document.querySelector('[data-page={page}]')", f"the page {page}")
            self.wait_js(f"document.querySelector('[data-nav-id={nav}] button').getAttribute('aria-current') === 'page'",
                         f"{nav} marked current")
            self.painted(f"pages-{nav}-light.png")
        self.click("nav[aria-label=Sidebar] button[title=Help]")
        self.wait_js("document.querySelector('[data-help-topic]')?.getAttribute('data-help-topic') === 'getting-started'",
                     "the help page's first topic")
        self.painted("pages-help-light.png")
        self.assertEqual(self.page_errors(), [])

        self.click("[data-title-bar] button[title=Close]")
        # Without a tray on this display the window goes to the task bar instead of out of sight.
        cdp.wait_for(lambda: (lambda s: not s["visible"] or s["minimized"])(self.window_state()), 15, interval=0.1,
                     what="the window put away")
        self.assertIsNone(self.proc.poll(), "closing the window ended the program")
        self.assertEqual(self.page_errors(), [])
