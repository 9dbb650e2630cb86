/**
 * The calendar registry over accounts stored in a real database file, the source it builds for
 * each kind of account, and what `storeProviderEvent` writes.
 */
import { afterEach, describe, expect, it } from "vitest";
import { getExpandedEventsInRange } from "../../core/calendar/calendarEvents";
import { upsertCalendar } from "../../core/calendar/calendars";
import { parseIcs } from "../../core/calendar/icsFiles";
import { getDb } from "../../core/db/database";
import { MIGRATED_PEERS, useDbPeer } from "../../testing/dbPeers";
import {
  accountHasCalendar,
  getCalendarProvider,
  hasCalendarProvider,
  removeCalendarProvider,
  storeProviderEvent,
} from "./calendarProviders";
import { providerEvent } from "../../testing/calendarEvents";

const ACCOUNTS: Array<[id: string, provider: string, calendarProvider: string | null, caldavUrl: string | null, type: string]> = [
  ["caldav-only", "caldav", null, null, "caldav"],
  ["imap-with-dav", "imap", "caldav", "https://dav.example.test/", "caldav"],
  ["imap-dav-no-url", "imap", "caldav", "", "local"],
  ["m365-with-dav", "office365_api", "caldav", "https://dav.example.test/", "caldav"],
  ["m365", "office365_api", null, null, "graph"],
  ["gmail", "gmail_api", null, null, "google_api"],
  ["gmail-with-dav", "gmail_api", "caldav", "https://dav.example.test/", "caldav"],
  ["m365-google", "office365_api", "google_api", null, "google_api"],
  ["imap", "imap", null, null, "local"],
];

async function seedAccounts(): Promise<void> {
  const db = await getDb();
  for (const [id, provider, calendarProvider, caldavUrl] of ACCOUNTS) {
    await db.execute("INSERT INTO accounts (id, email, provider, calendar_provider, caldav_url) VALUES ($1, $2, $3, $4, $5)", [
      id,
      `${id}@example.test`,
      provider,
      calendarProvider,
      caldavUrl,
    ]);
  }
}

const EVENT = providerEvent("remote-1", { uid: "uid-1", etag: "etag-1", summary: "Planning" });

async function storedRows(): Promise<Array<Record<string, unknown>>> {
  return (await getDb()).select("SELECT * FROM calendar_events ORDER BY google_event_id");
}

const rejection = (p: Promise<unknown>) => p.then(() => "resolved", (e: Error) => e.message);

type Case = [string, () => Promise<[unknown, unknown]>];

