/**
 * Calendars and events on the real database file, through the in-process host and `dariv-hostd`:
 * the calendar limit, the range bounds, the series expansion with its overrides and excluded
 * starts, and what an upsert keeps.
 */
import { describe, expect, it } from "vitest";
import { MIGRATED_PEERS, useDbPeer } from "../../testing/dbPeers";
import { useTimeZone } from "../../testing/timeZone";
import { getDb } from "../db/database";
import {
  deleteCalendarEvent,
  deleteEventByRemoteId,
  deleteEventsForCalendar,
  getCalendarEventsInRange,
  getCalendarEventsInRangeMulti,
  getEventByRemoteId,
  getExpandedEventsInRange,
  getOverridesForMasters,
  upsertCalendarEvent,
  type CalendarEventFields,
  type ExpandedEvent,
} from "./calendarEvents";
import {
  getCalendarById,
  getCalendarsForAccount,
  getVisibleCalendars,
  setCalendarVisibility,
  updateCalendarSyncToken,
  upsertCalendar,
} from "./calendars";

const utc = (y: number, m: number, d: number, h = 0, min = 0, s = 0) => Date.UTC(y, m - 1, d, h, min, s) / 1000;
const HOUR = 3600;
const JUNE = [utc(2026, 6, 1), utc(2026, 7, 1)] as const;

async function event(id: string, fields: Partial<CalendarEventFields> = {}): Promise<string> {
  const stored = fields.googleEventId ?? id;
  await upsertCalendarEvent({
    accountId: "a1",
    googleEventId: id,
    remoteEventId: id,
    summary: id,
    description: null,
    location: null,
    startTime: utc(2026, 6, 10, 10),
    endTime: utc(2026, 6, 10, 11),
    isAllDay: false,
    status: "confirmed",
    organizerEmail: null,
    attendeesJson: null,
    htmlLink: null,
    ...fields,
  });
  const rows = await (await getDb()).select<{ id: string }>("SELECT id FROM calendar_events WHERE google_event_id = $1", [stored]);
  return rows[0]?.id ?? "";
}

/** A weekly series on Wednesdays at 10:00 UTC from 3 June 2026; answers its local id. */
const weekly = (fields: Partial<CalendarEventFields> = {}) =>
  event("series", { startTime: utc(2026, 6, 3, 10), endTime: utc(2026, 6, 3, 11), rrule: "FREQ=WEEKLY", startTz: "UTC", ...fields });

const view = (list: ExpandedEvent[]) =>
  list.map((o) => [o.source.google_event_id, o.startTime, o.endTime, o.isRecurring, o.occurrenceStart, o.masterId === null ? null : "m"]);
const ids = (rows: Array<{ google_event_id: string }>) => rows.map((r) => r.google_event_id);

type Case = [string, () => Promise<[unknown, unknown]>];

