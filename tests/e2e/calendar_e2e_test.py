"""The whole program's calendar step under Xvfb: an IMAP account whose calendar lives on a CalDAV
server (Radicale) gets the server's events stored after its mail, through the host's fetch (the
web view's own requests would meet the cross-origin rules of the Qt view)."""

import datetime
import json
import os
import socket
import sqlite3
import subprocess
import sys
import tempfile
import unittest

import glob

import app_e2e_test as app
import cdp
import frame_e2e_test as frame
import keyboard_e2e_test as keyboard
import reading_pane_e2e_test as reading
import send_e2e_test as send
from app_harness import START_TIMEOUT, AppHarness, free_port
from cdp import CTRL

RADICALE = "/usr/bin/radicale"
USER, PASSWORD = "cal", "pw-cal"


def ics_time(when):
    return when.strftime("%Y%m%dT%H%M%SZ")


def vevent(uid, start, summary, extra=()):
    return "\r\n".join([
        "BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//e2e//e2e//EN", "BEGIN:VEVENT", f"UID:{uid}",
        "DTSTAMP:20260101T000000Z", f"DTSTART:{ics_time(start)}",
        f"DTEND:{ics_time(start + datetime.timedelta(hours=1))}", f"SUMMARY:{summary}", *extra,
        "END:VEVENT", "END:VCALENDAR", ""])


