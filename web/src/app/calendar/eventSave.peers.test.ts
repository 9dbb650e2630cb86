/**
 * Saving and removing events through the account's calendar source, on `dariv-hostd`'s database:
 * a CalDAV account on Radicale (series and singles read back from the server's own objects) and a
 * Microsoft 365 account on the Graph peer. Failures that come after the server has answered (the
 * local copy, an exclusion) and a calendar that fails while the others load are made for real
 * where a peer can make them: triggers in the database, objects changed on the server behind the
 * client's back; only one calendar's server error comes from a front before Radicale.
 */
import http from "node:http";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { insertAccount, insertCalDavAccount } from "../../core/accounts/accounts";
import { upsertCalendar } from "../../core/calendar/calendars";
import { upsertCalendarEvent } from "../../core/calendar/calendarEvents";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { useGraphCalendarPeer } from "../../testing/graphCalendarPeer";
import { tokenFor, useGraphRoots } from "../../testing/graphPeer";
import { captureConsole } from "../../testing/harness";
import { hostdMissing } from "../../testing/hostdBridge";
import { radicaleAvailable, startRadicalePeer, type RadicalePeer } from "../../testing/radicalePeer";
import { useTimeZone } from "../../testing/timeZone";
import { getDb } from "../../core/db/database";
import { backgroundSettledForTests } from "../../core/backgroundWork";
import { setSyncEnginesForTests } from "../../sync/syncManager";
import { removeCalendarProvider } from "../../services/calendar/calendarProviders";
import type { CalendarViewEvent } from "./calendarData";
import { formFromSeed, formProblem, removeEvent, saveEventForm, timeTexts, type EventForm } from "./eventSave";
import { CalendarLoader, INITIAL_LOAD_STATE, type CalendarLoadState } from "./useCalendarEvents";

vi.setConfig({ testTimeout: 60_000 });

const missing = hostdMissing() ?? (radicaleAvailable() ? null : "radicale");
if (missing && process.env.CI === "true") throw new Error(`the calendar's save cases need ${missing}`);

const USER = "dav";
const PASSWORD = "pw-dav";
const sec = (iso: string) => Date.parse(iso) / 1000;
// Monday 9 March to Sunday 15 March 2026.
const WEEK = [sec("2026-03-08T23:00:00Z"), sec("2026-03-15T23:00:00Z")] as const;

function raw(radicale: RadicalePeer, method: string, path: string, body?: string): Promise<{ status: number; body: string }> {
  return new Promise((resolve, reject) => {
    const req = http.request(
      `${radicale.url}${path}`,
      { method, headers: { Authorization: `Basic ${Buffer.from(`${USER}:${PASSWORD}`).toString("base64")}`, "Content-Type": "text/calendar; charset=utf-8", Depth: "1" } },
      (res) => {
        let text = "";
        res.on("data", (c: Buffer) => (text += c.toString()));
        res.on("end", () => resolve({ status: res.statusCode ?? 0, body: text }));
      },
    );
    req.on("error", reject);
    req.end(body);
  });
}

const vevent = (uid: string, start: string, end: string, summary: string, extra: string[] = []) =>
  ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Test//Test//EN", "BEGIN:VEVENT", `UID:${uid}`, "DTSTAMP:20260101T000000Z",
    `DTSTART:${start}`, `DTEND:${end}`, `SUMMARY:${summary}`, ...extra, "END:VEVENT", "END:VCALENDAR", ""].join("\r\n");

async function loaded(accountId: string, range: readonly [number, number] = WEEK): Promise<CalendarViewEvent[]> {
  let state: CalendarLoadState = INITIAL_LOAD_STATE;
  await new CalendarLoader((patch) => (state = { ...state, ...patch })).load(accountId, ...range);
  return state.events;
}

const edited = (event: CalendarViewEvent, patch: Partial<EventForm>): EventForm => ({ ...formFromSeed({ mode: "edit", event }), ...patch });

