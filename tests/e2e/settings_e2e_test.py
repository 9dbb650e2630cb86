"""The settings dialog in the built program: opened with Ctrl+, on a seeded data folder, every
section shown in light and dark, and German chosen there coming back after a restart.

Keys and clicks go through the DevTools protocol; screenshots go to DARIV_E2E_OUT.
"""

import os
import sqlite3

import cdp
from app_harness import START_TIMEOUT, AppHarness, png_brightness, png_colours

SECTIONS = ["Account", "Signature & OOO", "Templates", "AI", "Language", "About Dariv"]
SECTIONS_DE = ["Konto", "Signatur & Abwesenheit", "Vorlagen", "KI", "Sprache", "Über Dariv"]


class SettingsTest(AppHarness):
    def seed(self):
        """Two accounts, switched off so that nothing is synchronised meanwhile, and a template."""
        self.first_start("app-settings-first.log")
        db = sqlite3.connect(os.path.join(self.data_dir, "dariv.db"))
        with db:
            db.executemany(
                "INSERT INTO accounts (id, email, display_name, provider, imap_host, imap_port, is_active, sort_order)"
                " VALUES (?, ?, ?, 'imap', '127.0.0.1', 1, 0, ?)",
                [("acc-one", "one@example.org", "One", 1), ("acc-two", "two@example.org", None, 2)])
            db.execute("INSERT INTO templates (id, account_id, name, subject, body_html, shortcut)"
                       " VALUES ('t1', NULL, 'Thanks', 'Re: thanks', '<p>Thanks for your note.</p>', 'thanks')")
        db.close()
        with open(os.path.join(self.data_dir, "dariv.db.acctcount"), "w") as f:
            f.write("2")

    def open_session(self):
        self.session = self.booted_main_session()
        self.session.call("Runtime.enable")
        self.session.call("Log.enable")
        self.wait_main_shown_and_splash_closed(self.session)

    def press_ctrl_comma(self):
        for kind in ("rawKeyDown", "keyUp"):
            self.session.call("Input.dispatchKeyEvent", type=kind, key=",", code="Comma", modifiers=2,
                              windowsVirtualKeyCode=188, nativeVirtualKeyCode=188)
        cdp.wait_for(lambda: self.session.evaluate("!!document.querySelector('.v2-settings-backdrop')"), 30,
                     interval=0.2, what="the settings dialog")

    def nav_labels(self):
        return self.session.evaluate("[...document.querySelectorAll('.v2-settings-nav-item')].map(b => b.textContent)")

    def show_section(self, index, label):
        self.click(".v2-settings-nav-item", index)
        cdp.wait_for(lambda: self.session.evaluate(
            "document.querySelector('.v2-settings-nav-item[aria-current=page]')?.textContent"), 15,
            interval=0.1, what=f"the section {label}")
        self.assertEqual(self.session.evaluate(
            "document.querySelector('.v2-settings-nav-item[aria-current=page]').textContent"), label)

    def painted(self, name):
        png, path = self.screenshot(self.session, name)
        self.assertGreater(png_colours(png), 8, f"the screenshot {path} is not painted")
        return png_brightness(png)

    def test_settings_sections_in_light_and_dark_and_german_after_a_restart(self):
        self.seed()
        self.start(log_name="app-settings.log")
        self.open_session()
        self.reload_main("en", "!!document.querySelector('[data-ui=v2] .v2-header button')", "the frame's header")
        self.press_ctrl_comma()
        self.assertEqual(self.nav_labels(), SECTIONS)
        cdp.wait_for(lambda: self.session.evaluate(
            "document.querySelectorAll('.v2-account-row[data-account-id]').length") == 2, 30,
            interval=0.2, what="the two accounts in the Account section")
        self.assertEqual(self.session.evaluate("document.querySelectorAll('.v2-drag-handle').length"), 2)

        root = "document.querySelector('[data-ui=v2]')"
        checks = {
            "Signature & OOO": "document.querySelectorAll('.v2-sig-account-chip').length === 2",
            "Templates": "!!document.querySelector('.v2-template-card')",
            "Language": "document.querySelectorAll('.v2-lang-row').length === 10",
            "About Dariv": "!!document.querySelector('.v2-about')",
        }
        for index, label in enumerate(SECTIONS):
            self.show_section(index, label)
            if label in checks:
                cdp.wait_for(lambda: self.session.evaluate(checks[label]), 30, interval=0.2, what=f"{label}'s content")
            slug = label.lower().replace(" & ", "-").replace(" ", "-")
            light = self.painted(f"settings-{slug}-light.png")
            self.session.evaluate(f"{root}.classList.add('v2-dark'); 0")
            dark = self.painted(f"settings-{slug}-dark.png")
            self.session.evaluate(f"{root}.classList.remove('v2-dark'); 0")
            self.assertLess(dark, light - 20, f"the dark {label} is not darker")

        # German, chosen in the Language section, switches the dialog at once ...
        self.show_section(4, "Language")
        self.session.evaluate(
            "[...document.querySelectorAll('.v2-lang-row')].find(b => b.textContent === 'Deutsch').click(); 0")
        cdp.wait_for(lambda: self.nav_labels() == SECTIONS_DE, 15, interval=0.1, what="the German sections")
        self.assertEqual(self.session.evaluate("document.getElementById('v2-settings-title').textContent"),
                         "Einstellungen")
        self.assertEqual(self.page_errors(), [])

        # ... and the next start comes up in German.
        self.session.close()
        self.stop_app()
        self.start(log_name="app-settings-restart.log")
        self.open_session()
        self.assertEqual(self.session.evaluate("localStorage.getItem('dariv.locale')"), "de")
        self.press_ctrl_comma()
        self.assertEqual(self.nav_labels(), SECTIONS_DE)
        self.painted("settings-german-after-restart.png")
        self.assertEqual(self.page_errors(), [])