class CalendarTest(AppHarness):
    db_rows = app.AppTest.db_rows
    evaluate = reading.ReadingPaneTest.evaluate
    wait = reading.ReadingPaneTest.wait
    shot = reading.ReadingPaneTest.shot
    shots_light_and_dark = reading.ReadingPaneTest.shots_light_and_dark
    switch_theme = send.SendTest.switch_theme
    page_errors = frame.FrameTest.page_errors
    key = keyboard.KeyboardTest.key

    def start_dovecot(self):
        layout_file = os.path.join(self.home, "layout.json")
        with open(layout_file, "w") as f:
            json.dump({"folders": [{"name": "INBOX", "messages": []}]}, f)
        script = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "peers", "dovecot_peer.py")
        return self.start_peer([sys.executable, script, "--messages", "0", "--layout", layout_file])

    def start_radicale(self, events):
        """Radicale with one calendar for USER holding `events` (file name, iCalendar text)."""
        if not os.path.exists(RADICALE):
            if os.environ.get("CI"):
                self.fail(f"Radicale not found at {RADICALE} (scripts/setup installs it)")
            self.skipTest("Radicale is not installed")
        folder = tempfile.mkdtemp(prefix="dariv-e2e-radicale-")
        calendar = os.path.join(folder, "collections", "collection-root", USER, "calendar-1")
        os.makedirs(calendar)
        with open(os.path.join(calendar, ".Radicale.props"), "w") as f:
            json.dump({"tag": "VCALENDAR", "D:displayname": "Team"}, f)
        for name, text in events:
            with open(os.path.join(calendar, name), "w", newline="") as f:
                f.write(text)
        users = os.path.join(folder, "users")
        with open(users, "w") as f:
            f.write(f"{USER}:{PASSWORD}\n")
        port = free_port()
        proc = subprocess.Popen(
            [RADICALE, "--config", "", "--server-hosts", f"127.0.0.1:{port}", "--auth-type", "htpasswd",
             "--auth-htpasswd-filename", users, "--auth-htpasswd-encryption", "plain",
             "--storage-filesystem-folder", os.path.join(folder, "collections"), "--rights-type", "owner_only",
             "--logging-level", "warning"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def stop():
            proc.terminate()
            proc.wait(timeout=20)
            subprocess.run(["rm", "-rf", folder], check=False)
        self.addCleanup(stop)
        self.radicale_folder = folder

        def listening():
            with socket.socket() as s:
                return s.connect_ex(("127.0.0.1", port)) == 0
        cdp.wait_for(listening, 30, interval=0.1, what="Radicale to listen")
        return f"http://127.0.0.1:{port}"

    def seed_caldav_account(self, radicale, imap):
        db = sqlite3.connect(os.path.join(self.data_dir, "dariv.db"))
        with db:
            db.execute(
                "INSERT INTO accounts (id, email, provider, imap_host, imap_port, imap_security, imap_username,"
                " imap_password, auth_method, calendar_provider, caldav_url, caldav_username, caldav_password)"
                " VALUES ('e2e-cal', 'dariv@example.org', 'imap', ?, ?, 'none', ?, ?, 'password', 'caldav', ?, ?, ?)",
                (imap["host"], imap["plain"], imap["user"], imap["password"], f"{radicale}/{USER}/", USER, PASSWORD))
        db.close()
        with open(os.path.join(self.data_dir, "dariv.db.acctcount"), "w") as f:
            f.write("1")

    def server_summaries(self):
        """The SUMMARY lines of every object Radicale holds in the calendar, read from its folder."""
        summaries = []
        for path in glob.glob(os.path.join(self.radicale_folder, "collections", "collection-root", USER, "calendar-1", "*.ics")):
            with open(path, encoding="utf-8") as f:
                summaries += [line[len("SUMMARY:"):] for line in f.read().splitlines() if line.startswith("SUMMARY:")]
        return sorted(summaries)

    def test_the_calendar_view_switches_views_creates_and_renames_an_event_on_the_server(self):
        today = datetime.datetime.now().astimezone().replace(hour=11, minute=0, second=0, microsecond=0)
        week_start = today - datetime.timedelta(days=today.weekday())
        series = vevent("e2e-series", week_start.astimezone(datetime.timezone.utc), "Weekly sync", ["RRULE:FREQ=WEEKLY;COUNT=20"])
        single = vevent("e2e-single", (today + datetime.timedelta(hours=3)).astimezone(datetime.timezone.utc), "Design review",
                        ["LOCATION:Room 7"])
        radicale = self.start_radicale([("series.ics", series), ("single.ics", single)])
        imap = self.start_dovecot()
        self.env.update({"LANG": "en_US.UTF-8", "LANGUAGE": "en_US"})
        self.first_start("app-calendar-view-first.log")
        self.seed_caldav_account(radicale, imap)

        self.start(log_name="app-calendar-view.log")
        self.session = self.booted_main_session()
        try:
            self.session.call("Runtime.enable")
            self.session.call("Log.enable")
            self.wait_main_shown_and_splash_closed(self.session)
            cdp.wait_for(lambda: self.db_rows("SELECT COUNT(*) FROM calendar_events WHERE account_id = 'e2e-cal'")[0][0] == 2,
                         START_TIMEOUT, interval=0.5, what="the calendar step to store the server's events")

            self.key("2", CTRL)
            self.wait("!!document.querySelector('.v2-cal-dayview')", "the day view after Ctrl+2")
            self.wait("[...document.querySelectorAll('.v2-cal-block')].some(b => b.title.includes('Design review'))",
                      "today's event in the day view", 30)
            self.key("v")
            self.wait("document.querySelectorAll('.v2-cal-timegrid .v2-cal-column').length === 7", "the week's seven columns")
            self.wait("[...document.querySelectorAll('.v2-cal-block')].some(b => b.title.includes('Weekly sync'))",
                      "the series in the week", 30)
            self.shots_light_and_dark("calendar-week")
            self.key("m")
            self.wait("document.querySelectorAll('.v2-cal-month-cell').length === 42", "the month's 42 days")
            self.shots_light_and_dark("calendar-month")
            self.key("d")
            self.wait("!!document.querySelector('.v2-cal-dayview')", "the day view again after d")

            self.key("n")
            self.wait("document.activeElement && document.activeElement.classList.contains('v2-cal-editor-title')",
                      "the editor with its title focused")
            cdp.type_keys(self.session, "Kick-off")
            self.shots_light_and_dark("calendar-editor")
            self.evaluate("[...document.querySelectorAll('.v2-cal-editor .v2-btn-accent')].pop().click(); 0")
            self.wait("!document.querySelector('.v2-cal-editor')", "the editor to close after saving")
            cdp.wait_for(lambda: "Kick-off" in self.server_summaries(), 30, interval=0.3, what="Radicale to hold the new event")

            self.wait("[...document.querySelectorAll('.v2-cal-block')].some(b => b.title.includes('Kick-off'))",
                      "the new event in the day view", 30)
            self.evaluate("[...document.querySelectorAll('.v2-cal-block')].find(b => b.title.includes('Kick-off')).click(); 0")
            self.wait("!!document.querySelector('.v2-cal-popover')", "the event's card")
            self.shots_light_and_dark("calendar-popover")
            self.evaluate("[...document.querySelectorAll('.v2-cal-popover button')].find(b => b.textContent === 'Edit').click(); 0")
            self.wait("document.querySelector('.v2-cal-editor-title') && document.querySelector('.v2-cal-editor-title').value === 'Kick-off'",
                      "the editor on the event")
            self.evaluate("document.querySelector('.v2-cal-editor-title').select(); 0")
            cdp.type_keys(self.session, "Kick-off, renamed")
            self.evaluate("[...document.querySelectorAll('.v2-cal-editor .v2-btn-accent')].pop().click(); 0")
            self.wait("!document.querySelector('.v2-cal-editor')", "the editor to close after renaming")
            cdp.wait_for(lambda: self.server_summaries() == ["Design review", "Kick-off\\, renamed", "Weekly sync"], 30,
                         interval=0.3, what="Radicale to hold the renamed event")

            self.assertEqual(self.page_errors(), [])
        finally:
            self.session.close()

    def test_an_imap_account_with_a_caldav_calendar_stores_the_servers_events(self):
        start = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0) + datetime.timedelta(days=2)
        event = "\r\n".join([
            "BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//e2e//e2e//EN", "BEGIN:VEVENT", "UID:e2e-planning",
            "DTSTAMP:20260101T000000Z", f"DTSTART:{ics_time(start)}",
            f"DTEND:{ics_time(start + datetime.timedelta(hours=1))}", "SUMMARY:Planning on the server",
            "LOCATION:Room 7", "END:VEVENT", "END:VCALENDAR", ""])
        radicale = self.start_radicale([("planning.ics", event)])
        imap = self.start_dovecot()

        self.first_start("app-calendar-first.log")
        # The passwords in the clear, as an older version left them: sealed on their first read.
        self.seed_caldav_account(radicale, imap)

        self.start(log_name="app-calendar.log")
        session = self.booted_main_session()
        try:
            cdp.wait_for(lambda: self.db_rows("SELECT COUNT(*) FROM calendar_events WHERE account_id = 'e2e-cal'")[0][0] == 1,
                         START_TIMEOUT, interval=0.5, what="the calendar step to store the server's event")
            calendars = self.db_rows("SELECT provider, remote_id, display_name, is_primary FROM calendars"
                                     " WHERE account_id = 'e2e-cal'")
            self.assertEqual(calendars, [("caldav", f"{radicale}/{USER}/calendar-1/", "Team", 1)])
            stored = self.db_rows("SELECT summary, location, start_time, remote_event_id, uid, etag IS NOT NULL"
                                  " FROM calendar_events WHERE account_id = 'e2e-cal'")
            self.assertEqual(stored, [("Planning on the server", "Room 7", int(start.timestamp()),
                                       f"{radicale}/{USER}/calendar-1/planning.ics", "e2e-planning", 1)])
            # No local calendar was made for an account whose calendar lives on a server.
            self.assertEqual(self.db_rows("SELECT COUNT(*) FROM calendars WHERE provider = 'local'"), [(0,)])
            self.assertNotEqual(self.db_rows("SELECT caldav_password FROM accounts")[0][0], PASSWORD)
        finally:
            session.close()


if __name__ == "__main__":
    unittest.main()
