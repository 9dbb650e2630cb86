/**
 * The local calendar and its cloud mirror on a real SQLite file, talking over a real WebSocket to
 * the in-process cloud peer, which keeps the mirrored events as the service does: a payload text
 * per account and event, and a deleted mark once an event is removed. Going offline is the peer
 * refusing sessions.
 */
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { WebSocket as WsClient } from "ws";
import { insertAccount } from "../../core/accounts/accounts";
import { backgroundSettledForTests } from "../../core/backgroundWork";
import { getEventByRemoteId, type DbCalendarEvent } from "../../core/calendar/calendarEvents";
import { getCalendarsForAccount, upsertCalendar } from "../../core/calendar/calendars";
import { getDb } from "../../core/db/database";
import { useCloudPeer, type CloudPeer, type PeerFrame } from "../../testing/cloudPeer";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { connect, resetCloudSocketForTests, type CloudSocketConstructor } from "../cloud/cloudSocket";
import {
  CALENDAR_OUTBOX_KEY,
  excludeLocalOccurrence,
  initCalendarSync,
  LocalCalendarProvider,
  localEventFingerprint,
  resetCalendarSyncForTests,
  syncLocalCalendars,
  type CalendarOutboxEntry,
} from "./localCalendar";

useSqliteHost({ migrated: true });
const log = captureConsole();
const cloud = useCloudPeer();

let peer: CloudPeer;
let announced = 0;
const onDone = () => (announced += 1);

/** The service's copy of the mirrored events, keyed by account and event joined with "/". */
let mirrored: Map<string, { event_id: string; payload?: string; deleted?: number }>;

function serveCalendar(): void {
  const key = (f: PeerFrame) => `${String(f.account_id)}/${String(f.event_id)}`;
  peer.handle("calendar_event_set", ({ frame }) => {
    mirrored.set(key(frame), { event_id: String(frame.event_id), payload: String(frame.payload) });
    return { type: "calendar_event_saved" };
  });
  peer.handle("calendar_event_delete", ({ frame }) => {
    mirrored.set(key(frame), { event_id: String(frame.event_id), deleted: 1 });
    return { type: "calendar_event_deleted" };
  });
  peer.handle("calendar_list", ({ frame }) => ({
    type: "calendar_list",
    events: [...mirrored.entries()].filter(([k]) => k.startsWith(`${String(frame.account_id)}/`)).map(([, v]) => v),
  }));
}

beforeEach(async () => {
  peer = cloud();
  mirrored = new Map();
  resetCloudSocketForTests(WsClient as unknown as CloudSocketConstructor);
  resetCalendarSyncForTests();
  announced = 0;
  window.addEventListener("dariv-calendar-sync-done", onDone);
  serveCalendar();
  for (const [id, provider, calendarProvider, url] of [
    ["local-1", "imap", null, null],
    ["dav-1", "imap", "caldav", "https://dav.example.test/"],
    ["m365", "office365_api", null, null],
  ] as const) {
    await insertAccount({ id, email: `${id}@example.test`, provider });
    await (await getDb()).execute("UPDATE accounts SET calendar_provider = $1, caldav_url = $2 WHERE id = $3", [calendarProvider, url, id]);
  }
});

afterEach(async () => {
  window.removeEventListener("dariv-calendar-sync-done", onDone);
  resetCloudSocketForTests(WsClient as unknown as CloudSocketConstructor);
  await backgroundSettledForTests();
  resetCalendarSyncForTests();
});

const outbox = () => JSON.parse(localStorage.getItem(CALENDAR_OUTBOX_KEY) ?? "[]") as CalendarOutboxEntry[];
const sent = () => peer.requests.filter((r) => String(r.type).startsWith("calendar_event_")).map((r) => [r.type, r.event_id]);
const source = () => new LocalCalendarProvider("local-1");
const input = (summary: string, over: Record<string, unknown> = {}) => ({
  summary,
  startTime: "2026-06-10T09:00:00",
  endTime: "2026-06-10T10:00:00",
  tzid: "Europe/Stockholm",
  ...over,
});

async function rows(accountId = "local-1"): Promise<DbCalendarEvent[]> {
  return (await getDb()).select<DbCalendarEvent>("SELECT * FROM calendar_events WHERE account_id = $1 ORDER BY start_time, summary", [accountId]);
}

/** Goes offline, runs `offline`, comes back and lets the mirror catch up. */
async function whileOffline(offline: () => Promise<void>): Promise<void> {
  initCalendarSync();
  peer.refuseSessions = true;
  await offline();
  await backgroundSettledForTests();
  expect(sent()).toEqual([]);
  await peer.reopen(connect);
  await peer.until(() => peer.requests.some((r) => r.type === "calendar_list"));
  await backgroundSettledForTests();
}

type Case = [string, () => Promise<[unknown, unknown]>];

