/**
 * The Google Calendar source through the account's Gmail client against the calendar peer, with
 * the tokens in the host's database (`dariv-hostd`): lists, reads, bodies sent, and the sync with
 * its tokens, cancellations and a token the service no longer takes.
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

describe.skipIf(hostdMissing())("Google Calendar through the Gmail client", () => {
  useDbPeer(migratedHostd);
  useTimeZone("America/Los_Angeles");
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

  it("reads a one-day all-day event from local midnight to the last second of the service's end date", async () => {
    peer().addEvent(CAL, { id: "allday", summary: "Midsommar", start: { date: "2026-06-19" }, end: { date: "2026-06-20" } });
    const [event] = await provider.fetchEvents(CAL, "2026-06-01T00:00:00Z", "2026-07-01T00:00:00Z");
    // Los Angeles is seven hours behind UTC in June.
    expect(event).toMatchObject({
      remoteEventId: "allday",
      isAllDay: true,
      startTime: Date.parse("2026-06-19T07:00:00Z") / 1000,
      endTime: Date.parse("2026-06-21T06:59:59Z") / 1000,
      status: "confirmed",
      uid: "allday@google.test",
    });
    // The calendar id is an address: its at-sign goes encoded into the path.
    expect(peer().calendarRequests().at(-1)!.path).toBe("/calendar/v3/calendars/me%40gmail.test/events");
    expect(Object.keys(lastQuery())).toEqual(["timeMin", "timeMax", "singleEvents", "orderBy", "maxResults"]);
  });

  it("sends a wall-clock create as the UTC instant with the zone's name, and a patch with only its fields", async () => {
    const created = await provider.createEvent(CAL, { summary: "Möte", startTime: "2026-03-02T10:00:00", endTime: "2026-03-02T11:00:00", rrule: "FREQ=DAILY" });
    const sent = JSON.parse(peer().calendarRequests().at(-1)!.body) as Record<string, unknown>;
    expect(sent).toEqual({
      summary: "Möte",
      start: { dateTime: "2026-03-02T18:00:00.000Z", timeZone: "America/Los_Angeles" },
      end: { dateTime: "2026-03-02T19:00:00.000Z", timeZone: "America/Los_Angeles" },
    });
    expect(created.startTime).toBe(Date.parse("2026-03-02T18:00:00Z") / 1000);
    await provider.updateEvent(CAL, created.remoteEventId, { location: null, isAllDay: true });
    expect(JSON.parse(peer().calendarRequests().at(-1)!.body)).toEqual({ location: null });
    await provider.deleteEvent(CAL, created.remoteEventId);
    expect(peer().event(CAL, created.remoteEventId)?.["status"]).toBe("cancelled");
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
