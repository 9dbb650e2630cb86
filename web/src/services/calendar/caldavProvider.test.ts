/**
 * The CalDAV source against Radicale through `dariv-hostd`: the account row and its sealed
 * password in the host's SQLite, every request through the host's HTTP fetch. A small HTTP relay in
 * front of Radicale records the requests, hides Radicale's own well-known redirect (so the
 * configured address must serve as the root) and can fail every request, as a server that is down.
 */
import http from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { insertCalDavAccount } from "../../core/accounts/accounts";
import { upsertCalendar } from "../../core/calendar/calendars";
import { getDb } from "../../core/db/database";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { hostdMissing } from "../../testing/hostdBridge";
import { radicaleAvailable, startRadicalePeer, type RadicalePeer } from "../../testing/radicalePeer";
import { providerEvent } from "../../testing/calendarEvents";
import { CalDavCalendarProvider, rewriteIcsEvent } from "./caldavProvider";
import { storeProviderEvent } from "./calendarProviders";

vi.setConfig({ testTimeout: 30_000 });

const USER = "dav";
const PASSWORD = "pw-dav";

/**
 * Forwards to Radicale; records method and path; answers 404 at the well-known address, 503 while
 * `down`. Radicale names an unnamed calendar after its path; the relay empties that name.
 */
function relayTo(target: string, unnamed: string) {
  const seen: string[] = [];
  const state = { down: false };
  const server = http.createServer((req, res) => {
    seen.push(`${req.method} ${req.url}`);
    if (state.down) return void res.writeHead(503).end();
    if (req.url?.startsWith("/.well-known/")) return void res.writeHead(404).end();
    // Plain answers, so that the relay can read them.
    const { "accept-encoding": _encodings, ...headers } = req.headers;
    const upstream = http.request(`${target}${req.url}`, { method: req.method, headers }, (answer) => {
      const chunks: Buffer[] = [];
      answer.on("data", (c: Buffer) => chunks.push(c));
      answer.on("end", () => {
        const body = Buffer.from(Buffer.concat(chunks).toString("utf8").split(`<displayname>${unnamed}</displayname>`).join("<displayname />"));
        res.writeHead(answer.statusCode ?? 502, { ...answer.headers, "content-length": String(body.length) }).end(body);
      });
    });
    req.pipe(upstream);
  });
  return {
    seen,
    state,
    listen: () => new Promise<string>((r) => server.listen(0, "127.0.0.1", () => r(`http://127.0.0.1:${(server.address() as AddressInfo).port}`))),
    close: () => new Promise<void>((r) => server.close(() => r())),
  };
}

/** A request straight to Radicale, outside the code under test. */
function raw(radicale: RadicalePeer, method: string, path: string, body?: string): Promise<{ status: number; body: string; etag: string | null }> {
  return new Promise((resolve, reject) => {
    const req = http.request(
      `${radicale.url}${path}`,
      {
        method,
        headers: { Authorization: `Basic ${Buffer.from(`${USER}:${PASSWORD}`).toString("base64")}`, "Content-Type": "text/calendar; charset=utf-8" },
      },
      (res) => {
        let text = "";
        res.on("data", (c: Buffer) => (text += c.toString()));
        res.on("end", () => resolve({ status: res.statusCode ?? 0, body: text, etag: (res.headers.etag as string | undefined) ?? null }));
      },
    );
    req.on("error", reject);
    req.end(body);
  });
}

const ics = (uid: string, start: string, extra: string[] = []) =>
  [
    "BEGIN:VCALENDAR",
    "VERSION:2.0",
    "PRODID:-//Test//Test//EN",
    "BEGIN:VEVENT",
    `UID:${uid}`,
    "DTSTAMP:20260101T000000Z",
    `DTSTART:${start}`,
    `DTEND:${start.replace(/T(\d\d)/, (_m, h: string) => `T${String(Number(h) + 1).padStart(2, "0")}`)}`,
    "SUMMARY:Planning",
    ...extra,
    "END:VEVENT",
    "END:VCALENDAR",
    "",
  ].join("\r\n");

/** A UTC iCalendar time `days` from now at 10:00. */
function icsDay(days: number): string {
  const d = new Date(Date.now() + days * 86_400_000);
  return `${d.toISOString().slice(0, 10).replace(/-/g, "")}T100000Z`;
}

