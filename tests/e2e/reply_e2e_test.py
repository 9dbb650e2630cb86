"""Writing a reply in the built program, on the reading pane's seeded conversation.

The quick reply opens under the newest message, switches to its private note, and the reply window
then opens over the pane from the action bar's Reply. Each is captured light and dark under
DARIV_E2E_OUT and must be painted; the page may log no error on the way.
"""

import os

import frame_e2e_test as frame
import reading_pane_e2e_test as reading
from app_harness import START_TIMEOUT, AppHarness

REPLY_BUTTON = ".v2-mailview-action[aria-label='Reply (r)']"
REPLY_WINDOW = ".v2-rf-overlay [role=dialog]"
# Errors that belong to the fixture, not to writing a reply: the seeded accounts point at a closed
# port, so every sync fails; and the compose-draft store is still a stand-in whose writes answer
# "not implemented: <name>", which the reply window's autosave logs.
FIXTURE_ERRORS = ("[syncManager] Sync failed for account ", "not implemented: ")


class ReplyTest(AppHarness):
    evaluate = reading.ReadingPaneTest.evaluate
    wait = reading.ReadingPaneTest.wait
    shot = reading.ReadingPaneTest.shot
    shots_light_and_dark = reading.ReadingPaneTest.shots_light_and_dark
    switch_theme = reading.ReadingPaneTest.switch_theme
    page_errors = frame.FrameTest.page_errors

    def test_quick_reply_private_note_and_reply_window_light_and_dark(self):
        # The newest message holds a remote image that the reader never lets in.
        images = reading.ImageServer()
        self.addCleanup(images.shutdown)
        self.first_start("app-reply-first.log")
        reading.seed(os.path.join(self.data_dir, "dariv.db"), f"{images.origin}/logo.png")
        with open(os.path.join(self.data_dir, "dariv.db.acctcount"), "w") as f:
            f.write("2")

        # English from the start: a reload to switch languages would cut calls of the first page short.
        self.env.update({"LANG": "en_US.UTF-8", "LANGUAGE": "en_US"})
        self.start(log_name="app-reply.log")
        self.session = self.booted_main_session()
        try:
            self.session.call("Runtime.enable")
            self.session.call("Log.enable")
            self.wait("document.querySelectorAll('.v2-mailview article.v2-msg').length === 3",
                      "the conversation in the pane", START_TIMEOUT)

            # The quick reply, from the hint under the newest message.
            self.evaluate("document.querySelector('.v2-reply-hint').scrollIntoView({block: 'center'}); 0")
            self.click(".v2-reply-hint")
            self.wait("!!document.querySelector('.v2-reply [contenteditable=true]')", "the quick reply's editor")
            tabs = self.evaluate("[...document.querySelectorAll('.v2-reply-tab')].map(t => t.textContent.trim())")
            self.assertEqual(tabs, ["Quick reply", "Private note"])
            self.assertIn("Kassör", self.evaluate("document.querySelector('.v2-reply-tabs').textContent"))
            self.evaluate("document.querySelector('.v2-reply [contenteditable=true]').focus(); 0")
            self.session.call("Input.insertText", text="Tack, jag läser budgeten i kväll.")
            self.wait("document.querySelector('.v2-reply').textContent.includes('jag läser budgeten')",
                      "the typed reply")
            self.evaluate("document.querySelector('.v2-reply').scrollIntoView({block: 'end'}); 0")
            self.shots_light_and_dark("quick-reply")

            # Its private note.
            self.click(".v2-reply-tab", 1)
            self.wait("!!document.querySelector('.v2-reply.is-note-mode .v2-reply-body.is-note')", "the note tab")
            self.assertIn("Private · never sent",
                          self.evaluate("document.querySelector('.v2-reply-private-badge').textContent"))
            self.shots_light_and_dark("private-note")
            self.assertEqual(images.requests, [], "the reply box fetched a remote image")

            # The reply window over the pane, from the action bar.
            self.click(REPLY_BUTTON)
            self.wait(f"!!document.querySelector('{REPLY_WINDOW} [contenteditable=true]')", "the reply window's editor")
            facts = self.evaluate(
                "(() => { const w = document.querySelector('.v2-rf-overlay [role=dialog]');"
                " return { label: w.getAttribute('aria-label'),"
                "  subject: w.querySelector('.v2-compose-subject-input').value,"
                "  to: [...w.querySelectorAll('[data-recip-chip]')].map(c => c.textContent.trim()),"
                "  tab: (w.querySelector('[role=tab][aria-selected=true]') || {}).textContent }; })()")
            self.assertEqual(facts["label"], "Reply or forward")
            self.assertEqual(facts["subject"], "SV: Styrelsemöte och budget 2027")
            self.assertEqual(len(facts["to"]), 1, facts["to"])
            self.assertIn("Kassör Norrsken", facts["to"][0])
            self.assertEqual((facts["tab"] or "").strip(), "Reply")
            self.shots_light_and_dark("reply-window")

            # Closing takes it away and leaves the pane as it was.
            self.click(f"{REPLY_WINDOW} button[aria-label=Close]")
            self.wait(f"!document.querySelector('{REPLY_WINDOW}')", "the reply window closed")

            errors = [e for e in self.page_errors() if not any(known in (e or "") for known in FIXTURE_ERRORS)]
            self.assertEqual(errors, [])
            self.assertEqual(images.requests, [], "a remote image was fetched though the reader never let it in")
        finally:
            self.session.close()