describe.skipIf(!!missing)("saving through CalDAV on Radicale", () => {
  useTimeZone("Europe/Stockholm");
  useDbPeer(migratedHostd);
  const log = captureConsole();
  let radicale: RadicalePeer;
  const home = `/${USER}/calendar-1/`;

  beforeAll(async () => {
    radicale = await startRadicalePeer({ [USER]: { password: PASSWORD, calendars: ["Work"] } });
  });
  afterAll(async () => {
    await radicale?.stop();
  });

  beforeEach(async () => {
    const listing = await raw(radicale, "PROPFIND", home);
    for (const href of listing.body.match(/[^<>]+\.ics(?=<)/g) ?? []) await raw(radicale, "DELETE", href);
    removeCalendarProvider("d1");
    await insertCalDavAccount({ id: "d1", email: "dav@example.test", caldavUrl: `${radicale.url}/${USER}/`, caldavUsername: USER, caldavPassword: PASSWORD });
    // A weekly series on Mondays at 09:00 Stockholm time and a single on the Wednesday.
    await raw(radicale, "PUT", `${home}series.ics`, vevent("series", "20260302T080000Z", "20260302T090000Z", "Weekly sync", ["RRULE:FREQ=WEEKLY;COUNT=10"]));
    await raw(radicale, "PUT", `${home}single.ics`, vevent("single", "20260311T100000Z", "20260311T110000Z", "Dentist"));
  });

  const object = async (name: string) => (await raw(radicale, "GET", `${home}${name}`)).body;
  const objects = async () => {
    const listing = await raw(radicale, "PROPFIND", home);
    const names = (listing.body.match(/[^<>/]+\.ics(?=<)/g) ?? []).filter((n, i, all) => all.indexOf(n) === i);
    return Promise.all(names.map(async (n) => ({ name: n, text: await object(n) })));
  };

  it("shows a series and a single of the week, and creates and edits an event the server then holds", async () => {
    const week = await loaded("d1");
    expect(week.map((e) => [e.title, e.start.toISOString(), e.recurring])).toEqual([
      ["Weekly sync", "2026-03-09T08:00:00.000Z", true],
      ["Dentist", "2026-03-11T10:00:00.000Z", false],
    ]);

    const form: EventForm = { ...formFromSeed({ mode: "new", start: Date.parse("2026-03-12T08:00:00Z"), end: Date.parse("2026-03-12T09:00:00Z") }), title: " Review " };
    expect([form.date, form.startTime, form.endTime]).toEqual(["2026-03-12", "09:00", "10:00"]);
    await saveEventForm(form, { accountId: "d1", event: null });
    const created = (await objects()).find((o) => o.text.includes("SUMMARY:Review"));
    expect(created?.text).toContain("DTSTART:20260312T080000Z");

    const review = (await loaded("d1")).find((e) => e.title === "Review");
    expect(review).toBeDefined();
    await saveEventForm(edited(review!, { title: "Review, moved", startTime: "13:00", endTime: "14:30" }), { accountId: "d1", event: review! });
    const text = await object(created!.name);
    for (const line of ["SUMMARY:Review\\, moved", "DTSTART:20260312T120000Z", "DTEND:20260312T133000Z"]) expect(text).toContain(line);
    expect((await loaded("d1")).map((e) => e.title)).toEqual(["Weekly sync", "Dentist", "Review, moved"]);
  });

  it("changes one occurrence with scope this, renames the series with scope all from a later occurrence", async () => {
    const [monday] = await loaded("d1");
    expect(monday?.title).toBe("Weekly sync");
    await saveEventForm(edited(monday!, { title: "Sync, moved once", startTime: "11:00", endTime: "12:00", scope: "this" }), { accountId: "d1", event: monday! });
    const series = await object("series.ics");
    expect(series).toContain("EXDATE:20260309T080000Z");
    expect(series).toContain("SUMMARY:Weekly sync");
    const replacement = (await objects()).find((o) => o.text.includes("SUMMARY:Sync\\, moved once"));
    expect(replacement?.text).toContain("DTSTART:20260309T100000Z");
    expect(replacement?.text).not.toContain("RRULE");
    expect((await loaded("d1")).map((e) => [e.title, e.start.toISOString()])).toEqual([
      ["Sync, moved once", "2026-03-09T10:00:00.000Z"],
      ["Dentist", "2026-03-11T10:00:00.000Z"],
    ]);

    const next = [sec("2026-03-15T23:00:00Z"), sec("2026-03-22T23:00:00Z")] as const;
    const later = (await loaded("d1", next)).find((e) => e.title === "Weekly sync");
    await saveEventForm(edited(later!, { title: "Team sync", scope: "all" }), { accountId: "d1", event: later! });
    const renamed = await object("series.ics");
    // The series keeps its first date: the earlier occurrences stay.
    for (const line of ["SUMMARY:Team sync", "DTSTART:20260302T080000Z", "RRULE:FREQ=WEEKLY;COUNT=10", "EXDATE:20260309T080000Z"]) expect(renamed).toContain(line);
    expect((await loaded("d1", next)).map((e) => [e.title, e.start.toISOString()])).toEqual([["Team sync", "2026-03-16T08:00:00.000Z"]]);
  });

  it("removes only the occurrence chosen, or the whole series", async () => {
    const [monday] = await loaded("d1");
    await removeEvent(monday!, "d1", "this");
    expect(await object("series.ics")).toContain("EXDATE:20260309T080000Z");
    expect((await loaded("d1")).map((e) => e.title)).toEqual(["Dentist"]);
    const next = [sec("2026-03-15T23:00:00Z"), sec("2026-03-22T23:00:00Z")] as const;
    const later = (await loaded("d1", next))[0];
    await removeEvent(later!, "d1", "all");
    expect((await objects()).map((o) => o.name)).toEqual(["single.ics"]);
    expect(await loaded("d1", next)).toEqual([]);
    expect(log.lines.filter((l) => l.includes("[calendar]"))).toEqual([]);
  });

  // The database refuses every write of an event, as a full disk or a locked file would.
  const refuseStoring = async () => {
    const db = await getDb();
    await db.execute("CREATE TRIGGER refuse_insert BEFORE INSERT ON calendar_events BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    await db.execute("CREATE TRIGGER refuse_update BEFORE UPDATE ON calendar_events BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  };

  it.each([
    {
      name: "a new event",
      save: async () => {
        const form = formFromSeed({ mode: "new", start: Date.parse("2026-03-12T08:00:00Z"), end: Date.parse("2026-03-12T09:00:00Z") });
        // The calendars are known once the view has loaded, as before any save in the app.
        await loaded("d1");
        await refuseStoring();
        await saveEventForm({ ...form, title: "Review" }, { accountId: "d1", event: null });
      },
      held: ["SUMMARY:Review", "DTSTART:20260312T080000Z"],
    },
    {
      name: "an edited single",
      save: async () => {
        const dentist = (await loaded("d1")).find((e) => e.title === "Dentist")!;
        await refuseStoring();
        await saveEventForm(edited(dentist, { title: "Dentist, later", startTime: "15:00", endTime: "16:00" }), { accountId: "d1", event: dentist });
      },
      held: ["SUMMARY:Dentist\\, later", "DTSTART:20260311T140000Z"],
    },
    {
      name: "one occurrence replaced",
      save: async () => {
        const [monday] = await loaded("d1");
        await refuseStoring();
        await saveEventForm(edited(monday!, { title: "Sync, once", startTime: "11:00", endTime: "12:00", scope: "this" }), { accountId: "d1", event: monday! });
      },
      held: ["SUMMARY:Sync\\, once", "DTSTART:20260309T100000Z", "EXDATE:20260309T080000Z"],
    },
  ])("counts $name as saved when the server took it and the local copy fails", async ({ save, held }) => {
    const synced: string[] = [];
    setSyncEnginesForTests({ calendarStep: async (id) => void synced.push(id) });
    try {
      // Saving again would create the event twice on the server: the save must not fail.
      await save();
      await backgroundSettledForTests();
    } finally {
      setSyncEnginesForTests(null);
    }
    const server = (await objects()).map((o) => o.text).join("\n");
    for (const line of held) expect(server).toContain(line);
    expect(log.lines.some((l) => l.startsWith("[event] stored copy not written:") && l.includes("disk full"))).toBe(true);
    expect(synced).toEqual(["d1"]);
  });

  const storedSummaries = async (accountId: string) =>
    (await (await getDb()).select<{ summary: string }>("SELECT summary FROM calendar_events WHERE account_id = ? ORDER BY summary", [accountId])).map((r) => r.summary);

  it.each([
    {
      name: "the series is gone from the server",
      accountId: "d1",
      arrange: async () => undefined,
      // Another client removed the series after it was shown.
      breakExclusion: async () => expect((await raw(radicale, "DELETE", `${home}series.ics`)).status).toBeLessThan(300),
      remaining: async () => (await objects()).map((o) => o.name),
      left: ["single.ics"],
      shown: "Dentist",
    },
    {
      name: "the database refuses to exclude from a local series",
      accountId: "l1",
      arrange: async () => {
        await insertAccount({ id: "l1", email: "l1@example.test", provider: "imap" });
        const calendar = await upsertCalendar({ accountId: "l1", provider: "local", remoteId: "local-default", displayName: "Kalender", color: null, isPrimary: true });
        await upsertCalendarEvent({
          accountId: "l1", googleEventId: "local-series", remoteEventId: "local-series", calendarId: calendar, summary: "Weekly sync", description: null,
          location: null, startTime: sec("2026-03-02T08:00:00Z"), endTime: sec("2026-03-02T09:00:00Z"), isAllDay: false, status: "confirmed",
          organizerEmail: null, attendeesJson: null, htmlLink: null, rrule: "FREQ=WEEKLY;COUNT=10", startTz: "UTC",
        });
      },
      breakExclusion: () =>
        getDb().then((db) => db.execute("CREATE TRIGGER refuse_exdate BEFORE UPDATE ON calendar_events WHEN NEW.exdate IS NOT OLD.exdate BEGIN SELECT RAISE(ABORT, 'disk full'); END")),
      remaining: () => storedSummaries("l1"),
      left: ["Weekly sync"],
      // The occurrence itself is kept.
      shown: "Weekly sync",
    },
  ])("removes the replacement again when the occurrence cannot be excluded: $name", async ({ accountId, arrange, breakExclusion, remaining, left, shown }) => {
    await arrange();
    const [monday] = await loaded(accountId);
    expect([monday?.title, monday?.start.toISOString()]).toEqual(["Weekly sync", "2026-03-09T08:00:00.000Z"]);
    await breakExclusion();
    await expect(
      saveEventForm(edited(monday!, { title: "Sync, moved once", startTime: "11:00", endTime: "12:00", scope: "this" }), { accountId, event: monday! }),
    ).rejects.toThrow();
    await backgroundSettledForTests();
    expect(await remaining()).toEqual(left);
    expect(await storedSummaries(accountId)).not.toContain("Sync, moved once");
    expect(log.lines.filter((l) => l.includes("[event] replacement not removed"))).toEqual([]);
    expect((await loaded(accountId)).map((e) => e.title)).toContain(shown);
  });

  it("refuses a blank title and an end before the start before asking the server", () => {
    const base = formFromSeed({ mode: "new", start: Date.parse("2026-03-12T08:00:00Z"), end: Date.parse("2026-03-12T09:00:00Z") });
    expect(formProblem({ ...base, title: "   " })).toBe("title");
    expect(formProblem({ ...base, title: "T", startTime: "10:00", endTime: "09:30" })).toBe("order");
    expect(formProblem({ ...base, title: "T", startTime: "10:00", endTime: "10:00" })).toBe("order");
    expect(formProblem({ ...base, title: "T", allDay: true, startTime: "10:00", endTime: "09:00" })).toBe(null);
  });
});

/**
 * Radicale in front of which one calendar's queries fail with a server error: the server itself
 * fails a whole account's listing along with any calendar it cannot read, never one calendar alone.
 */
function failingFront(target: RadicalePeer, failing: string): Promise<{ url: string; close(): Promise<void> }> {
  const server = http.createServer((req, res) => {
    if (req.method === "REPORT" && req.url === failing) {
      req.resume();
      res.writeHead(500, { "Content-Type": "text/plain" }).end("Internal Server Error");
      return;
    }
    const onward = http.request(`${target.url}${req.url ?? "/"}`, { method: req.method, headers: req.headers }, (answer) => {
      res.writeHead(answer.statusCode ?? 502, answer.headers);
      answer.pipe(res);
    });
    onward.on("error", () => res.destroy());
    req.pipe(onward);
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as { port: number };
      resolve({ url: `http://127.0.0.1:${port}`, close: () => new Promise<void>((done) => server.close(() => done())) });
    });
  });
}

