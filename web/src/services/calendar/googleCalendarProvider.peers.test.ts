/**
 * The Google Calendar source through the account's Gmail client against the calendar peer, with
 * the tokens in the host's database (`dariv-hostd`): lists, reads, bodies sent, and the sync with
 * its tokens, cancellations and a token the service no longer takes; in a zone behind UTC and one
 * ahead of it, across their daylight-saving changes.
 */
import { beforeEach, describe, expect, it, vi, afterEach } from "vitest";
import { insertAccount } from "../../core/accounts/accounts";
import { clearGmailClientsForTests } from "../google/gmailClients";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { useGoogleOrigins } from "../../testing/gmailPeer";
import { useGoogleCalendarPeer } from "../../testing/googleCalendarPeer";
import { hostdMissing } from "../../testing/hostdBridge";
import { useTimeZone } from "../../testing/timeZone";
import { GoogleCalendarProvider } from "./googleCalendarProvider";

const peer = useGoogleCalendarPeer();
const ACC = "g-cal";
const CAL = "me@gmail.test";

const seconds = (iso: string) => Date.parse(iso) / 1000;

/** An all-day event as the service stores it, and the bounds it must read as in the zone. */
interface AllDayCase {
  what: string;
  start: string;
  end: string;
  startTime: string;
  endTime: string;
}

/** A wall-clock create in the zone and the UTC instants it must be sent as. */
interface TimedCase {
  what: string;
  start: string;
  end: string;
  sentStart: string;
  sentEnd: string;
}

/**
 * Each zone with its cases, among them both daylight-saving changes of 2026 (Los Angeles moves on
 * 8 March and 1 November, Stockholm on 29 March and 25 October): an hour of day that does not
 * exist, or exists twice, is where a local date or time read in the wrong zone shows.
 */
const ZONES: Array<{ zone: string; allDay: AllDayCase[]; timed: TimedCase[]; allDayWrites: Array<[string, string, string]> }> = [
  {
    zone: "America/Los_Angeles",
    allDay: [
      // Los Angeles is seven hours behind UTC in June.
      { what: "a summer day", start: "2026-06-19", end: "2026-06-20", startTime: "2026-06-19T07:00:00Z", endTime: "2026-06-21T06:59:59Z" },
      { what: "two days over the spring change", start: "2026-03-07", end: "2026-03-09", startTime: "2026-03-07T08:00:00Z", endTime: "2026-03-10T06:59:59Z" },
      { what: "the day of the autumn change", start: "2026-11-01", end: "2026-11-02", startTime: "2026-11-01T07:00:00Z", endTime: "2026-11-03T07:59:59Z" },
    ],
    timed: [
      { what: "10:00 in winter", start: "2026-03-02T10:00:00", end: "2026-03-02T11:00:00", sentStart: "2026-03-02T18:00:00.000Z", sentEnd: "2026-03-02T19:00:00.000Z" },
      { what: "01:30 to 03:30 over the spring change", start: "2026-03-08T01:30:00", end: "2026-03-08T03:30:00", sentStart: "2026-03-08T09:30:00.000Z", sentEnd: "2026-03-08T10:30:00.000Z" },
    ],
    allDayWrites: [
      ["a date", "2026-03-08", "2026-03-08"],
      ["a local midnight as wall-clock text", "2026-03-08T00:00:00", "2026-03-08"],
      ["a local midnight as a UTC instant", "2026-03-08T08:00:00.000Z", "2026-03-08"],
    ],
  },
  {
    zone: "Europe/Stockholm",
    allDay: [
      // Stockholm is ahead of UTC: its local midnight falls on the day before in UTC.
      { what: "a summer day", start: "2026-06-19", end: "2026-06-20", startTime: "2026-06-18T22:00:00Z", endTime: "2026-06-20T21:59:59Z" },
      { what: "two days over the spring change", start: "2026-03-28", end: "2026-03-30", startTime: "2026-03-27T23:00:00Z", endTime: "2026-03-30T21:59:59Z" },
      { what: "the day of the autumn change", start: "2026-10-25", end: "2026-10-26", startTime: "2026-10-24T22:00:00Z", endTime: "2026-10-26T22:59:59Z" },
    ],
    timed: [
      { what: "10:00 on the first day of summer time", start: "2026-03-29T10:00:00", end: "2026-03-29T11:00:00", sentStart: "2026-03-29T08:00:00.000Z", sentEnd: "2026-03-29T09:00:00.000Z" },
      { what: "01:30 to 03:30 over the spring change", start: "2026-03-29T01:30:00", end: "2026-03-29T03:30:00", sentStart: "2026-03-29T00:30:00.000Z", sentEnd: "2026-03-29T01:30:00.000Z" },
    ],
    allDayWrites: [
      ["a date", "2026-03-29", "2026-03-29"],
      ["a local midnight as wall-clock text", "2026-03-29T00:00:00", "2026-03-29"],
      ["a local midnight as a UTC instant", "2026-03-28T23:00:00.000Z", "2026-03-29"],
    ],
  },
];

