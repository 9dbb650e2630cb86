"""Moving threads in the built program, on a seeded IMAP account of a private Dovecot.

The account's first sync brings four conversations and a folder "Projekt". The key m opens the
move dialog for the active conversation; a name typed there, Ctrl+N and Enter make a top-level
folder on the server and move the conversation into it. A right click on a row opens the context
menu, whose Move entry opens the dialog for that row, and a folder picked there takes its mail on
the server. Enter opens the pop-out panel, Escape closes it, and r, a and f there open the reply
window in that mode. The move dialog, the context menu, the pop-out panel and the manage-views
dialog are captured light and dark under DARIV_E2E_OUT and checked for paint; the page may log no
error.
"""

import imaplib
import time

import cdp
import keyboard_e2e_test as keyboard
import send_e2e_test as send
from cdp import CTRL, type_keys
from app_harness import START_TIMEOUT, AppHarness

MOVE_DIALOG = "[role=dialog][aria-label='Move to category or folder']"
CONTEXT_MENU = "[role=menu][aria-label='Thread actions']"
POPOUT = ".v2-popout[role=dialog]"
VIEWS_DIALOG = "[role=dialog][aria-label='Manage views']"
REPLY_WINDOW = ".v2-rf-overlay [role=dialog]"
SUBJECTS = keyboard.SUBJECTS
NEW_FOLDER = "Arkiv 2026"