const rejection = (p: Promise<unknown>) => p.then(() => "resolved", (e: Error) => e.message);

describe.skipIf(!!hostdMissing() || !radicaleAvailable())("the CalDAV source against Radicale through the host", () => {
  let radicale: RadicalePeer;
  let relay: ReturnType<typeof relayTo>;
  let base = "";
  useDbPeer(migratedHostd);

  beforeAll(async () => {
    radicale = await startRadicalePeer({ [USER]: { password: PASSWORD, calendars: ["Work", null] }, other: { password: "x" } });
    relay = relayTo(radicale.url, `${USER}/calendar-2`);
    base = await relay.listen();
  });
  afterAll(async () => {
    await relay?.close();
    await radicale?.stop();
  });

  const work = () => `${base}/${USER}/calendar-1/`;
  const second = () => `${base}/${USER}/calendar-2/`;

  beforeEach(async () => {
    relay.seen.length = 0;
    relay.state.down = false;
    for (const calendar of ["calendar-1", "calendar-2"]) {
      const listing = await raw(radicale, "PROPFIND", `/${USER}/${calendar}/`);
      for (const href of listing.body.match(/[^<>]+\.ics(?=<)/g) ?? []) await raw(radicale, "DELETE", href);
    }
    await insertCalDavAccount({ id: "a1", email: "dav@example.test", caldavUrl: `${base}/${USER}/`, caldavUsername: USER, caldavPassword: PASSWORD });
  });
  afterEach(() => (relay.state.down = false));

  it("uses the configured address when the well-known one does not redirect, and lists the unnamed calendar by its place", async () => {
    const provider = new CalDavCalendarProvider("a1");
    const listed = await provider.listCalendars();
    // Radicale lists its collections in the order its folder gives them: the names follow the place.
    const order = listed.map((c) => c.remoteId);
    expect(order.slice().sort()).toEqual([work(), second()]);
    expect(listed).toEqual(
      order.map((remoteId, i) => ({
        remoteId,
        displayName: remoteId === work() ? "Work" : `Calendar ${i + 1}`,
        color: null,
        isPrimary: i === 0,
      })),
    );
    // The client asks the well-known address both ways; the first request past it goes to the configured address.
    expect(relay.seen[0]).toBe("PROPFIND /.well-known/caldav");
    expect(relay.seen.find((l) => !l.includes("/.well-known/"))).toBe(`PROPFIND /${USER}/`);
    expect(await provider.testConnection()).toEqual({ success: true, message: "Connected — found 2 calendars" });
  });

  it("creates under a new uuid, reads the range with etags, updates only what changed, refuses stale etags and deletes", async () => {
    const provider = new CalDavCalendarProvider("a1");
    const created = await provider.createEvent(work(), {
      summary: "Kick-off",
      description: "Agenda; first, then second",
      startTime: "2026-03-10T09:00:00Z",
      endTime: "2026-03-10T10:00:00Z",
    });
    expect(created.remoteEventId).toMatch(new RegExp(`^${work()}[0-9a-f-]{36}\\.ics$`));
    expect(created.uid).toBe(created.remoteEventId.slice(work().length, -4));
    const stored = await raw(radicale, "GET", new URL(created.remoteEventId).pathname);
    expect(stored.status).toBe(200);
    expect(stored.body).toContain("SUMMARY:Kick-off");
    // Without its final slash the calendar's address still names where the object went.
    const unslashed = await provider.createEvent(work().slice(0, -1), { summary: "Second", startTime: "2026-03-11T09:00:00Z", endTime: "2026-03-11T10:00:00Z" });
    expect(unslashed.remoteEventId.startsWith(work())).toBe(true);
    expect((await raw(radicale, "GET", new URL(unslashed.remoteEventId).pathname)).status).toBe(200);

    // A series with attendees and an alarm, written by another client.
    const path = `/${USER}/calendar-1/series.ics`;
    const extra = [
      "DESCRIPTION:Weekly sync",
      "LOCATION:Room 4",
      "RRULE:FREQ=WEEKLY;COUNT=10",
      "ORGANIZER:mailto:boss@example.test",
      "ATTENDEE;PARTSTAT=ACCEPTED:mailto:ann@example.test",
      "BEGIN:VALARM",
      "ACTION:DISPLAY",
      "TRIGGER:-PT15M",
      "DESCRIPTION:Reminder",
      "END:VALARM",
    ];
    expect((await raw(radicale, "PUT", path, ics("series-1", "20260302T080000Z", extra))).status).toBe(201);
    const range = await provider.fetchEvents(work(), "2026-03-01T00:00:00Z", "2026-03-31T00:00:00Z");
    const url = `${base}${path}`;
    const before = range.find((e) => e.remoteEventId === url);
    expect(range.map((e) => e.remoteEventId).sort()).toEqual([created.remoteEventId, unslashed.remoteEventId, url].sort());
    expect(before?.etag).toBeTruthy();

    const updated = await provider.updateEvent(work(), url, { summary: "Weekly sync, moved" }, before?.etag ?? undefined);
    expect([updated.summary, updated.uid, updated.startTime, updated.endTime, updated.description, updated.location, updated.rrule]).toEqual([
      "Weekly sync, moved",
      "series-1",
      before?.startTime,
      before?.endTime,
      "Weekly sync",
      "Room 4",
      "FREQ=WEEKLY;COUNT=10",
    ]);
    const text = (await raw(radicale, "GET", path)).body;
    for (const line of ["SUMMARY:Weekly sync\\, moved", "RRULE:FREQ=WEEKLY;COUNT=10", "ATTENDEE;PARTSTAT=ACCEPTED:mailto:ann@example.test", "ORGANIZER:mailto:boss@example.test", "BEGIN:VALARM", "TRIGGER:-PT15M", "DTSTART:20260302T080000Z"]) {
      expect(text).toContain(line);
    }
    expect(text).not.toContain("SUMMARY:Planning");

    // The etag read before the update is stale now.
    expect(await rejection(provider.updateEvent(work(), url, { summary: "Lost" }, before?.etag ?? undefined))).toBe("CalDAV PUT failed: 412");
    expect(await rejection(provider.deleteEvent(work(), url, before?.etag ?? undefined))).toBe("CalDAV DELETE failed: 412");
    const current = (await provider.fetchEvents(work(), "2026-03-01T00:00:00Z", "2026-03-31T00:00:00Z")).find((e) => e.remoteEventId === url);
    await provider.deleteEvent(work(), url, current?.etag ?? undefined);
    expect((await raw(radicale, "GET", path)).status).toBe(404);
    expect(relay.seen.filter((l) => l.startsWith("DELETE"))).toEqual([`DELETE ${path}`, `DELETE ${path}`]);
    expect(await rejection(provider.updateEvent(work(), url, { summary: "Gone" }))).toBe("Event not found on server");
  });

  it("reports what the server deleted inside the window, never outside it, and nothing for an empty window", async () => {
    const provider = new CalDavCalendarProvider("a1");
    const workId = await upsertCalendar({ accountId: "a1", provider: "caldav", remoteId: work(), displayName: "Work", color: null, isPrimary: true });
    const secondId = await upsertCalendar({ accountId: "a1", provider: "caldav", remoteId: second(), displayName: null, color: null, isPrimary: false });
    await raw(radicale, "PUT", `/${USER}/calendar-1/kept.ics`, ics("kept", icsDay(3)));
    const day = 86_400;
    const now = Math.floor(Date.now() / 1000);
    const rows: Array<[string, string, number]> = [
      [workId, `${work()}gone.ics`, now + 5 * day],
      [workId, `${work()}old.ics`, now - 400 * day],
      [workId, `${work()}kept.ics`, now + 3 * day],
      [secondId, `${second()}gone-too.ics`, now + 5 * day],
    ];
    for (const [calendar, id, start] of rows) await storeProviderEvent("a1", calendar, providerEvent(id, { startTime: start, endTime: start + 3600 }));

    const synced = await provider.syncEvents(work());
    expect(synced.created.map((e) => [e.remoteEventId, !!e.etag])).toEqual([[`${work()}kept.ics`, true]]);
    expect(synced.deletedRemoteIds).toEqual([`${work()}gone.ics`]);
    expect(await provider.syncEvents(second())).toEqual({ created: [], updated: [], deletedRemoteIds: [], newSyncToken: null, newCtag: null });
  });

  it.each([
    ["an empty password", { caldav_password: "" }, "CalDAV credentials not configured"],
    ["no server address", { caldav_url: null }, "CalDAV credentials not configured"],
  ])("%s fails every operation and the connection test", async (_name, change, message) => {
    const [column, value] = Object.entries(change)[0] as [string, string | null];
    await (await getDb()).execute(`UPDATE accounts SET ${column} = $1 WHERE id = 'a1'`, [value]);
    const provider = new CalDavCalendarProvider("a1");
    const answers = [
      await rejection(provider.listCalendars()),
      await rejection(provider.fetchEvents(work(), "2026-03-01T00:00:00Z", "2026-03-31T00:00:00Z")),
      await rejection(provider.createEvent(work(), { summary: "S", startTime: "2026-03-10T09:00:00Z", endTime: "2026-03-10T10:00:00Z" })),
      await rejection(provider.updateEvent(work(), `${work()}x.ics`, { summary: "T" })),
      await rejection(provider.deleteEvent(work(), `${work()}x.ics`)),
      await rejection(provider.syncEvents(work())),
    ];
    expect(answers).toEqual(Array(6).fill(message));
    expect(await provider.testConnection()).toEqual({ success: false, message });
    expect(relay.seen).toEqual([]);
    expect(await rejection(new CalDavCalendarProvider("nobody").listCalendars())).toBe("Account not found");
  });

  it("keeps its login across operations, and logs in afresh after a failed connection test", async () => {
    const provider = new CalDavCalendarProvider("a1");
    const logins = () => relay.seen.filter((l) => l === "PROPFIND /.well-known/caldav").length;
    await provider.listCalendars();
    await provider.fetchEvents(work(), "2026-03-01T00:00:00Z", "2026-03-31T00:00:00Z");
    expect(logins()).toBe(1);
    relay.state.down = true;
    expect((await provider.testConnection()).success).toBe(false);
    relay.state.down = false;
    expect(await provider.testConnection()).toEqual({ success: true, message: "Connected — found 2 calendars" });
    expect(logins()).toBe(2);
  });
});