const CASES: Case[] = [
  [
    "created offline and changed twice: one set of the last row, sent once on reconnecting",
    async () => {
      let queued: CalendarOutboxEntry[] = [];
      let id = "";
      await whileOffline(async () => {
        const created = await source().createEvent("local", input("v1"));
        id = created.remoteEventId;
        await source().updateEvent("local", id, { summary: "v2" });
        await source().updateEvent("local", id, { summary: "v3", location: "Hall" });
        await backgroundSettledForTests();
        queued = outbox();
      });
      return [
        [queued.map((e) => [e.op, e.eventId, JSON.parse(e.payload ?? "{}").summary]), sent(), outbox(), JSON.parse(mirrored.get(`local-1/${id}`)?.payload ?? "{}").location],
        [[["set", id, "v3"]], [["calendar_event_set", id]], [], "Hall"],
      ];
    },
  ],
  [
    "created and deleted offline: a single delete waits and goes",
    async () => {
      let queued: CalendarOutboxEntry[] = [];
      let id = "";
      await whileOffline(async () => {
        id = (await source().createEvent("local", input("brief"))).remoteEventId;
        await source().deleteEvent("local", id);
        await backgroundSettledForTests();
        queued = outbox();
      });
      return [[queued, sent(), await rows()], [[{ op: "delete", accountId: "local-1", eventId: id }], [["calendar_event_delete", id]], []]];
    },
  ],
  [
    "a hydrate uploads what the service lacks, removes what it marked deleted, and ignores copies that differ only in etag, link or calendar text",
    async () => {
      await connect();
      const a = await source().createEvent("local", input("kept"));
      const b = await source().createEvent("local", input("removed elsewhere"));
      const c = await source().createEvent("local", input("unknown to the service"));
      await backgroundSettledForTests();
      const stored = (await rows()).find((r) => r.google_event_id === a.remoteEventId) as DbCalendarEvent;
      mirrored.clear();
      mirrored.set(`local-1/${a.remoteEventId}`, { event_id: a.remoteEventId, payload: JSON.stringify({ ...stored, etag: "e9", html_link: "https://x.test", ical_data: "BEGIN:VCALENDAR" }) });
      mirrored.set(`local-1/${b.remoteEventId}`, { event_id: b.remoteEventId, deleted: 1 });
      peer.requests.length = 0;
      await syncLocalCalendars();
      await backgroundSettledForTests();
      const after = await rows();
      return [
        [after.map((r) => r.summary), sent(), announced, (after.find((r) => r.google_event_id === a.remoteEventId) as DbCalendarEvent).etag],
        [["kept", "unknown to the service"], [["calendar_event_set", c.remoteEventId]], 1, null],
      ];
    },
  ],
  [
    "a copy identical but for etag, link and calendar text changes nothing and announces nothing",
    async () => {
      await connect();
      const a = await source().createEvent("local", input("same"));
      await backgroundSettledForTests();
      const stored = (await rows())[0] as DbCalendarEvent;
      mirrored.set(`local-1/${a.remoteEventId}`, { event_id: a.remoteEventId, payload: JSON.stringify({ ...stored, etag: "x", html_link: "y", ical_data: "z", updated_at: 1 }) });
      peer.requests.length = 0;
      await syncLocalCalendars();
      await backgroundSettledForTests();
      return [[await rows(), announced, sent()], [[stored], 0, []]];
    },
  ],
  [
    "deleting a series master deletes its overrides and queues a delete for each",
    async () => {
      await connect();
      const master = await source().createEvent("local", input("series", { rrule: "FREQ=DAILY;COUNT=5" }));
      const masterRow = (await rows())[0] as DbCalendarEvent;
      const calendarId = masterRow.calendar_id as string;
      const db = await getDb();
      await db.execute(
        "INSERT INTO calendar_events (id, account_id, google_event_id, remote_event_id, calendar_id, start_time, end_time, master_event_id, summary) VALUES ($1, 'local-1', $2, $2, $3, 1, 2, $4, 'override')",
        ["ov-row", "ov-1", calendarId, masterRow.id],
      );
      await backgroundSettledForTests();
      peer.requests.length = 0;
      await source().deleteEvent("local", master.remoteEventId);
      await backgroundSettledForTests();
      return [[await rows(), sent()], [[], [["calendar_event_delete", master.remoteEventId], ["calendar_event_delete", "ov-1"]]]];
    },
  ],
  [
    "excluding an occurrence twice keeps one entry and uploads the master both times",
    async () => {
      await connect();
      const master = await source().createEvent("local", input("series", { rrule: "FREQ=DAILY;COUNT=5", reminders: [15] }));
      await backgroundSettledForTests();
      peer.requests.length = 0;
      const row = (await rows())[0] as DbCalendarEvent;
      await excludeLocalOccurrence("local-1", row, row.start_time + 86_400);
      await excludeLocalOccurrence("local-1", row, row.start_time + 86_400);
      await backgroundSettledForTests();
      const after = (await rows())[0] as DbCalendarEvent;
      const missing = await excludeLocalOccurrence("local-1", { ...row, calendar_id: null }, 1).then(() => "", (e: Error) => e.message);
      return [
        [after.exdate, after.rrule, after.reminders_json, localEventFingerprint({ ...after, exdate: row.exdate }) === localEventFingerprint(row), sent(), missing],
        [JSON.stringify([row.start_time + 86_400]), "FREQ=DAILY;COUNT=5", "[15]", true, [["calendar_event_set", master.remoteEventId], ["calendar_event_set", master.remoteEventId]], "Local series master saknar calendar_id"],
      ];
    },
  ],
  [
    "an update with rrule null makes the series single; without rrule the rule stays; a missing event is named",
    async () => {
      const master = await source().createEvent("local", input("series", { rrule: "FREQ=WEEKLY" }));
      const kept = await source().updateEvent("local", master.remoteEventId, { summary: "renamed" });
      const single = await source().updateEvent("local", master.remoteEventId, { rrule: null });
      const missing = await source().updateEvent("local", "nope", { summary: "x" }).then(() => "", (e: Error) => e.message);
      return [[kept.rrule, kept.summary, single.rrule, single.summary, missing], ["FREQ=WEEKLY", "renamed", null, "renamed", "Local event nope not found"]];
    },
  ],
  [
    "every local calendar's events come back whatever calendar is asked, and the default calendar is made once",
    async () => {
      const other = await upsertCalendar({ accountId: "local-1", provider: "local", remoteId: "work", displayName: null, color: null, isPrimary: false });
      await source().createEvent("local", input("in default"));
      await source().createEvent("work", input("in work", { startTime: "2026-06-11T09:00:00", endTime: "2026-06-11T10:00:00" }));
      const listed = await source().listCalendars();
      const fetched = await source().fetchEvents("anything", "2026-06-01T00:00:00Z", "2026-07-01T00:00:00Z");
      const work = (await rows()).find((r) => r.summary === "in work");
      return [
        [listed.map((c) => [c.remoteId, c.displayName, c.color, c.isPrimary]).sort(), fetched.map((e) => e.summary), work?.calendar_id === other, fetched[0]?.startTz],
        [[["local", "Min kalender", "#C76B3D", true], ["work", "Kalender", null, false]], ["in default", "in work"], true, "Europe/Stockholm"],
      ];
    },
  ],
  [
    "the mirror hydrates only accounts whose calendar is the local one",
    async () => {
      await connect();
      await syncLocalCalendars();
      const calendars = await Promise.all(["local-1", "dav-1", "m365"].map(async (id) => (await getCalendarsForAccount(id)).map((c) => c.display_name)));
      const asked = peer.requests.filter((r) => r.type === "calendar_list").map((r) => r.account_id);
      return [[calendars, asked], [[["Min kalender"], [], []], ["local-1"]]];
    },
  ],
  [
    "pushed changes and deletions reach the table; frames missing their ids are ignored",
    async () => {
      await connect();
      initCalendarSync();
      await peer.until(() => peer.requests.some((r) => r.type === "calendar_list"));
      await backgroundSettledForTests();
      const payload = JSON.stringify({ google_event_id: "pushed-1", summary: "From elsewhere", start_time: 100, end_time: 200, is_all_day: 1, exdate: "[1]", start_tz: "UTC", end_tz: "UTC" });
      peer.push({ type: "calendar_changed", account_id: "local-1", payload });
      peer.push({ type: "calendar_changed", payload });
      peer.push({ type: "calendar_changed", account_id: "local-1", payload: "not json" });
      await waitFor(async () => (await rows()).length === 1);
      const row = (await rows())[0] as DbCalendarEvent;
      const calendarId = row.calendar_id as string;
      peer.push({ type: "calendar_deleted", account_id: "local-1" });
      peer.push({ type: "calendar_deleted", account_id: "local-1", event_id: "pushed-1" });
      await waitFor(async () => (await getEventByRemoteId(calendarId, "pushed-1")) === null);
      return [[row.summary, row.is_all_day, row.exdate, row.remote_event_id], ["From elsewhere", 1, "[1]", "pushed-1"]];
    },
  ],
];

async function waitFor(test: () => Promise<boolean>): Promise<void> {
  for (let i = 0; i < 200 && !(await test()); i++) await new Promise((r) => setTimeout(r, 25));
  await backgroundSettledForTests();
}

describe("the local calendar and its cloud mirror", () => {
  it.each(CASES)("%s", async (_name, run) => {
    const [actual, expected] = await run();
    expect(actual).toEqual(expected);
    expect(log.lines.filter((l) => l.startsWith("[calendarSync]"))).toEqual([]);
  });

  it("a hydrate that fails for one account is logged and the next goes on", async () => {
    await insertAccount({ id: "local-2", email: "local-2@example.test", provider: "imap" });
    peer.handle("calendar_list", ({ frame }) =>
      frame.account_id === "local-1" ? { type: "error", message: "boom" } : { type: "calendar_list", events: [] },
    );
    await connect();
    await syncLocalCalendars();
    expect(log.lines.filter((l) => l.startsWith("[calendarSync]"))).toEqual(["[calendarSync] hydrate failed for local-1 boom"]);
    expect((await getCalendarsForAccount("local-2")).map((c) => c.display_name)).toEqual(["Min kalender"]);
  });
});
