/**
 * The calendar's event data on the real schema: the shape the views draw, the colours and
 * initials, the occurrence ids of a stored series, and the loader's local read, refresh,
 * generations and permission errors.
 */
import { describe, expect, it } from "vitest";
import { insertAccount } from "../../core/accounts/accounts";
import { getVisibleCalendars, setCalendarVisibility, upsertCalendar } from "../../core/calendar/calendars";
import { getExpandedEventsInRange, upsertCalendarEvent } from "../../core/calendar/calendarEvents";
import type { DbCalendarEvent } from "../../core/calendar/calendarRecords";
import { getDb } from "../../core/db/database";
import { setCalendarProviderForTests } from "../../services/calendar/calendarProviders";
import { providerEvent } from "../../testing/calendarEvents";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import {
  attendeeInitials,
  calendarColor,
  isCalendarPermissionError,
  normalizeCategory,
  parseAttendees,
  toViewEvent,
  touchesDay,
  UNTITLED_EVENT,
} from "./calendarData";
import { CalendarLoader, INITIAL_LOAD_STATE, type CalendarLoadState } from "./useCalendarEvents";

const utc = (y: number, m: number, d: number, h = 0) => Date.UTC(y, m - 1, d, h) / 1000;
const JUNE = [utc(2026, 6, 1), utc(2026, 7, 1)] as const;

function row(fields: Partial<DbCalendarEvent> = {}): DbCalendarEvent {
  return {
    id: "r1", account_id: "a1", google_event_id: "g1", summary: "S", description: null, location: null,
    start_time: utc(2026, 6, 10, 10), end_time: utc(2026, 6, 10, 11), is_all_day: 0, status: "confirmed",
    organizer_email: null, attendees_json: null, html_link: null, updated_at: null, calendar_id: null,
    remote_event_id: null, etag: null, ical_data: null, uid: null, rrule: null, master_event_id: null,
    recurrence_id: null, exdate: null, start_tz: null, end_tz: null, reminders_json: null, category: null,
    color: null, show_as: null, online_meeting_url: null, source_thread_id: null, response_status: null,
    series_master_remote_id: null, ...fields,
  };
}

const single = (source: DbCalendarEvent) => ({
  source, startTime: source.start_time, endTime: source.end_time, isRecurring: false, occurrenceStart: source.start_time, masterId: null,
});