const CASES: Case[] = [
  [
    "the first matching rule picks the source: CalDAV settings, then Gmail or Google, then Microsoft 365, then local",
    async () => [
      await Promise.all(ACCOUNTS.map(async ([id]) => (await getCalendarProvider(id)).type)),
      ACCOUNTS.map(([, , , , type]) => type),
    ],
  ],
  [
    "a provider is kept until it is removed; then the cleared CalDAV settings give the local calendar",
    async () => {
      const first = await getCalendarProvider("imap-with-dav");
      await (await getDb()).execute("UPDATE accounts SET calendar_provider = NULL, caldav_url = NULL WHERE id = $1", ["imap-with-dav"]);
      const kept = await getCalendarProvider("imap-with-dav");
      removeCalendarProvider("imap-with-dav");
      const rebuilt = await getCalendarProvider("imap-with-dav");
      return [[kept === first, kept.type, rebuilt.type], [true, "caldav", "local"]];
    },
  ],
  [
    "a missing account has no provider and nothing is cached for it",
    async () => {
      const missing = await rejection(getCalendarProvider("later"));
      const checks = [await hasCalendarProvider("later"), await accountHasCalendar("later")];
      await (await getDb()).execute("INSERT INTO accounts (id, email, provider) VALUES ($1, $2, $3)", ["later", "later@example.test", "imap"]);
      const every = await Promise.all(ACCOUNTS.map(([id]) => hasCalendarProvider(id)));
      return [
        [missing, checks, await hasCalendarProvider("later"), (await getCalendarProvider("later")).type, every.every(Boolean)],
        ["Account later not found", [false, false], true, "local", true],
      ];
    },
  ],
  [
    "Gmail accounts and accounts choosing Google get the Google Calendar source, one per account",
    async () => {
      const built = await Promise.all(["gmail", "m365-google"].map((id) => getCalendarProvider(id)));
      const again = await getCalendarProvider("gmail");
      return [
        [built.map((p) => [p.constructor.name, p.type]), again === built[0]],
        [[["GoogleCalendarProvider", "google_api"], ["GoogleCalendarProvider", "google_api"]], true],
      ];
    },
  ],
  [
    "absent lists are stored as null, empty ones as [], and the local calendar's thread link is kept",
    async () => {
      const calendar = await upsertCalendar({ accountId: "imap", provider: "local", remoteId: "local", displayName: "Kalender", color: null, isPrimary: true });
      await storeProviderEvent("imap", calendar, EVENT);
      await storeProviderEvent("imap", calendar, { ...EVENT, remoteEventId: "remote-2", reminders: [], exdate: [] });
      await storeProviderEvent("imap", calendar, {
        ...EVENT,
        remoteEventId: "remote-3",
        reminders: [10, 60],
        exdate: [1, 2],
        sourceThreadId: "thread-9",
        masterEventId: "master-1",
        recurrenceId: 7,
        showAs: "busy",
      });
      const rows = (await storedRows()).map((r) => [
        r["google_event_id"],
        r["remote_event_id"],
        r["calendar_id"] === calendar,
        r["reminders_json"],
        r["exdate"],
        r["source_thread_id"],
        r["master_event_id"],
        r["recurrence_id"],
        r["show_as"],
        r["etag"],
        r["uid"],
      ]);
      return [
        rows,
        [
          ["remote-1", "remote-1", true, null, null, null, null, null, null, "etag-1", "uid-1"],
          ["remote-2", "remote-2", true, "[]", "[]", null, null, null, null, "etag-1", "uid-1"],
          ["remote-3", "remote-3", true, "[10,60]", "[1,2]", "thread-9", "master-1", 7, "busy", "etag-1", "uid-1"],
        ],
      ];
    },
  ],
  [
    "a series read from a calendar file is stored and expands without its excluded date",
    async () => {
      const calendar = await upsertCalendar({ accountId: "caldav-only", provider: "caldav", remoteId: "/cal/", displayName: "Hem", color: null, isPrimary: true });
      const text = [
        "BEGIN:VCALENDAR",
        "BEGIN:VEVENT",
        "UID:weekly@example.test",
        "DTSTART;TZID=W. Europe Standard Time:20260603T090000",
        "DTEND;TZID=W. Europe Standard Time:20260603T100000",
        "RRULE:FREQ=WEEKLY;COUNT=4",
        "EXDATE;TZID=W. Europe Standard Time:20260610T090000",
        "END:VEVENT",
        "END:VCALENDAR",
      ].join("\r\n");
      await storeProviderEvent("caldav-only", calendar, parseIcs(text, "/cal/weekly.ics"));
      const list = await getExpandedEventsInRange("caldav-only", [calendar], Date.UTC(2026, 5, 1) / 1000, Date.UTC(2026, 6, 1) / 1000);
      return [
        [list.map((o) => o.startTime), (await storedRows()).map((r) => [r["remote_event_id"], r["start_tz"], r["ical_data"] === text])],
        [[Date.UTC(2026, 5, 3, 7) / 1000, Date.UTC(2026, 5, 17, 7) / 1000, Date.UTC(2026, 5, 24, 7) / 1000], [["/cal/weekly.ics", "Europe/Berlin", true]]],
      ];
    },
  ],
];

describe.each(MIGRATED_PEERS)("calendar registry on %s", (_name, make) => {
  useDbPeer(make);
  afterEach(() => {
    for (const [id] of ACCOUNTS) removeCalendarProvider(id);
    removeCalendarProvider("later");
  });

  it.each(CASES)("%s", async (_case, run) => {
    await seedAccounts();
    const [actual, expected] = await run();
    expect(actual).toEqual(expected);
  });
});
