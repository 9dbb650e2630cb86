"""The mail views in the built program, on a data folder seeded before start.

A first start migrates an empty database; the test then writes two IMAP accounts whose server
cannot be reached (sync fails, the views must not mind) and a mailbox that gives every part of the
list something to show: unread and read rows, a conversation with a count, threat and snoozed
badges, the inbox categories and badged tabs of added views. The second start is driven over the
DevTools protocol: the mail view light and dark, the search form with its hits, inbox zero on the
empty account, and the tab tooltips in Swedish. Screenshots go to DARIV_E2E_OUT.
"""

import ast
import json
import os
import re
import sqlite3
import time

import cdp
from app_harness import AppHarness, free_port, png_brightness, png_colours

HERE = os.path.dirname(os.path.abspath(__file__))
VIEW_BAR_MESSAGES = os.path.join(HERE, "..", "..", "web", "src", "locales", "messages", "viewBar.ts")

MAIN, EMPTY = "e2e-main", "e2e-empty"
OWN = "dariv@example.org"
FOLDER_LABEL = "Label_Projekt"
NOW = int(time.time() * 1000)
HOUR = 3_600_000


def thread(tid, subject, minutes_ago, *, read=False, senders=(("Anna Berg", "anna@example.org"),), labels=("INBOX",),
           category=None, threat=None, returned_hours_ago=None, snooze_hours=None):
    return {"id": tid, "subject": subject, "at": NOW - minutes_ago * 60_000, "read": read, "senders": senders,
            "labels": labels, "category": category, "threat": threat, "snooze_hours": snooze_hours,
            "returned": None if returned_hours_ago is None else NOW - returned_hours_ago * HOUR}


# The inbox (Primary) shows the first seven, newest activity first; the rest fill the other tabs.
MAILBOX = [
    thread("t-offer", "SV: Re: Offert på takbyte", 12, senders=(
        ("Erik Lund", "erik@bygg.example"), ("Dariv User", OWN), ("Anna Berg", "anna@example.org"))),
    thread("t-bank", "Ditt konto är spärrat", 40, senders=(("Säkerhet", "security@bank-support.example"),),
           threat="danger"),
    thread("t-lunch", "Lunch på fredag?", 90, read=True, senders=(("Maja Ek", "maja@example.org"),)),
    thread("t-back", "Påminnelse: deklarationen", 60 * 72, returned_hours_ago=2,
           senders=(("Skatteverket", "noreply@skatt.example"),)),
    thread("t-invoice", "Faktura 4471", 60 * 26, read=True, threat="warn",
           senders=(("Ekonomi", "faktura@leverantor.example"),)),
    thread("t-nosubject", None, 60 * 30, senders=(("Olle Svensson", "olle@example.org"),)),
    thread("t-trip", "Resplan Göteborg", 60 * 24 * 5, read=True, senders=(("Lisa Holm", "lisa@example.org"),)),
    thread("t-updates", "Din order har skickats", 30, category="Updates",
           senders=(("Butiken", "order@butik.example"),)),
    thread("t-social", "Ny kontaktförfrågan", 50, category="Social", senders=(("Nätverket", "hej@natverk.example"),)),
    thread("t-promo", "Rea på allt", 70, category="Promotions", senders=(("Butiken", "nyhetsbrev@butik.example"),)),
    thread("t-snoozed", "Boka tandläkare", 60 * 8, snooze_hours=20),
    thread("t-trash-1", "Gammalt utskick", 60 * 48, read=True, labels=("TRASH",)),
    thread("t-trash-2", "Gammal kvittens", 60 * 49, labels=("TRASH",)),
    thread("t-spam-1", "Du har vunnit!", 60 * 3, labels=("SPAM",)),
    thread("t-spam-2", "Billiga klockor", 60 * 4, read=True, labels=("SPAM",)),
    thread("t-project-1", "Projektmöte", 60 * 6, read=True, labels=(FOLDER_LABEL,)),
    thread("t-project-2", "Ritningar", 60 * 7, labels=(FOLDER_LABEL,)),
]
# Input.dispatch*Event modifier bit of the Control key.
CTRL = 2
INBOX_ORDER = ["t-offer", "t-bank", "t-lunch", "t-back", "t-invoice", "t-nosubject", "t-trip"]
ENABLED_VIEWS = ["snoozed", "trash", "spam",
                 {"id": f"folder:{FOLDER_LABEL}", "kind": "folder", "labelId": FOLDER_LABEL, "name": "Projekt"}]