describe("the event shape and its helpers", () => {
  it.each([
    ["blanks", "   ", UNTITLED_EVENT],
    ["nothing", null, UNTITLED_EVENT],
    ["padded", "  Standup ", "Standup"],
  ])("a summary of %s reads as its title", (_name, summary, title) => {
    expect(toViewEvent(single(row({ summary })), new Map()).title).toBe(title);
  });

  it.each([
    ["Meeting", "meeting"], ["nonsense", "meeting"], [null, "meeting"], ["focus", "focus"], ["personal", "personal"],
  ])("category %s reads as %s", (value, key) => {
    expect(normalizeCategory(value)).toBe(key);
  });

  it("colours a calendar by name, keeps a hex colour and picks a fallback that is stable per id", () => {
    expect(calendarColor("LightBlue", "c1")).toBe("#378ADD");
    expect(calendarColor("#123456", "c1")).toBe("#123456");
    const auto = calendarColor("auto", "calendar-7");
    expect(auto).toMatch(/^#[0-9A-F]{6}$/);
    // The same id on every run: the hash is fixed, h × 31 + c kept to 32 bits.
    let h = 0;
    for (const c of "calendar-7") h = (h * 31 + c.charCodeAt(0)) % 2 ** 32;
    expect(auto).toBe(["#1D9E75", "#7F77DD", "#D85A30", "#378ADD", "#D4537E", "#BA7517", "#639922"][h % 7]);
    expect(calendarColor(null, "calendar-7")).toBe(auto);
  });

  it.each([
    ["Project team", "", "PT"], ["x", "", "X"], ["", "", "?"], ["", "anna@example.test", "AN"], ["   ", "", "?"],
  ])("initials of %j / %j are %s", (name, email, initials) => {
    expect(attendeeInitials(name, email)).toBe(initials);
  });

  it("reads attendees of plain texts, of services' objects, and nothing of what is no list", () => {
    expect(parseAttendees('["a@x.test","b@x.test"]')).toEqual([
      { email: "a@x.test", name: "a@x.test", initials: "A@" },
      { email: "b@x.test", name: "b@x.test", initials: "B@" },
    ]);
    expect(parseAttendees('[{"emailAddress":{"address":"c@x.test","name":"Cee Dee"}},{"email":"d@x.test","displayName":"D"},{}]')).toEqual([
      { email: "c@x.test", name: "Cee Dee", initials: "CD" },
      { email: "d@x.test", name: "d@x.test", initials: "D@" },
    ]);
    for (const text of [null, "", "not json", '{"a":1}']) expect(parseAttendees(text)).toEqual([]);
  });

  it.each([
    ["Request failed 403", true], ["ErrorAccessDenied", true], ["ACCESSDENIED", true], ["user consent required", true],
    ["insufficient scope", true], ["fetch failed: ECONNREFUSED", false], ["500 Internal", false],
  ])("%s is a permission error: %s", (text, expected) => {
    expect(isCalendarPermissionError(text)).toBe(expected);
  });

  it("counts an event ending at midnight to its own day and a zero-length event to the day it starts", () => {
    const day = (d: number) => new Date(2026, 5, d);
    const e = { start: new Date(2026, 5, 10, 22), end: new Date(2026, 5, 11, 0) };
    expect([touchesDay(e, day(10)), touchesDay(e, day(11))]).toEqual([true, false]);
    const zero = { start: new Date(2026, 5, 11, 0), end: new Date(2026, 5, 11, 0) };
    expect([touchesDay(zero, day(10)), touchesDay(zero, day(11))]).toEqual([false, true]);
  });
});

describe("the loader on the database file", () => {
  const host = useSqliteHost({ migrated: true });
  const log = captureConsole();
  void host;

  async function seed() {
    await insertAccount({ id: "a1", email: "me@example.test", provider: "imap" });
    const work = await upsertCalendar({ accountId: "a1", provider: "local", remoteId: "work", displayName: "Work", color: "LightBlue", isPrimary: true });
    const home = await upsertCalendar({ accountId: "a1", provider: "local", remoteId: "home", displayName: "Home", color: null, isPrimary: false });
    const put = (id: string, calendarId: string, fields: Record<string, unknown> = {}) =>
      upsertCalendarEvent({
        accountId: "a1", googleEventId: id, remoteEventId: id, calendarId, summary: id, description: null, location: null,
        startTime: utc(2026, 6, 10, 10), endTime: utc(2026, 6, 10, 11), isAllDay: false, status: "confirmed",
        organizerEmail: null, attendeesJson: null, htmlLink: null, ...fields,
      });
    await put("w1", work);
    await put("h1", home);
    await put("gone", work, { status: "CANCELLED" });
    await put("series", work, { startTime: utc(2026, 6, 1, 9), endTime: utc(2026, 6, 1, 10), rrule: "FREQ=DAILY;COUNT=3", startTz: "UTC" });
    return { work, home };
  }

  function loader() {
    const states: Array<Partial<CalendarLoadState>> = [];
    let state = INITIAL_LOAD_STATE;
    const l = new CalendarLoader((patch) => {
      state = { ...state, ...patch };
      states.push(patch);
    });
    return { l, states, now: () => state };
  }

  it("gives each occurrence of a series an id of its own and hides a cancelled single", async () => {
    await seed();
    setCalendarProviderForTests("a1", { type: "local", listCalendars: async () => [], fetchEvents: async () => [] });
    const { l, now } = loader();
    await l.load("a1", ...JUNE);
    const ids = now().events.map((e) => e.id);
    expect(new Set(ids).size).toBe(ids.length);
    expect(now().events.map((e) => e.title).sort()).toEqual(["h1", "series", "series", "series", "w1"]);
    const series = now().events.filter((e) => e.title === "series");
    expect(series.every((e) => e.recurring && e.id === `${e.source.id}:${e.occurrenceStart}`)).toBe(true);
    expect(now().events.find((e) => e.title === "h1")).toMatchObject({ calendarName: "Home", calendarIsPrimary: false });
    expect(now().events.find((e) => e.title === "w1")).toMatchObject({ calendarColor: "#378ADD", calendarIsPrimary: true });
    expect(now().loading).toBe(false);
    setCalendarProviderForTests("a1", null);
  });

  it("reads every calendar's events when every calendar is hidden", async () => {
    const { work, home } = await seed();
    await setCalendarVisibility(work, false);
    await setCalendarVisibility(home, false);
    expect(await getVisibleCalendars("a1")).toEqual([]);
    const all = await getExpandedEventsInRange("a1", [], ...JUNE);
    setCalendarProviderForTests("a1", { type: "local", listCalendars: async () => [], fetchEvents: async () => [] });
    const { l, now } = loader();
    await l.load("a1", ...JUNE);
    expect(now().events.length).toBe(all.filter((o) => o.source.status !== "CANCELLED").length);
    expect(now().events.map((e) => e.title)).toContain("h1");
    setCalendarProviderForTests("a1", null);
  });

  it("stores what the source lists for its own calendars and goes on past one that fails", async () => {
    await insertAccount({ id: "a1", email: "me@example.test", provider: "imap" });
    const asked: string[] = [];
    setCalendarProviderForTests("a1", {
      type: "caldav",
      listCalendars: async () => [
        { remoteId: "bad", displayName: "A broken one", color: null, isPrimary: true },
        { remoteId: "good", displayName: "B fine", color: "#00AA00", isPrimary: false },
      ],
      fetchEvents: async (id: string) => {
        asked.push(id);
        if (id === "bad") throw new Error("fetch failed: ECONNRESET");
        return [providerEvent("remote-1", { summary: "From the server", category: "focus" })];
      },
    });
    const { l, now } = loader();
    await l.load("a1", ...JUNE);
    expect(asked).toEqual(["bad", "good"]);
    expect(now().events.map((e) => [e.title, e.category, e.calendarColor])).toEqual([["From the server", "focus", "#00AA00"]]);
    expect(log.lines).toContain("[calendar] load error: fetch failed: ECONNRESET");
    expect(now().needsReauth).toBe(false);
    const rows = await (await getDb()).select<{ google_event_id: string; remote_event_id: string }>("SELECT google_event_id, remote_event_id FROM calendar_events");
    expect(rows).toEqual([{ google_event_id: "remote-1", remote_event_id: "remote-1" }]);
    setCalendarProviderForTests("a1", null);
  });

  it.each([
    ["a 403", "Graph GET failed: 403 Forbidden", true],
    ["a refused consent", "AADSTS65001: The user has not given consent", true],
    ["a network failure", "fetch failed", false],
  ])("%s from the listing sets needsReauth: %s", async (_name, message, reauth) => {
    await insertAccount({ id: "a1", email: "me@example.test", provider: "imap" });
    setCalendarProviderForTests("a1", { type: "graph", listCalendars: async () => Promise.reject(new Error(message)) });
    const { l, now } = loader();
    await l.load("a1", ...JUNE);
    expect(now().needsReauth).toBe(reauth);
    expect(log.lines.includes(`[calendar] load error: ${message}`)).toBe(!reauth);
    expect(now().loading).toBe(false);
    setCalendarProviderForTests("a1", null);
  });

  it("publishes only the second of two quick range changes and ends loading with it", async () => {
    await seed();
    const gates: Array<() => void> = [];
    setCalendarProviderForTests("a1", {
      type: "local",
      // The source holds each answer until the test lets it go, as a slow server would.
      listCalendars: () => new Promise((resolve) => gates.push(() => resolve([]))),
      fetchEvents: async () => [],
    });
    const { l, states, now } = loader();
    const asked = (n: number) => new Promise<void>((resolve) => {
      const check = () => (gates.length >= n ? resolve() : setTimeout(check, 5));
      check();
    });
    // The first range's listing is in flight when the second range is asked for.
    const first = l.load("a1", utc(2026, 6, 1), utc(2026, 6, 2));
    await asked(1);
    const startedAt = states.length;
    const second = l.load("a1", utc(2026, 6, 10), utc(2026, 6, 11));
    await asked(2);
    gates[1]?.();
    await second;
    expect(now().loading).toBe(false);
    const published = states.length;
    gates[0]?.();
    await first;
    // The older load changes nothing once a newer one has started.
    expect(states.length).toBe(published);
    expect(now().events.map((e) => e.title).sort()).toEqual(["h1", "w1"]);
    const publishedEvents = states.slice(startedAt).flatMap((p) => p.events ?? []);
    expect(publishedEvents.length).toBeGreaterThan(0);
    expect(publishedEvents.filter((e) => e.title === "series")).toEqual([]);
    setCalendarProviderForTests("a1", null);
  });
});