describe("rewriting a fetched object", () => {
  const folded = [
    "BEGIN:VCALENDAR",
    "BEGIN:VTIMEZONE",
    "TZID:Europe/Berlin",
    "END:VTIMEZONE",
    "BEGIN:VEVENT",
    "UID:u1",
    "DTSTART;TZID=Europe/Berlin:20260302T090000",
    "DURATION:PT1H",
    "SUMMARY:Old",
    "DESCRIPTION:A long text that a server",
    "  folded over two lines",
    "BEGIN:VALARM",
    "TRIGGER:-PT5M",
    "DESCRIPTION:Alarm text",
    "END:VALARM",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "UID:u1",
    "RECURRENCE-ID;TZID=Europe/Berlin:20260309T090000",
    "DTSTART;TZID=Europe/Berlin:20260309T100000",
    "SUMMARY:Moved occurrence",
    "END:VEVENT",
    "END:VCALENDAR",
  ].join("\r\n");

  it.each<[string, Array<[string, string | null]>, string[], string[]]>([
    [
      "a new summary replaces only the master's own line",
      [["SUMMARY", "SUMMARY:New"]],
      ["SUMMARY:New", "SUMMARY:Moved occurrence", "DESCRIPTION:A long text that a server\r\n  folded over two lines", "DESCRIPTION:Alarm text", "DURATION:PT1H"],
      ["SUMMARY:Old"],
    ],
    [
      "new times drop the duration and keep the alarm after the properties",
      [["DTSTART", "DTSTART:20260302T100000Z"], ["DTEND", "DTEND:20260302T110000Z"]],
      ["DTSTART:20260302T100000Z\r\nDTEND:20260302T110000Z\r\nBEGIN:VALARM", "DTSTART;TZID=Europe/Berlin:20260309T100000"],
      ["DURATION:PT1H", "DTSTART;TZID=Europe/Berlin:20260302T090000"],
    ],
    [
      "an emptied description is removed, the alarm's stays",
      [["DESCRIPTION", null]],
      ["DESCRIPTION:Alarm text", "TZID:Europe/Berlin"],
      ["folded over two lines"],
    ],
  ])("%s", (_name, changes, present, absent) => {
    const text = rewriteIcsEvent(folded, new Map(changes));
    for (const p of present) expect(text).toContain(p);
    for (const a of absent) expect(text).not.toContain(a);
  });
});