# Tab → badge: snoozed counts what waits, trash every thread, spam the unread ones, a folder all.
EXPECTED_BADGES = {"snoozed": "1", "trash": "2", "spam": "1", f"folder:{FOLDER_LABEL}": "2", "all": None}


def catalogue_texts(path):
    """The texts of a message table by id and language; a text may hold ICU braces."""
    with open(path, encoding="utf-8") as f:
        source = f.read()
    string = r""""(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'"""
    table = {}
    for entry in re.finditer(rf"""(?m)^\s*("[^"]+"|'[^']+'|[\w$]+)\s*:\s*\{{((?:[^{{}}"']|{string})*)\}}""", source):
        texts = {m.group(1): ast.literal_eval(m.group(2))
                 for m in re.finditer(rf"(\w+)\s*:\s*({string})", entry.group(2))}
        if "en" in texts:
            table[entry.group(1).strip("\"'")] = texts
    return table


def seed(path):
    db = sqlite3.connect(path)
    with db:
        for n, (account, name) in enumerate([(MAIN, "Dariv User"), (EMPTY, "Tom Inkorg")], start=1):
            # A closed port on this machine: every sync attempt fails at once.
            db.execute(
                "INSERT INTO accounts (id, email, display_name, provider, imap_host, imap_port, imap_security,"
                " imap_username, auth_method, sort_order) VALUES (?, ?, ?, 'imap', '127.0.0.1', ?, 'none', ?,"
                " 'password', ?)", (account, OWN if account == MAIN else "tom@example.org", name, free_port(),
                                    account, n))
        db.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('active_account_id', ?)", (MAIN,))
        db.execute("INSERT INTO labels (id, account_id, name, type) VALUES (?, ?, 'Projekt', 'user')",
                   (FOLDER_LABEL, MAIN))
        for t in MAILBOX:
            dates = [t["at"] - i * 47 * 60_000 for i in range(len(t["senders"]))]
            db.execute(
                "INSERT INTO threads (id, account_id, subject, snippet, last_message_at, message_count, is_read,"
                " is_snoozed, snooze_until, snooze_returned_at, threat_level) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                (t["id"], MAIN, t["subject"], "…", t["at"], len(dates), int(t["read"]),
                 int(t["snooze_hours"] is not None),
                 None if t["snooze_hours"] is None else NOW // 1000 + t["snooze_hours"] * 3600, t["returned"],
                 t["threat"]))
            for label in t["labels"]:
                db.execute("INSERT INTO thread_labels (thread_id, account_id, label_id) VALUES (?, ?, ?)",
                           (t["id"], MAIN, label))
            if t["category"]:
                db.execute("INSERT INTO thread_categories (account_id, thread_id, category) VALUES (?, ?, ?)",
                           (MAIN, t["id"], t["category"]))
            for i, ((name, address), date) in enumerate(zip(t["senders"], dates)):
                db.execute(
                    "INSERT INTO messages (id, account_id, thread_id, from_address, from_name, to_addresses, subject,"
                    " snippet, date, is_read, body_text) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    (f"{t['id']}-m{i}", MAIN, t["id"], address, name, OWN, t["subject"], "…", date,
                     int(t["read"]), f"Text of {t['subject']}"))
    db.close()