describe.skipIf(!!missing)("loading past a calendar the server fails on", () => {
  useTimeZone("Europe/Stockholm");
  useDbPeer(migratedHostd);
  const log = captureConsole();
  let radicale: RadicalePeer;

  beforeAll(async () => {
    radicale = await startRadicalePeer({ [USER]: { password: PASSWORD, calendars: ["Broken", "Work"] } });
    expect((await raw(radicale, "PUT", `/${USER}/calendar-2/dentist.ics`, vevent("dentist", "20260311T100000Z", "20260311T110000Z", "Dentist"))).status).toBe(201);
  });
  afterAll(async () => {
    await radicale?.stop();
  });

  it.each([
    {
      name: "answers its query with a server error",
      // Listed first, so that the loader has to go on past it.
      front: () => failingFront(radicale, `/${USER}/calendar-1/`),
      before: async () => undefined,
      failure: "500",
    },
    {
      name: "is gone from the server but still stored",
      front: async () => ({ url: radicale.url, close: async () => undefined }),
      before: () => upsertCalendar({ accountId: "d2", provider: "caldav", remoteId: `${radicale.url}/${USER}/removed/`, displayName: "Removed", color: null, isPrimary: false }),
      failure: "404",
    },
  ])("shows the other calendars' events when one $name", async ({ front, before, failure }) => {
    const served = await front();
    try {
      removeCalendarProvider("d2");
      await insertCalDavAccount({ id: "d2", email: "dav2@example.test", caldavUrl: `${served.url}/${USER}/`, caldavUsername: USER, caldavPassword: PASSWORD });
      await before();
      let state: CalendarLoadState = INITIAL_LOAD_STATE;
      await new CalendarLoader((patch) => (state = { ...state, ...patch })).load("d2", ...WEEK);
      expect(state.events.map((e) => [e.title, e.calendarName])).toEqual([["Dentist", "Work"]]);
      expect([state.loading, state.needsReauth, state.hasCalendar]).toEqual([false, false, true]);
      const errors = log.lines.filter((l) => l.startsWith("[calendar] load error:"));
      expect(errors).toHaveLength(1);
      expect(errors[0]).toContain(failure);
    } finally {
      removeCalendarProvider("d2");
      await served.close();
    }
  });
});