class MovingTest(AppHarness):
    # The keyboard test's steps, borrowed rather than inherited: inheriting would run its test here too.
    K = keyboard.KeyboardTest
    evaluate, wait, shot, shots_light_and_dark, switch_theme = K.evaluate, K.wait, K.shot, K.shots_light_and_dark, K.switch_theme
    page_errors, db_rows, start_servers, seed_account = K.page_errors, K.db_rows, K.start_servers, K.seed_account
    key, list_subjects, open_and_shoot, close_with = K.key, K.list_subjects, K.open_and_shoot, K.close_with
    arrival, open_seeded_inbox = K.arrival, K.open_seeded_inbox

    def imap(self, imap):
        client = imaplib.IMAP4(imap["host"], imap["plain"])
        client.login(imap["user"], imap["password"])
        self.addCleanup(lambda: client.logout())
        return client

    def subjects_in(self, client, folder):
        """The subjects of the messages the server holds in `folder`."""
        status, _ = client.select(f'"{folder}"', readonly=True)
        if status != "OK":
            return []
        _, data = client.search(None, "ALL")
        subjects = []
        for uid in data[0].split():
            _, parts = client.fetch(uid, "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
            subjects.append(parts[0][1].decode("utf-8", "replace").split(":", 1)[1].strip())
        return subjects

    def right_click_row(self, subject):
        index = self.list_subjects().index(subject)
        x, y = self.element_centre("[role=row][data-thread-id]", index)
        for kind in ("mousePressed", "mouseReleased"):
            self.session.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="right", clickCount=1)

    def test_move_dialog_context_menu_pop_out_and_manage_views(self):
        imap, smtp, _ = self.start_servers(keyboard.inbox(time.time()))
        server = self.imap(imap)
        self.assertEqual(server.create("Projekt")[0], "OK")
        self.addCleanup(lambda: getattr(self, "session", None) and self.session.close())
        self.open_seeded_inbox(imap, smtp, "moving")
        # m: the move dialog for the active conversation; a new folder made on the way.
        self.open_and_shoot(("m",), MOVE_DIALOG, "moving-move-dialog", "the move dialog")
        self.wait(f"document.querySelector({MOVE_DIALOG + ' .v2-move-subject'!r}).textContent.includes({SUBJECTS[0]!r})",
                  "the conversation's subject in the dialog")
        self.wait("!!document.querySelector('[data-move-id=\"folder:folder-Projekt\"]')", "the account's folder offered")
        self.wait("document.activeElement === document.querySelector('.v2-move-input')", "the dialog's field focused")
        type_keys(self.session, NEW_FOLDER)
        self.key("n", CTRL)
        self.wait("document.querySelector('.v2-move-row.is-active').getAttribute('data-move-id') === 'parent:top'",
                  "create mode on the top level")
        self.shots_light_and_dark("moving-move-dialog-create")
        self.key("Enter")
        self.wait(f"!document.querySelector({MOVE_DIALOG!r})", "the dialog closed by the move")
        self.wait(f"!{keyboard.ROWS}.some(r => r.textContent.includes({SUBJECTS[0]!r}))", "the conversation moved out")
        cdp.wait_for(lambda: SUBJECTS[0] in self.subjects_in(server, NEW_FOLDER), 30, interval=0.3,
                     what="the conversation in the new folder on the server")
        self.assertNotIn(SUBJECTS[0], self.subjects_in(server, "INBOX"))

        # A right click: the context menu for that row; its Move entry moves it into Projekt.
        self.right_click_row(SUBJECTS[1])
        self.wait(f"!!document.querySelector({CONTEXT_MENU!r})", "the context menu")
        self.shots_light_and_dark("moving-context-menu")
        self.assertTrue(self.evaluate(f"!!document.querySelector({CONTEXT_MENU!r})"), "the menu closed by itself")
        self.evaluate(f"[...document.querySelectorAll({CONTEXT_MENU + ' .v2-ctx-item'!r})]"
                      ".find(b => b.textContent.startsWith('Move')).click(); 0")
        self.wait(f"!!document.querySelector({MOVE_DIALOG!r})", "the move dialog from the menu")
        # The dialog takes the focus on the frame after it shows; keys typed before then are lost.
        self.wait("document.activeElement === document.querySelector('.v2-move-input')", "the dialog's field focused")
        type_keys(self.session, "Projekt")
        self.wait("document.querySelector('.v2-move-row.is-active').getAttribute('data-move-id') === 'folder:folder-Projekt'",
                  "Projekt found")
        self.key("Enter")
        self.wait(f"!{keyboard.ROWS}.some(r => r.textContent.includes({SUBJECTS[1]!r}))", "the second conversation moved out")
        cdp.wait_for(lambda: SUBJECTS[1] in self.subjects_in(server, "Projekt"), 30, interval=0.3,
                     what="the conversation in Projekt on the server")

        # Enter: the pop-out panel of the active, one-message conversation; Escape closes it.
        self.wait(f"{keyboard.ACTIVE_SUBJECT} === {SUBJECTS[3]!r} || {keyboard.ACTIVE_SUBJECT} === {SUBJECTS[2]!r}",
                  "a conversation active after the moves")
        self.evaluate(f"[...document.querySelectorAll('[role=row][data-thread-id]')]"
                      f".find(r => r.textContent.includes({SUBJECTS[3]!r})).click(); 0")
        self.wait(f"{keyboard.ACTIVE_SUBJECT} === {SUBJECTS[3]!r}", "the one-message conversation active")
        self.evaluate("document.activeElement && document.activeElement.blur(); 0")
        self.open_and_shoot(("Enter",), POPOUT, "moving-popout", "the pop-out panel")
        self.close_with(("Escape",), POPOUT, "the pop-out panel")
        for key, tab in (("r", "Reply"), ("a", "Reply all"), ("f", "Forward")):
            self.key("Enter")
            self.wait(f"!!document.querySelector({POPOUT!r})", "the pop-out panel again")
            self.key(key)
            self.wait(f"!document.querySelector({POPOUT!r}) && !!document.querySelector('{REPLY_WINDOW}')",
                      f"the reply window from {key}")
            shown = self.wait(f"(document.querySelector('{REPLY_WINDOW} [role=tab][aria-selected=true]') || {{}}).textContent",
                              "the reply window's mode")
            self.assertEqual(shown.strip(), tab)
            self.click(f"{REPLY_WINDOW} button[aria-label=Close]")
            self.wait(f"!document.querySelector('{REPLY_WINDOW}')", "the reply window closed")
            self.evaluate("document.activeElement && document.activeElement.blur(); 0")

        # The manage-views dialog from the view bar.
        self.evaluate("document.querySelector('button[aria-label=\"Create your own view\"]').click(); 0")
        self.wait(f"!!document.querySelector({VIEWS_DIALOG!r})", "the manage-views dialog")
        self.shots_light_and_dark("moving-manage-views")
        self.key("Escape")
        self.wait(f"!document.querySelector({VIEWS_DIALOG!r})", "the manage-views dialog closed")

        errors = [e for e in self.page_errors() if not any(known in (e or "") for known in send.FIXTURE_ERRORS)]
        self.assertEqual(errors, [])