class MailViewsTest(AppHarness):
    def evaluate(self, expression):
        return self.session.evaluate(expression)

    def press(self, key, code):
        for kind in ("rawKeyDown", "keyUp"):
            self.session.call("Input.dispatchKeyEvent", type=kind, key=key, code=code,
                              windowsVirtualKeyCode={"Escape": 27}.get(key, 0))

    def wait(self, expression, what, timeout=20):
        return cdp.wait_for(lambda: self.evaluate(expression), timeout, interval=0.1, what=what)

    def reload(self, locale):
        """Reloads the main page in `locale` with the added views stored, and waits for the tabs."""
        # The built-in tabs show before the account's own views are read: wait for all of them.
        self.reload_main(locale, f"document.querySelectorAll('.v2-view-tab[data-view-id]').length === {5 + len(ENABLED_VIEWS)}",
                         "the view bar's tabs",
                         f" localStorage.setItem('dariv-v2-enabled-views:{MAIN}', {json.dumps(json.dumps(ENABLED_VIEWS))});")

    def rows(self):
        return self.evaluate("[...document.querySelectorAll('[role=row][data-thread-id]')].map(r => r.dataset.threadId)")

    def tabs(self):
        """(view id, name, badge text or None, title) of each tab."""
        return [tuple(t) for t in self.evaluate(
            "[...document.querySelectorAll('.v2-view-tab[data-view-id]')].map(b => { const s = b.querySelector('span');"
            " return [b.dataset.viewId, b.firstChild.textContent, s ? s.textContent : null, b.title]; })")]

    def shot(self, name):
        return self.judge(*self.screenshot(self.session, name))

    def judge(self, png, path):
        """A capture's brightness, once it is known to be painted. Reading the pixels takes seconds
        on a busy machine: what must happen in the page while the capture still shows it comes first."""
        self.assertGreater(png_colours(png), 40, f"the screenshot {path} is not painted")
        return png_brightness(png)

    def undo_key(self):
        for kind in ("rawKeyDown", "keyUp"):
            self.session.call("Input.dispatchKeyEvent", type=kind, key="z", code="KeyZ", windowsVirtualKeyCode=90,
                              modifiers=CTRL)

    def triage_round(self, theme):
        """A multi-selection of three, its bar, a bulk archive, its undo and an undo with nothing left."""
        count = len(INBOX_ORDER)
        self.click("[role=row][data-thread-id=t-offer]")
        self.wait("(document.querySelector('[role=row][data-thread-id=t-offer]') || {}).ariaSelected === 'true'",
                  "t-offer open")
        for thread_id in ("t-bank", "t-lunch"):
            self.click(f"[role=row][data-thread-id={thread_id}]", modifiers=CTRL)
        # The open thread joins the selection that a Ctrl+click starts.
        self.wait("(document.querySelector('.v2-multi-bar .v2-mono') || {}).textContent === '3'", "three selected")
        self.assertEqual(sorted(self.evaluate(
            "[...document.querySelectorAll('.v2-thread-row.is-multi-selected')].map(r => r.dataset.threadId)")),
            ["t-bank", "t-lunch", "t-offer"])
        self.shot(f"mail-multi-select-{theme}.png")
        self.click(".v2-multi-bar .v2-multi-action")
        self.wait(f"document.querySelectorAll('[role=row][data-thread-id]').length === {count - 3}",
                  "the archived threads gone")
        toasts = "[...document.querySelectorAll('.v2-toast:not(.is-leaving) .v2-toast-sender')].map(e => e.textContent)"
        self.undo_key()
        self.wait(f"{toasts}.includes('Undone')", "the undo's toast")
        self.wait(f"document.querySelectorAll('[role=row][data-thread-id]').length === {count}", "the threads back")
        self.undo_key()
        self.wait(f"{toasts}.includes('Nothing to undo')", "the toast of an undo with nothing left")
        # The toasts live two to four seconds: read them before the slower screenshot.
        shown = self.evaluate(toasts)
        self.shot(f"mail-toasts-{theme}.png")
        self.assertEqual(shown[-1], "Nothing to undo")
        self.assertTrue(set(shown) <= {"3 threads archived", "Undone", "Nothing to undo"}, shown)
        # The toasts cover the footer's buttons until they go.
        self.wait("!document.querySelector('.v2-toast')", "the toasts gone", timeout=15)

    def test_mail_views_light_dark_search_inbox_zero_and_swedish_tooltips(self):
        # The first start migrates the database the seed is written into.
        self.first_start("app-mail-views-first.log")
        seed(os.path.join(self.data_dir, "dariv.db"))
        with open(os.path.join(self.data_dir, "dariv.db.acctcount"), "w") as f:
            f.write("2")

        self.start(log_name="app-mail-views.log")
        self.session = self.booted_main_session()
        try:
            self.session.call("Runtime.enable")
            self.reload("en")
            self.wait(f"document.querySelectorAll('[role=row][data-thread-id]').length === {len(INBOX_ORDER)}",
                      "the inbox rows")
            self.assertEqual(self.rows(), INBOX_ORDER)

            tabs = self.tabs()
            self.assertEqual([t[0] for t in tabs][:5], ["inbox", "updates", "social", "promotions", "all"])
            badges = {view: badge for view, _, badge, _ in tabs}
            for view, badge in EXPECTED_BADGES.items():
                self.assertEqual(badges.get(view, "missing"), badge, f"the badge of {view}")
            self.assertTrue(badges["inbox"] and int(badges["inbox"]) > 0, "the inbox tab has no badge")
            english = [title for *_, title in tabs]
            self.assertEqual(english[0], "Go to INBOX · Shortcut: 1")

            # The frame opens the newest inbox thread by itself and marks it read.
            self.wait("(document.querySelector('[role=row][data-thread-id=\"t-offer\"]') || {}).ariaSelected === 'true'"
                      " && !document.querySelector('[data-thread-id=\"t-offer\"] .v2-thread-unread-dot')",
                      "the first thread opened and read")

            # The row badges: unread dots, the conversation's count, the threat and the snooze return.
            row_facts = self.evaluate(
                "Object.fromEntries([...document.querySelectorAll('[role=row][data-thread-id]')].map(r =>"
                " [r.dataset.threadId, {unread: !!r.querySelector('.v2-thread-unread-dot'),"
                "  badges: [...r.querySelectorAll('.v2-thread-count')].map(b => b.title),"
                "  subject: (r.querySelector('.v2-thread-subject') || {}).textContent}]))")
            self.assertEqual({k for k, v in row_facts.items() if v["unread"]},
                             {"t-bank", "t-back", "t-nosubject"})
            self.assertEqual(row_facts["t-offer"]["badges"], ["3 emails in the conversation"])
            self.assertEqual(row_facts["t-bank"]["badges"], ["Looks like a scam attempt, open with caution"])
            self.assertEqual(row_facts["t-invoice"]["badges"], ["Be careful with this mail"])
            self.assertEqual(len(row_facts["t-back"]["badges"]), 1)
            self.assertTrue(row_facts["t-back"]["badges"][0].startswith("Snoozed, came back "))
            self.assertEqual(row_facts["t-offer"]["subject"], "Offert på takbyte")
            self.assertEqual(row_facts["t-nosubject"]["subject"], "(no subject)")
            self.wait("!!document.querySelector('.v2-footer .v2-footer-slide')", "the progress footer's stats")

            light = self.shot("mail-view-light.png")
            self.click(".v2-footer button[aria-label='Switch theme']")
            self.wait("document.querySelector('[data-ui=v2]').classList.contains('v2-dark')", "the dark theme")
            dark = self.shot("mail-view-dark.png")
            self.assertLess(dark, light - 40, "the dark mail view is not darker")
            self.click(".v2-footer button[aria-label='Switch theme']")
            self.wait("!document.querySelector('[data-ui=v2]').classList.contains('v2-dark')", "the light theme")

            # A category tab lists its own threads.
            self.click(".v2-view-tab[data-view-id=updates]")
            self.wait("JSON.stringify([...document.querySelectorAll('[role=row][data-thread-id]')]"
                      ".map(r => r.dataset.threadId)) === '[\"t-updates\"]'", "the updates tab's thread")
            self.click(".v2-view-tab[data-view-id=inbox]")
            self.wait(f"document.querySelectorAll('[role=row][data-thread-id]').length === {len(INBOX_ORDER)}",
                      "the inbox again")

            # Search: the form takes the focus, the list narrows to the hits, Escape gives the view back.
            self.click(".v2-viewbar button[aria-label=Search]")
            self.wait("document.activeElement && document.activeElement.classList.contains('v2-search-input')",
                      "the focused search field")
            self.session.call("Input.insertText", text="Offert")
            self.wait("JSON.stringify([...document.querySelectorAll('[role=row][data-thread-id]')]"
                      ".map(r => r.dataset.threadId)) === '[\"t-offer\"]'", "the search's hit")
            self.shot("mail-search.png")
            self.press("Escape", "Escape")
            self.wait("!document.querySelector('.v2-search-input') &&"
                      f" document.querySelectorAll('[role=row][data-thread-id]').length === {len(INBOX_ORDER)}",
                      "the view back after the search closed")

            # Inbox zero on the account without mail.
            self.click("button[aria-haspopup=listbox]")
            self.wait("document.querySelectorAll('[role=menuitemradio]').length === 2", "the account menu")
            self.click("[role=menuitemradio]", 1)
            self.wait("!!document.querySelector('.v2-inbox-zero')", "inbox zero on the empty account")
            self.assertEqual(self.rows(), [])
            zero_light_capture = self.screenshot(self.session, "mail-inbox-zero-light.png")
            # The celebration's toast sits over the footer's buttons until it is closed, or until
            # it goes by itself six seconds after it came.
            self.click(".v2-toast-system .v2-toast-action")
            self.wait("!document.querySelector('.v2-toast')", "the toast closed")
            zero_light = self.judge(*zero_light_capture)
            self.click(".v2-footer button[aria-label='Switch theme']")
            self.wait("document.querySelector('[data-ui=v2]').classList.contains('v2-dark')", "the dark theme")
            zero_dark = self.shot("mail-inbox-zero-dark.png")
            self.assertLess(zero_dark, zero_light - 40, "the dark inbox zero is not darker")

            # Back on the seeded account, in Swedish: the tab tooltips follow the catalogue.
            self.click("button[aria-haspopup=listbox]")
            self.wait("document.querySelectorAll('[role=menuitemradio]').length === 2", "the account menu")
            self.click("[role=menuitemradio]", 0)
            self.wait("!document.querySelector('.v2-inbox-zero')", "the seeded account again")
            self.wait(f"document.querySelectorAll('[role=row][data-thread-id]').length === {len(INBOX_ORDER)}",
                      "the inbox rows again")

            # Triage in both themes: the multi-selection bar and the toasts of an undone bulk archive.
            self.triage_round("dark")
            self.click(".v2-footer button[aria-label='Switch theme']")
            self.wait("!document.querySelector('[data-ui=v2]').classList.contains('v2-dark')", "the light theme")
            self.triage_round("light")
            self.reload("sv")
            self.wait(f"document.querySelectorAll('[role=row][data-thread-id]').length === {len(INBOX_ORDER)}",
                      "the inbox rows in Swedish")
            template = next(texts["sv"] for texts in catalogue_texts(VIEW_BAR_MESSAGES).values()
                            if texts["en"] == "Go to {0} · Shortcut: {1}")
            swedish = self.tabs()
            self.assertEqual([t[0] for t in swedish], [t[0] for t in tabs])
            self.assertEqual([title for *_, title in swedish],
                             [template.replace("{0}", name).replace("{1}", str(i + 1))
                              for i, (_, name, _, _) in enumerate(swedish)])
            self.assertEqual(swedish[0][3], "Gå till INBOX · Kortkommando: 1")
            self.shot("mail-view-sv.png")
            # Sync against the unreachable server may complain; what the page said is kept for a person.
            self.evaluate("0")
            with open(os.path.join(self.out, "mail-views-console.txt"), "w") as f:
                for event in self.session.events:
                    params = event.get("params", {})
                    if event["method"] == "Runtime.exceptionThrown":
                        details = params["exceptionDetails"]
                        f.write(f"exception: {details.get('exception', {}).get('description') or details.get('text')}\n")
                    elif event["method"] == "Runtime.consoleAPICalled" and params.get("type") in ("error", "warning"):
                        f.write(params["type"] + ": " + " ".join(
                            str(a.get("value", a.get("description"))) for a in params.get("args", [])) + "\n")
        finally:
            self.session.close()