describe.skipIf(!!hostdMissing())("saving through Microsoft 365 on the Graph peer", () => {
  useTimeZone("Europe/Stockholm");
  const graph = useGraphCalendarPeer();
  useDbPeer(migratedHostd);
  captureConsole();

  beforeEach(async () => {
    graph().reset();
    useGraphRoots(graph());
    removeCalendarProvider("m1");
    await insertAccount({ id: "m1", email: "m1@contoso.example", provider: "office365_api", accessToken: tokenFor("m1") });
    graph().addCalendar({ id: "c1", name: "Calendar", isDefaultCalendar: true });
    await upsertCalendar({ accountId: "m1", provider: "graph", remoteId: "c1", displayName: "Calendar", color: null, isPrimary: true });
  });

  const lastBody = (method: string) => JSON.parse(graph().requests.filter((r) => r.method === method).at(-1)?.body ?? "{}") as Record<string, unknown>;

  it("creates an all-day event into the primary calendar with the next day as its end", async () => {
    const form: EventForm = { ...formFromSeed({ mode: "new", start: new Date(2024, 11, 31, 9).getTime(), end: new Date(2024, 11, 31, 10).getTime() }), title: "Year end", allDay: true, reminder: -1 };
    await saveEventForm(form, { accountId: "m1", event: null, sourceThreadId: "thread-9" });
    const body = lastBody("POST");
    expect(body).toMatchObject({
      subject: "Year end",
      isAllDay: true,
      start: { dateTime: "2024-12-31T00:00:00.000" },
      end: { dateTime: "2025-01-01T00:00:00.000" },
    });
    expect(timeTexts(form)).toEqual({ start: "2024-12-31T00:00:00", end: "2025-01-01T00:00:00" });
    // No reminder chosen on a new event sends none.
    expect([Object.keys(body).includes("recurrence"), body["isReminderOn"]]).toEqual([false, undefined]);
    expect(graph().requests.filter((r) => r.method === "POST").map((r) => r.rawPath)).toEqual(["/me/calendars/c1/events"]);
  });

  it("renames a whole series without times, and removes one occurrence alone", async () => {
    graph().addEvent("c1", new Date("2026-03-02T08:00:00Z"), { id: "master-1", type: "seriesMaster", subject: "Standup" });
    graph().addEvent("c1", new Date("2026-03-09T08:00:00Z"), { id: "occ-1", type: "occurrence", seriesMasterId: "master-1", subject: "Standup" });
    graph().addEvent("c1", new Date("2026-03-10T08:00:00Z"), { id: "occ-2", type: "occurrence", seriesMasterId: "master-1", subject: "Standup" });
    const [first, second] = await loaded("m1");
    expect([first?.recurring, first?.source.series_master_remote_id]).toEqual([true, "master-1"]);

    await saveEventForm(edited(first!, { title: "Daily standup", scope: "all", recurrenceTouched: true }), { accountId: "m1", event: first! });
    const patches = graph().requests.filter((r) => r.method === "PATCH");
    expect(patches.map((r) => r.rawPath)).toEqual(["/me/events/master-1"]);
    const patch = lastBody("PATCH");
    expect(patch["subject"]).toBe("Daily standup");
    for (const key of ["start", "end", "isAllDay"]) expect(Object.keys(patch)).not.toContain(key);

    await removeEvent(second!, "m1", "this");
    expect(graph().requests.filter((r) => r.method === "DELETE").map((r) => r.rawPath)).toEqual(["/me/events/occ-2"]);
    expect([...graph().events.keys()].sort()).toEqual(["master-1", "occ-1"]);
    expect((await loaded("m1")).map((e) => e.id.split(":")[0] && e.source.remote_event_id)).toEqual(["occ-1"]);
  });
});
