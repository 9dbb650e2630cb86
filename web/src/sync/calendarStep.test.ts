/**
 * The calendar step on a real database file, with a scripted calendar source in the account's
 * provider's place (the sources' own clients are tested against their servers apart): what is
 * stored, deleted and recorded, which calendars are left alone, and what is logged and announced.
 */
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { getCalendarEventsInRange } from "../core/calendar/calendarEvents";
import { getCalendarById, getCalendarsForAccount, setCalendarVisibility, upsertCalendar } from "../core/calendar/calendars";
import { getDb } from "../core/db/database";
import {
  setCalendarProviderForTests,
  storeProviderEvent,
  type CalendarSyncResult,
  type ProviderCalendar,
} from "../services/calendar/calendarProviders";
import { providerEvent } from "../testing/calendarEvents";
import { MIGRATED_PEERS, useDbPeer } from "../testing/dbPeers";
import { captureConsole } from "../testing/harness";
import { runCalendarStep } from "./calendarStep";
import { syncCalendarNow } from "./syncManager";

const log = captureConsole();

const event = (remoteEventId: string, summary: string) => providerEvent(remoteEventId, { summary });
const calendar = (remoteId: string, displayName: string, isPrimary = false): ProviderCalendar => ({ remoteId, displayName, color: null, isPrimary });
const result = (r: Partial<CalendarSyncResult>): CalendarSyncResult => ({ created: [], updated: [], deletedRemoteIds: [], newSyncToken: null, newCtag: null, ...r });

interface Script {
  calendars: ProviderCalendar[] | Error;
  sync: Record<string, CalendarSyncResult | Error>;
}

/** Puts a scripted "caldav" source in a1's place; answers the list of sync calls it received. */
function scripted(script: Script): Array<[string, string | undefined]> {
  const calls: Array<[string, string | undefined]> = [];
  setCalendarProviderForTests("a1", {
    type: "caldav",
    listCalendars: async () => {
      if (script.calendars instanceof Error) throw script.calendars;
      return script.calendars;
    },
    syncEvents: async (remoteId: string, token?: string) => {
      calls.push([remoteId, token]);
      const answer = script.sync[remoteId] ?? result({});
      if (answer instanceof Error) throw answer;
      return answer;
    },
  });
  return calls;
}

const JUNE = [Date.UTC(2026, 5, 1) / 1000, Date.UTC(2026, 6, 1) / 1000] as const;
const summaries = async () => (await getCalendarEventsInRange("a1", ...JUNE)).map((e) => [e.google_event_id, e.summary]);

type Case = [string, () => Promise<[unknown, unknown]>];

/** The step's own log lines (the database layer logs its opening too). */
const stepLog = () => log.lines.filter((l) => l.startsWith("[syncManager]"));

let announced = 0;
const countAnnounced = () => void (announced += 1);