const CASES: Case[] = [
  [
    "an empty calendar list means every calendar; a row without calendar is always in",
    async () => {
      const c1 = await upsertCalendar({ accountId: "a1", provider: "caldav", remoteId: "/c1/", displayName: "One", color: null, isPrimary: false });
      const c2 = await upsertCalendar({ accountId: "a1", provider: "caldav", remoteId: "/c2/", displayName: "Two", color: null, isPrimary: true });
      await event("in-c1", { calendarId: c1 });
      await event("in-c2", { calendarId: c2, startTime: utc(2026, 6, 11), endTime: utc(2026, 6, 11, 1) });
      await event("no-calendar", { startTime: utc(2026, 6, 12), endTime: utc(2026, 6, 12, 1) });
      await event("other-account", { accountId: "a2" });
      return [
        [
          ids(await getCalendarEventsInRangeMulti("a1", [], ...JUNE)),
          ids(await getCalendarEventsInRangeMulti("a1", [c1], ...JUNE)),
          (await getExpandedEventsInRange("a1", [c2], ...JUNE)).map((o) => o.source.google_event_id),
          (await getCalendarsForAccount("a1")).map((c) => c.display_name),
        ],
        [["in-c1", "in-c2", "no-calendar"], ["in-c1", "no-calendar"], ["in-c2", "no-calendar"], ["Two", "One"]],
      ];
    },
  ],
  [
    "a cancelled override hides its occurrence and is not shown itself",
    async () => {
      const m = await weekly();
      await event("cancelled", { masterEventId: m, recurrenceId: utc(2026, 6, 10, 10), status: "CANCELLED", startTime: utc(2026, 6, 10, 10), endTime: utc(2026, 6, 10, 11) });
      const starts = (await getExpandedEventsInRange("a1", [], ...JUNE)).map((o) => o.startTime);
      return [starts, [utc(2026, 6, 3, 10), utc(2026, 6, 17, 10), utc(2026, 6, 24, 10)]];
    },
  ],
  [
    "an override moved out of the range hides its occurrence; one moved in shows at its new times",
    async () => {
      const m = await weekly();
      await event("moved-out", { masterEventId: m, recurrenceId: utc(2026, 6, 10, 10), startTime: utc(2026, 7, 20, 10), endTime: utc(2026, 7, 20, 11) });
      await event("moved-in", { masterEventId: m, recurrenceId: utc(2026, 7, 1, 10), startTime: utc(2026, 6, 30, 8), endTime: utc(2026, 6, 30, 9) });
      return [
        view(await getExpandedEventsInRange("a1", [], ...JUNE)),
        [
          ["series", utc(2026, 6, 3, 10), utc(2026, 6, 3, 11), true, utc(2026, 6, 3, 10), "m"],
          ["series", utc(2026, 6, 17, 10), utc(2026, 6, 17, 11), true, utc(2026, 6, 17, 10), "m"],
          ["series", utc(2026, 6, 24, 10), utc(2026, 6, 24, 11), true, utc(2026, 6, 24, 10), "m"],
          ["moved-in", utc(2026, 6, 30, 8), utc(2026, 6, 30, 9), true, utc(2026, 7, 1, 10), "m"],
        ],
      ];
    },
  ],
  [
    "an excluded start hides only the occurrence it names to the second; unreadable lists exclude nothing",
    async () => {
      await weekly({ exdate: JSON.stringify([utc(2026, 6, 10, 10), utc(2026, 6, 17, 10) + 1, "x"]) });
      await event("bad-exdate", { startTime: utc(2026, 6, 5, 8), endTime: utc(2026, 6, 5, 9), rrule: "FREQ=MONTHLY", startTz: "UTC", exdate: "{not json" });
      await event("bad-rule", { startTime: utc(2026, 6, 5, 8), endTime: utc(2026, 6, 5, 9), rrule: "FREQ=SOMETIMES" });
      const starts = (await getExpandedEventsInRange("a1", [], ...JUNE)).map((o) => [o.source.google_event_id, o.startTime]);
      return [
        starts,
        [["series", utc(2026, 6, 3, 10)], ["bad-exdate", utc(2026, 6, 5, 8)], ["series", utc(2026, 6, 17, 10)], ["series", utc(2026, 6, 24, 10)]],
      ];
    },
  ],
  [
    "a weekly 09:00 in Stockholm is 07:00 UTC in summer and 08:00 in winter, and ends with its UNTIL day",
    async () => {
      await weekly({ startTime: utc(2026, 3, 18, 8), endTime: utc(2026, 3, 18, 9), startTz: "Europe/Stockholm", rrule: "RRULE:FREQ=WEEKLY;UNTIL=20260408T235959Z" });
      const starts = (await getExpandedEventsInRange("a1", [], utc(2026, 3, 20), utc(2026, 5, 1))).map((o) => o.startTime);
      return [starts, [utc(2026, 3, 25, 8), utc(2026, 4, 1, 7), utc(2026, 4, 8, 7)]];
    },
  ],
  [
    "rows touching a bound, and a zero-length row at the range start, are outside",
    async () => {
      const [from, to] = [utc(2026, 6, 10), utc(2026, 6, 11)];
      await event("ends-at-start", { startTime: from - HOUR, endTime: from });
      await event("starts-at-end", { startTime: to, endTime: to + HOUR });
      await event("zero-at-start", { startTime: from, endTime: from });
      await event("zero-inside", { startTime: from + HOUR, endTime: from + HOUR });
      await event("across", { startTime: from - HOUR, endTime: from + 1 });
      return [
        [ids(await getCalendarEventsInRange("a1", from, to)), (await getExpandedEventsInRange("a1", [], from, to)).map((o) => o.source.google_event_id)],
        [["across", "zero-inside"], ["across", "zero-inside"]],
      ];
    },
  ],
  [
    "an event whose provider id is stored in another calendar moves there, every field replaced",
    async () => {
      const c1 = await upsertCalendar({ accountId: "a1", provider: "graph", remoteId: "one", displayName: "One", color: null, isPrimary: false });
      const c2 = await upsertCalendar({ accountId: "a1", provider: "graph", remoteId: "two", displayName: "Two", color: null, isPrimary: false });
      const first = await event("e1", { calendarId: c1, location: "Here", remindersJson: "[10]" });
      const second = await event("e1", { calendarId: c2, summary: "Renamed" });
      const rows = await (await getDb()).select<Record<string, unknown>>("SELECT * FROM calendar_events");
      return [
        [second === first, rows.length, rows[0]?.["calendar_id"] === c2, rows[0]?.["summary"], rows[0]?.["location"], rows[0]?.["reminders_json"]],
        [true, 1, true, "Renamed", null, null],
      ];
    },
  ],
  [
    "upsertCalendar keeps visibility, token, ctag and provider, and answers the stored id",
    async () => {
      const base = { accountId: "a1", provider: "caldav", remoteId: "/home/", displayName: "Home", color: "#f00", isPrimary: false };
      const id = await upsertCalendar(base);
      await setCalendarVisibility(id, false);
      await updateCalendarSyncToken(id, "token-1", "ctag-1");
      const again = await upsertCalendar({ ...base, provider: "local", displayName: "Hemma", color: null, isPrimary: true });
      const row = await getCalendarById(id);
      await updateCalendarSyncToken(id, "token-2");
      return [
        [again === id, row && [row.provider, row.display_name, row.color, row.is_primary, row.is_visible, row.sync_token, row.ctag], (await getCalendarById(id))?.ctag, await getVisibleCalendars("a1"), await getCalendarById("nope")],
        [true, ["caldav", "Hemma", null, 1, 0, "token-1", "ctag-1"], null, [], null],
      ];
    },
  ],
  [
    "a master that ends before it starts gives zero-length occurrences",
    async () => {
      await weekly({ endTime: utc(2026, 6, 3, 9) });
      const list = await getExpandedEventsInRange("a1", [], utc(2026, 6, 8), utc(2026, 6, 15));
      return [list.map((o) => [o.startTime, o.endTime]), [[utc(2026, 6, 10, 10), utc(2026, 6, 10, 10)]]];
    },
  ],
  [
    "an override whose master is not loaded is a single; equal starts keep series, override, single order",
    async () => {
      const m = await weekly();
      const later = await weekly({ googleEventId: "later-series", startTime: utc(2026, 8, 1), endTime: utc(2026, 8, 1, 1) });
      await event("orphan", { masterEventId: later, recurrenceId: utc(2026, 8, 8), startTime: utc(2026, 6, 10, 10), endTime: utc(2026, 6, 10, 12) });
      await event("moved", { masterEventId: m, recurrenceId: utc(2026, 6, 17, 10), startTime: utc(2026, 6, 10, 10), endTime: utc(2026, 6, 10, 10, 30) });
      await event("single", { startTime: utc(2026, 6, 10, 10), endTime: utc(2026, 6, 10, 10, 45) });
      const list = await getExpandedEventsInRange("a1", [], utc(2026, 6, 10), utc(2026, 6, 11));
      return [
        [view(list), [ids(await getOverridesForMasters([later])), ids(await getOverridesForMasters([m]))], await getOverridesForMasters([])],
        [
          [
            ["series", utc(2026, 6, 10, 10), utc(2026, 6, 10, 11), true, utc(2026, 6, 10, 10), "m"],
            ["moved", utc(2026, 6, 10, 10), utc(2026, 6, 10, 10, 30), true, utc(2026, 6, 17, 10), "m"],
            ["single", utc(2026, 6, 10, 10), utc(2026, 6, 10, 10, 45), false, utc(2026, 6, 10, 10), null],
            ["orphan", utc(2026, 6, 10, 10), utc(2026, 6, 10, 12), false, utc(2026, 6, 10, 10), null],
          ],
          [["orphan"], ["moved"]],
          [],
        ],
      ];
    },
  ],
  [
    "rows are found and deleted by remote id, by id and by calendar",
    async () => {
      const c1 = await upsertCalendar({ accountId: "a1", provider: "caldav", remoteId: "/c1/", displayName: "One", color: null, isPrimary: false });
      const c2 = await upsertCalendar({ accountId: "a1", provider: "caldav", remoteId: "/c2/", displayName: "Two", color: null, isPrimary: false });
      await event("r1", { calendarId: c1 });
      await event("r2", { calendarId: c1 });
      const r3 = await event("r3", { calendarId: c2 });
      await event("r4", { calendarId: c2 });
      const found = [(await getEventByRemoteId(c1, "r1"))?.google_event_id, await getEventByRemoteId(c2, "r1")];
      await deleteEventByRemoteId(c1, "r1");
      await deleteCalendarEvent(r3);
      const left = ids(await getCalendarEventsInRange("a1", ...JUNE));
      await deleteEventsForCalendar(c1);
      return [
        [found, left, ids(await getCalendarEventsInRange("a1", ...JUNE))],
        [["r1", null], ["r2", "r4"], ["r4"]],
      ];
    },
  ],
  [
    "an upsert writes every column it is given",
    async () => {
      const c1 = await upsertCalendar({ accountId: "a1", provider: "google_api", remoteId: "cal", displayName: null, color: null, isPrimary: false });
      const fields = {
        description: "D", location: "L", isAllDay: true, status: "tentative", organizerEmail: "o@x.test", attendeesJson: "[]", htmlLink: "h",
        calendarId: c1, remoteEventId: "remote", etag: "e", icalData: "ical", uid: "u", rrule: null, masterEventId: "m", recurrenceId: 5,
        exdate: "[1]", startTz: "Europe/Oslo", endTz: "Asia/Tokyo", remindersJson: "[10,60]", category: "focus", color: "#123",
        showAs: "oof", onlineMeetingUrl: "https://meet.test/x", sourceThreadId: "t1", responseStatus: "accepted", seriesMasterRemoteId: "sm",
      };
      await event("full", fields);
      const row = await (await getDb()).select<Record<string, unknown>>("SELECT * FROM calendar_events");
      return [
        row[0],
        expect.objectContaining({
          account_id: "a1", google_event_id: "full", summary: "full", description: "D", location: "L", start_time: utc(2026, 6, 10, 10),
          end_time: utc(2026, 6, 10, 11), is_all_day: 1, status: "tentative", organizer_email: "o@x.test", attendees_json: "[]",
          html_link: "h", calendar_id: c1, remote_event_id: "remote", etag: "e", ical_data: "ical", uid: "u", rrule: null,
          master_event_id: "m", recurrence_id: 5, exdate: "[1]", start_tz: "Europe/Oslo", end_tz: "Asia/Tokyo",
          reminders_json: "[10,60]", category: "focus", color: "#123", show_as: "oof", online_meeting_url: "https://meet.test/x",
          source_thread_id: "t1", response_status: "accepted", series_master_remote_id: "sm",
        }),
      ];
    },
  ],
];

describe.each(MIGRATED_PEERS)("calendar data on %s", (_name, make) => {
  // The expansion works in each series' own zone; the environment's is one where that would show.
  useTimeZone("America/Los_Angeles");
  useDbPeer(make);

  it.each(CASES)("%s", async (_case, run) => {
    await (await getDb()).execute("INSERT INTO accounts (id, email, provider) VALUES ($1, $2, $3), ($4, $5, $6)", [
      "a1", "a1@example.test", "imap", "a2", "a2@example.test", "imap",
    ]);
    const [actual, expected] = await run();
    expect(actual).toEqual(expected);
  });
});