describe.skipIf(hostdMissing()).each(ZONES)("Google Calendar through the Gmail client in $zone", ({ zone, allDay, timed, allDayWrites }) => {
  useDbPeer(migratedHostd);
  useTimeZone(zone);
  let provider: GoogleCalendarProvider;

  beforeEach(async () => {
    peer().reset();
    useGoogleOrigins(peer());
    clearGmailClientsForTests();
    const tokens = peer().auth.newTokens();
    await insertAccount({ id: ACC, email: peer().email, provider: "gmail_api", accessToken: tokens.accessToken, refreshToken: tokens.refreshToken, tokenExpiresAt: 4_000_000_000 });
    provider = new GoogleCalendarProvider(ACC);
  });
  afterEach(() => vi.unstubAllEnvs());

  const lastQuery = () => Object.fromEntries(peer().calendarRequests().at(-1)!.query);

  it("lists calendars with the colour and primary defaults, and tests the connection", async () => {
    peer().calendars = [{ id: CAL, summary: "Me", backgroundColor: "#9fe1e7", primary: true }, { id: "team@group.test", summary: "Team" }];
    expect(await provider.listCalendars()).toEqual([
      { remoteId: CAL, displayName: "Me", color: "#9fe1e7", isPrimary: true },
      { remoteId: "team@group.test", displayName: "Team", color: null, isPrimary: false },
    ]);
    expect(await provider.testConnection()).toEqual({ success: true, message: "Connected to Google Calendar" });
  });

  it.each(allDay)("reads an all-day event ($what) from local midnight to the last second of the service's end date", async (c) => {
    peer().addEvent(CAL, { id: "allday", summary: "Midsommar", start: { date: c.start }, end: { date: c.end } });
    const [event] = await provider.fetchEvents(CAL, "2026-01-01T00:00:00Z", "2027-01-01T00:00:00Z");
    expect(event).toMatchObject({
      remoteEventId: "allday",
      isAllDay: true,
      startTime: seconds(c.startTime),
      endTime: seconds(c.endTime),
      status: "confirmed",
      uid: "allday@google.test",
    });
    // The calendar id is an address: its at-sign goes encoded into the path.
    expect(peer().calendarRequests().at(-1)!.path).toBe("/calendar/v3/calendars/me%40gmail.test/events");
    expect(Object.keys(lastQuery())).toEqual(["timeMin", "timeMax", "singleEvents", "orderBy", "maxResults"]);
  });

  it.each(timed)("sends a wall-clock create ($what) as the UTC instant with the zone's name", async (c) => {
    const created = await provider.createEvent(CAL, { summary: "Möte", startTime: c.start, endTime: c.end, rrule: "FREQ=DAILY" });
    const sent = JSON.parse(peer().calendarRequests().at(-1)!.body) as Record<string, unknown>;
    expect(sent).toEqual({
      summary: "Möte",
      start: { dateTime: c.sentStart, timeZone: zone },
      end: { dateTime: c.sentEnd, timeZone: zone },
    });
    expect([created.startTime, created.endTime]).toEqual([seconds(c.sentStart), seconds(c.sentEnd)]);
  });

  it("patches only the fields given, and deletes by cancelling", async () => {
    const created = await provider.createEvent(CAL, { summary: "Möte", startTime: timed[0]!.start, endTime: timed[0]!.end });
    await provider.updateEvent(CAL, created.remoteEventId, { location: null, isAllDay: true });
    expect(JSON.parse(peer().calendarRequests().at(-1)!.body)).toEqual({ location: null });
    await provider.deleteEvent(CAL, created.remoteEventId);
    expect(peer().event(CAL, created.remoteEventId)?.["status"]).toBe("cancelled");
  });

  it.each(allDayWrites)("writes an all-day start given as %s as the local date", async (_, start, date) => {
    await provider.createEvent(CAL, { summary: "Ledig", startTime: start, endTime: start, isAllDay: true });
    expect(JSON.parse(peer().calendarRequests().at(-1)!.body)).toMatchObject({ start: { date }, end: { date } });
  });

  it("gives an all-day event read and written back unchanged its own dates", async () => {
    for (const c of allDay) peer().addEvent(CAL, { id: `d-${c.start}`, start: { date: c.start }, end: { date: c.end } });
    const read = await provider.fetchEvents(CAL, "2026-01-01T00:00:00Z", "2027-01-01T00:00:00Z");
    expect(read).toHaveLength(allDay.length);
    for (const event of read) {
      const iso = (s: number) => new Date(s * 1000).toISOString();
      await provider.updateEvent(CAL, event.remoteEventId, { startTime: iso(event.startTime), endTime: iso(event.endTime), isAllDay: true });
    }
    expect(allDay.map((c) => [peer().event(CAL, `d-${c.start}`)?.["start"], peer().event(CAL, `d-${c.start}`)?.["end"]])).toEqual(
      allDay.map((c) => [{ date: c.start }, { date: c.end }]),
    );
  });

  it("reads its first window from 90 local calendar days back to a year ahead", async () => {
    // Only the clock is set: the requests still run on real timers. 20 May is summer time in both
    // zones, 19 February winter time, so the window's start is an hour later in UTC than 90 × 24 h.
    vi.useFakeTimers({ toFake: ["Date"] });
    try {
      vi.setSystemTime(new Date("2026-05-20T12:00:00Z"));
      await provider.syncEvents(CAL);
    } finally {
      vi.useRealTimers();
    }
    expect([lastQuery()["timeMin"], lastQuery()["timeMax"]]).toEqual(["2026-02-19T13:00:00.000Z", "2027-05-20T12:00:00.000Z"]);
  });

  it("answers the first 250 of a big range in start order", async () => {
    for (let i = 299; i >= 0; i -= 1) {
      const start = new Date(Date.UTC(2026, 4, 1, 0, i)).toISOString();
      peer().addEvent(CAL, { id: `e${i}`, start: { dateTime: start }, end: { dateTime: start } });
    }
    const events = await provider.fetchEvents(CAL, "2026-04-01T00:00:00Z", "2026-06-01T00:00:00Z");
    expect(events.map((e) => e.remoteEventId)).toEqual(Array.from({ length: 250 }, (_, i) => `e${i}`));
  });

  it("syncs the window first, then what changed, and reads the window again when the token is refused", async () => {
    const now = Date.now();
    const at = (days: number) => new Date(now + days * 86_400_000).toISOString();
    peer().addEvent(CAL, { id: "soon", start: { dateTime: at(1) }, end: { dateTime: at(1.1) } });
    peer().addEvent(CAL, { id: "gone", start: { dateTime: at(2) }, end: { dateTime: at(2.1) } });
    peer().addEvent(CAL, { id: "old", start: { dateTime: at(-200) }, end: { dateTime: at(-199.9) } });

    const first = await provider.syncEvents(CAL);
    expect(first.created.map((e) => e.remoteEventId).sort()).toEqual(["gone", "soon"]);
    const full = lastQuery();
    expect(Object.keys(full)).toEqual(["maxResults", "timeMin", "timeMax", "singleEvents"]);
    expect(full["singleEvents"]).toBe("true");
    expect(first.newSyncToken).toBeTruthy();

    peer().cancelEvent(CAL, "gone");
    peer().addEvent(CAL, { id: "new", start: { dateTime: at(3) }, end: { dateTime: at(3.1) } });
    const second = await provider.syncEvents(CAL, first.newSyncToken!);
    expect(second).toMatchObject({ deletedRemoteIds: ["gone"], updated: [] });
    expect(second.created.map((e) => e.remoteEventId)).toEqual(["new"]);
    // Incremental reads keep the single-event form the token was made with.
    expect(lastQuery()).toEqual({ maxResults: "250", syncToken: first.newSyncToken, singleEvents: "true" });

    peer().expireSyncTokens();
    const third = await provider.syncEvents(CAL, second.newSyncToken!);
    expect(third.created.map((e) => e.remoteEventId).sort()).toEqual(["new", "soon"]);
    expect(third.newSyncToken).toBeTruthy();
    // The refused incremental read, then the window again in the same call.
    const [refused, again] = peer().calendarRequests().slice(-2).map((r) => Object.fromEntries(r.query));
    expect(refused?.["syncToken"]).toBe(second.newSyncToken);
    expect(Object.keys(again ?? {})).toEqual(["maxResults", "timeMin", "timeMax", "singleEvents"]);
  });

  it("pages a sync and keeps the last token", async () => {
    const start = new Date(Date.now() + 86_400_000).toISOString();
    for (let i = 0; i < 260; i += 1) peer().addEvent(CAL, { id: `p${i}`, start: { dateTime: start }, end: { dateTime: start } });
    const result = await provider.syncEvents(CAL);
    expect(result.created).toHaveLength(260);
    expect(peer().calendarRequests().map((r) => r.query.get("pageToken"))).toEqual([null, "250"]);
    expect(result.newSyncToken).toMatch(/^sync-/);
  });
});