const CASES: Case[] = [
  [
    "lists into the store, syncs each visible calendar primary first, stores created then updated, deletes, and records cursors",
    async () => {
      const work = await upsertCalendar({ accountId: "a1", provider: "caldav", remoteId: "/work/", displayName: "Work", color: null, isPrimary: false });
      await (await getDb()).execute("UPDATE calendars SET sync_token = 't0', ctag = 'c0' WHERE id = $1", [work]);
      const home = await upsertCalendar({ accountId: "a1", provider: "caldav", remoteId: "/home/", displayName: "Old name", color: null, isPrimary: true });
      await storeProviderEvent("a1", home, event("gone", "Gone"));
      const calls = scripted({
        calendars: [calendar("/work/", "Work"), calendar("/home/", "Home", true)],
        sync: {
          "/home/": result({ created: [event("e1", "First")], updated: [event("e1", "Second")], deletedRemoteIds: ["gone"], newSyncToken: "t1", newCtag: "c1" }),
          "/work/": result({ created: [event("w1", "Work item")], newCtag: "" }),
        },
      });
      await runCalendarStep("a1");
      const cursors = [await getCalendarById(home), await getCalendarById(work)].map((c) => [c?.display_name, c?.sync_token, c?.ctag]);
      return [
        [calls, await summaries(), cursors, announced, stepLog()],
        [[["/home/", undefined], ["/work/", "t0"]], [["e1", "Second"], ["w1", "Work item"]], [["Home", "t1", "c1"], ["Work", "t0", "c0"]], 1, []],
      ];
    },
  ],
  [
    "a failing calendar is logged by its name, or its remote id without one, and the others go on",
    async () => {
      await upsertCalendar({ accountId: "a1", provider: "caldav", remoteId: "/nameless/", displayName: null, color: null, isPrimary: false });
      const calls = scripted({
        calendars: [calendar("/a/", "A", true), calendar("/b/", "B")],
        sync: { "/a/": new Error("503 Service Unavailable"), "/nameless/": new Error("timeout"), "/b/": result({ created: [event("b1", "Kept")] }) },
      });
      await syncCalendarNow("a1");
      return [
        [calls.map(([id]) => id), await summaries(), announced, stepLog()],
        [
          ["/a/", "/nameless/", "/b/"],
          [["b1", "Kept"]],
          1,
          ["[syncManager] Calendar sync failed for A: 503 Service Unavailable", "[syncManager] Calendar sync failed for /nameless/: timeout"],
        ],
      ];
    },
  ],
  [
    "a calendar list that cannot be read is warned and nothing is announced",
    async () => {
      const calls = scripted({ calendars: new Error("401 Unauthorized"), sync: {} });
      await runCalendarStep("a1");
      return [[calls, announced, stepLog()], [[], 0, ["[syncManager] Calendar sync failed for account a1: 401 Unauthorized"]]];
    },
  ],
  [
    "an account that does not exist ends the step without a word",
    async () => {
      await runCalendarStep("ghost");
      return [[announced, stepLog()], [0, []]];
    },
  ],
  [
    "calendars of another source and hidden calendars are left alone",
    async () => {
      await upsertCalendar({ accountId: "a1", provider: "google_api", remoteId: "google-main", displayName: "Google", color: null, isPrimary: true });
      const hidden = await upsertCalendar({ accountId: "a1", provider: "caldav", remoteId: "/hidden/", displayName: "Hidden", color: null, isPrimary: false });
      await setCalendarVisibility(hidden, false);
      const calls = scripted({ calendars: [calendar("/hidden/", "Hidden"), calendar("/shown/", "Shown")], sync: {} });
      await runCalendarStep("a1");
      const stored = (await getCalendarsForAccount("a1")).map((c) => [c.remote_id, c.provider, c.is_visible]);
      return [
        [calls.map(([id]) => id), stored, announced],
        [["/shown/"], [["google-main", "google_api", 1], ["/hidden/", "caldav", 0], ["/shown/", "caldav", 1]], 1],
      ];
    },
  ],
  [
    "a listing as stored writes no calendar, and syncs the visible ones of its source primary first",
    async () => {
      await upsertCalendar({ accountId: "a1", provider: "caldav", remoteId: "/work/", displayName: "Work", color: "#112233", isPrimary: false });
      await upsertCalendar({ accountId: "a1", provider: "caldav", remoteId: "/home/", displayName: "Home", color: null, isPrimary: true });
      const hidden = await upsertCalendar({ accountId: "a1", provider: "caldav", remoteId: "/hidden/", displayName: "Hidden", color: null, isPrimary: false });
      await setCalendarVisibility(hidden, false);
      await upsertCalendar({ accountId: "a1", provider: "google_api", remoteId: "google-main", displayName: "Google", color: null, isPrimary: false });
      await stampCalendars();
      const calls = scripted({
        calendars: [{ ...calendar("/work/", "Work"), color: "#112233" }, calendar("/home/", "Home", true), calendar("/hidden/", "Hidden")],
        sync: { "/home/": result({ created: [event("h1", "Kept")] }) },
      });
      await runCalendarStep("a1");
      return [
        [calls.map(([id]) => id), await summaries(), await stamps(), announced],
        [["/home/", "/work/"], [["h1", "Kept"]], [["/home/", 1], ["google-main", 1], ["/hidden/", 1], ["/work/", 1]], 1],
      ];
    },
  ],
  [
    "only calendars listed otherwise than stored are written, and the sync order follows what was written",
    async () => {
      await upsertCalendar({ accountId: "a1", provider: "caldav", remoteId: "/a/", displayName: "Alpha", color: null, isPrimary: false });
      await upsertCalendar({ accountId: "a1", provider: "caldav", remoteId: "/b/", displayName: "Beta", color: null, isPrimary: false });
      await upsertCalendar({ accountId: "a1", provider: "caldav", remoteId: "/c/", displayName: "Gamma", color: null, isPrimary: false });
      await stampCalendars();
      // "/b/" is renamed ahead of "/a/"; "/c/" is listed twice, the second time as stored, which
      // must win as it would had both listings been written.
      const calls = scripted({
        calendars: [calendar("/a/", "Alpha"), calendar("/b/", "Aardvark"), calendar("/c/", "Changed"), calendar("/c/", "Gamma"), calendar("/new/", "New")],
        sync: {},
      });
      await runCalendarStep("a1");
      const names = (await getCalendarsForAccount("a1")).map((c) => [c.remote_id, c.display_name]);
      return [
        [calls.map(([id]) => id), names, (await stamps()).filter(([, kept]) => kept === 1).map(([id]) => id)],
        [
          ["/b/", "/a/", "/c/", "/new/"],
          [["/b/", "Aardvark"], ["/a/", "Alpha"], ["/c/", "Gamma"], ["/new/", "New"]],
          ["/a/"],
        ],
      ];
    },
  ],
];

const STAMP = 1_000;

/** Sets every calendar's update time to a mark the step's writes would replace. */
async function stampCalendars(): Promise<void> {
  await (await getDb()).execute("UPDATE calendars SET updated_at = $1", [STAMP]);
}

/** Each calendar's remote id, with 1 while it still carries the mark (no write since), in display order. */
async function stamps(): Promise<Array<[string, number]>> {
  return (await getCalendarsForAccount("a1")).map((c) => [c.remote_id, Number(c.updated_at) === STAMP ? 1 : 0]);
}

describe.each(MIGRATED_PEERS)("the calendar step on %s", (_name, make) => {
  useDbPeer(make);
  beforeEach(() => {
    announced = 0;
    window.addEventListener("dariv-calendar-sync-done", countAnnounced);
  });
  afterEach(() => {
    window.removeEventListener("dariv-calendar-sync-done", countAnnounced);
    setCalendarProviderForTests("a1", null);
  });

  it.each(CASES)("%s", async (_case, run) => {
    await (await getDb()).execute("INSERT INTO accounts (id, email, provider) VALUES ($1, $2, $3)", ["a1", "a1@example.test", "imap"]);
    const [actual, expected] = await run();
    expect(actual).toEqual(expected);
  });
});
