/**
 * The Microsoft 365 calendar source against the Graph peer's calendars through `dariv-hostd`: the
 * account and its token in the host's SQLite, every request through the host's HTTP fetch. One
 * table: each case seeds the peer, calls the source and answers what it got beside what it wants.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { insertAccount } from "../../core/accounts/accounts";
import { upsertCalendar } from "../../core/calendar/calendars";
import { providerEvent } from "../../testing/calendarEvents";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { useGraphCalendarPeer, type GraphCalendarPeer } from "../../testing/graphCalendarPeer";
import { tokenFor, useGraphRoots } from "../../testing/graphPeer";
import { captureConsole } from "../../testing/harness";
import { hostdMissing } from "../../testing/hostdBridge";
import { graphBodyToText, mapGraphEvent, graphEventToProviderEvent } from "../graph/graphEvents";
import { storeProviderEvent } from "./calendarProviders";
import { GRAPH_EVENT_FIELDS, GraphCalendarProvider } from "./graphCalendarProvider";
import { cleanEventDescription, extractMeetingUrl } from "./meetingText";

vi.setConfig({ testTimeout: 30_000 });

const graph = useGraphCalendarPeer();
const DAY = 86_400_000;
const soon = (days: number) => new Date(Math.floor(Date.now() / 3_600_000) * 3_600_000 + days * DAY);

type Case = [name: string, run: (peer: GraphCalendarPeer, source: GraphCalendarProvider) => Promise<[unknown, unknown]>];

const seriesMaster = (pattern: Json, range: Json = { type: "noEnd", startDate: "2026-01-02" }) => ({
  type: "seriesMaster",
  recurrence: { pattern, range },
});
type Json = Record<string, unknown>;

const body = (peer: GraphCalendarPeer, line: string) => JSON.parse(peer.seen(line).at(-1)?.body ?? "{}") as Json;

const CASES: Case[] = [
  [
    "calendars: an empty hexColor gives the color, no name gives \"Kalender\", the default one is primary",
    async (peer, source) => {
      peer.addCalendar({ id: "c1", name: "Calendar", color: "lightBlue", hexColor: "", isDefaultCalendar: true });
      peer.addCalendar({ id: "c2", hexColor: "#aabbcc" });
      peer.addCalendar({ id: "c3", name: "Plain" });
      return [
        await source.listCalendars(),
        [
          { remoteId: "c1", displayName: "Calendar", color: "lightBlue", isPrimary: true },
          { remoteId: "c2", displayName: "Kalender", color: "#aabbcc", isPrimary: false },
          { remoteId: "c3", displayName: "Plain", color: null, isPrimary: false },
        ],
      ];
    },
  ],
  [
    "the view asks with its keys in order and times in UTC; an occurrence has no rule and names its master; a reminder that is off gives none",
    async (peer, source) => {
      peer.addCalendar({ id: "cal/1" });
      peer.addEvent("cal/1", new Date("2026-03-03T09:00:00Z"), {
        id: "occ-1",
        type: "occurrence",
        seriesMasterId: "master-1",
        isReminderOn: false,
        reminderMinutesBeforeStart: 15,
        start: { dateTime: "2026-03-03T10:00:00.0000000", timeZone: "W. Europe Standard Time" },
        end: { dateTime: "2026-03-03T11:00:00.0000000", timeZone: "W. Europe Standard Time" },
      });
      peer.addEvent("cal/1", new Date("2026-03-04T09:00:00Z"), { id: "single", isReminderOn: true, reminderMinutesBeforeStart: 10, showAs: "workingElsewhere", responseStatus: { response: "organizer" } });
      const events = await source.fetchEvents("cal/1", "2026-03-01T00:00:00.000Z", "2026-04-01T00:00:00.000Z");
      const view = peer.views()[0];
      return [
        [
          view?.rawPath,
          [...(view?.query.keys() ?? [])],
          view?.query.get("$select"),
          view?.headers["prefer"],
          events.map((e) => [e.remoteEventId, e.rrule, e.seriesMasterRemoteId, e.reminders, e.startTime, e.startTz, e.showAs, e.responseStatus]),
        ],
        [
          "/me/calendars/cal%2F1/calendarView",
          ["startDateTime", "endDateTime", "$select", "$top", "$orderby"],
          GRAPH_EVENT_FIELDS,
          'outlook.timezone="UTC"',
          [
            ["occ-1", null, "master-1", null, Date.UTC(2026, 2, 3, 9) / 1000, "UTC", null, null],
            ["single", null, null, [10], Date.UTC(2026, 2, 4, 9) / 1000, "UTC", "oof", "accepted"],
          ],
        ],
      ];
    },
  ],
  [
    "a weekly series written with a rule comes back as the same rule, and Graph was sent its pattern",
    async (peer, source) => {
      peer.addCalendar({ id: "c1" });
      const rule = "FREQ=WEEKLY;BYDAY=MO,WE;INTERVAL=2;UNTIL=20250630T235959Z";
      const created = await source.createEvent("c1", {
        summary: "Sync",
        startTime: "2025-03-03T09:00:00",
        endTime: "2025-03-03T10:00:00",
        tzid: "Europe/Stockholm",
        rrule: rule,
      });
      const sent = body(peer, "POST /me/calendars/c1/events");
      return [
        [created.rrule, sent["start"], sent["recurrence"]],
        [
          rule,
          { dateTime: "2025-03-03T09:00:00.000", timeZone: "Europe/Stockholm" },
          {
            pattern: { type: "weekly", interval: 2, daysOfWeek: ["monday", "wednesday"], firstDayOfWeek: "monday" },
            range: { type: "endDate", startDate: "2025-03-03", endDate: "2025-06-30", recurrenceTimeZone: "Europe/Stockholm" },
          },
        ],
      ];
    },
  ],
  [
    "a weekly rule with a count on a Tuesday and the last Friday of the month are written as Graph patterns",
    async (peer, source) => {
      peer.addCalendar({ id: "c1" });
      const input = { summary: "S", startTime: "2026-03-03T09:00:00Z", endTime: "2026-03-03T10:00:00Z", tzid: "UTC" };
      await source.createEvent("c1", { ...input, rrule: "FREQ=WEEKLY;COUNT=5" });
      const weekly = body(peer, "POST /me/calendars/c1/events")["recurrence"];
      const last = await source.createEvent("c1", { ...input, startTime: "2026-03-27T09:00:00Z", endTime: "2026-03-27T10:00:00Z", rrule: "RRULE:FREQ=MONTHLY;BYDAY=-1FR" });
      const monthly = body(peer, "POST /me/calendars/c1/events")["recurrence"];
      return [
        [weekly, monthly, last.rrule],
        [
          {
            pattern: { type: "weekly", interval: 1, daysOfWeek: ["tuesday"], firstDayOfWeek: "monday" },
            range: { type: "numbered", startDate: "2026-03-03", numberOfOccurrences: 5, recurrenceTimeZone: "UTC" },
          },
          {
            pattern: { type: "relativeMonthly", interval: 1, daysOfWeek: ["friday"], index: "last" },
            range: { type: "noEnd", startDate: "2026-03-27", recurrenceTimeZone: "UTC" },
          },
          "FREQ=MONTHLY;BYDAY=-1FR",
        ],
      ];
    },
  ],
  [
    "series masters answered by an update: the relative monthly example, and one without days has no rule",
    async (peer, source) => {
      peer.addCalendar({ id: "c1" });
      peer.addEvent("c1", soon(1), {
        id: "m1",
        ...seriesMaster({ type: "relativeMonthly", index: "last", daysOfWeek: ["friday"], interval: 2 }, { type: "numbered", numberOfOccurrences: 6 }),
      });
      peer.addEvent("c1", soon(1), { id: "m2", ...seriesMaster({ type: "relativeMonthly", index: "first", daysOfWeek: [] }) });
      peer.addEvent("c1", soon(1), { id: "m3", ...seriesMaster({ type: "relativeYearly", index: "second", daysOfWeek: ["Tuesday", "noday"], month: 3 }) });
      const rules = [];
      for (const id of ["m1", "m2", "m3"]) rules.push((await source.updateEvent("c1", id, { summary: "Renamed" })).rrule);
      return [rules, ["FREQ=MONTHLY;BYDAY=-1FR;INTERVAL=2;COUNT=6", null, "FREQ=YEARLY;BYMONTH=3;BYDAY=2TU"]];
    },
  ],
  [
    "an update sends only what the patch sets: an empty reminder list leaves the server's reminder; a series rule goes with the series' start",
    async (peer, source) => {
      peer.addCalendar({ id: "c1" });
      peer.addEvent("c1", new Date("2026-05-04T07:00:00Z"), { id: "e1", isReminderOn: true, reminderMinutesBeforeStart: 30, ...seriesMaster({ type: "daily" }) });
      const kept = await source.updateEvent("c1", "e1", { location: "Room 2", reminders: [] });
      const first = body(peer, "PATCH /me/events/e1");
      await source.updateEvent("c1", "e1", { rrule: "FREQ=WEEKLY", editScope: "all", tzid: "UTC" });
      const second = body(peer, "PATCH /me/events/e1");
      return [
        [first, kept.reminders, kept.location, second],
        [
          { location: { displayName: "Room 2" } },
          [30],
          "Room 2",
          {
            recurrence: {
              pattern: { type: "weekly", interval: 1, daysOfWeek: ["monday"], firstDayOfWeek: "monday" },
              range: { type: "noEnd", startDate: "2026-05-04", recurrenceTimeZone: "UTC" },
            },
          },
        ],
      ];
    },
  ],
  [
    "bodies: a break and a link named by itself become two lines, and the meeting link is found in the text",
    async (peer, source) => {
      peer.addCalendar({ id: "c1" });
      peer.addEvent("c1", new Date("2026-03-04T09:00:00Z"), {
        body: {
          contentType: "html",
          content: '<style>p{color:red}</style><p>Agenda&nbsp;&amp; notes<br/><a href="https://teams.microsoft.com/l/meetup-join/19%3aabc">https://teams.microsoft.com/l/meetup-join/19%3aabc</a></p>',
        },
      });
      const [event] = await source.fetchEvents("c1", "2026-03-01T00:00:00Z", "2026-04-01T00:00:00Z");
      return [
        [event?.description, event?.onlineMeetingUrl, graphBodyToText({ contentType: "html", content: '<a href="https://x.test/doc">the doc</a> &amp;lt;' })],
        ["Agenda & notes\nhttps://teams.microsoft.com/l/meetup-join/19%3aabc", "https://teams.microsoft.com/l/meetup-join/19%3aabc", "the doc (https://x.test/doc) &lt;"],
      ];
    },
  ],
  [
    "descriptions lose the safety banner, the join block between separators and the link labels, and keep the paragraphs",
    async () => {
      const text = [
        "You DON'T often get email from someone@example.test. Learn why this is important",
        "Hello all,",
        "",
        "Agenda below.",
        "-::~:~::~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:-",
        "Microsoft Teams meeting",
        "Join on your computer",
        "https://teams.microsoft.com/l/meetup-join/19%3ameeting",
        "-::~:~::~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:-",
        "Join here",
        "https://teams.microsoft.com/meetingOptions/?organizerId=1",
        "Meeting options",
        "________________",
        "",
        "",
        "",
        "Thanks",
      ].join("\r\n");
      return [
        [
          cleanEventDescription(text),
          cleanEventDescription(null),
          extractMeetingUrl("Join: https://us02web.zoom.us/j/123?pwd=x) or https://meet.google.com/abc-defg-hij"),
          extractMeetingUrl("HTTPS://MEET.GOOGLE.COM/abc-defg-hij"),
          extractMeetingUrl("no link"),
        ],
        ["Hello all,\n\nAgenda below.\n\nThanks", "", "https://us02web.zoom.us/j/123?pwd=x", "HTTPS://MEET.GOOGLE.COM/abc-defg-hij", null],
      ];
    },
  ],
  [
    "a sync reports stored events inside the window that the view no longer holds, never those outside it",
    async (peer, source) => {
      peer.addCalendar({ id: "c1" });
      peer.addEvent("c1", soon(2), { id: "still" });
      const calendar = await upsertCalendar({ accountId: "m1", provider: "graph", remoteId: "c1", displayName: "C", color: null, isPrimary: true });
      const at = (days: number) => ({ startTime: Math.floor(soon(days).getTime() / 1000), endTime: Math.floor(soon(days).getTime() / 1000) + 3600 });
      for (const [id, days] of [["still", 2], ["gone", 3], ["long-ago", -200], ["far-ahead", 400]] as const) {
        await storeProviderEvent("m1", calendar, providerEvent(id, at(days)));
      }
      const result = await source.syncEvents("c1");
      return [
        [result.created.map((e) => e.remoteEventId), result.deletedRemoteIds, result.updated, result.newSyncToken, result.newCtag],
        [["still"], ["gone"], [], null, null],
      ];
    },
  ],
  [
    "a view cut at fifty pages returns what it read and reports no deletions",
    async (peer, source) => {
      peer.addCalendar({ id: "c1" });
      peer.maxPageSize = 1;
      const calendar = await upsertCalendar({ accountId: "m1", provider: "graph", remoteId: "c1", displayName: "C", color: null, isPrimary: true });
      for (let i = 0; i < 60; i++) {
        const event = peer.addEvent("c1", new Date(soon(1).getTime() + i * 3_600_000), { id: `e${String(i).padStart(2, "0")}` });
        const start = Date.parse(`${event.start.dateTime}Z`) / 1000;
        await storeProviderEvent("m1", calendar, providerEvent(event.id, { startTime: start, endTime: start + 3600 }));
      }
      const result = await source.syncEvents("c1");
      return [[result.created.length, result.created.at(-1)?.remoteEventId, result.deletedRemoteIds, peer.views().length], [50, "e49", [], 50]];
    },
  ],
  [
    "the connection test answers in Swedish, with the error's text on failure; a deleted event that is gone already counts as deleted",
    async (peer, source) => {
      const ok = await source.testConnection();
      peer.always("GET /me/calendars", { status: 403, body: { error: { code: "Forbidden", message: "no" } } });
      const failed = await source.testConnection();
      peer.always("GET /me/calendars", null);
      await source.deleteEvent("c1", "missing");
      return [[ok, failed.success, failed.message.startsWith("Graph API error 403")], [{ success: true, message: "Ansluten till Office 365-kalendern" }, false, true]];
    },
  ],
  [
    "attendees, organiser, category, zones by Windows name or unknown, and the invitation card's name for the conversion",
    async () => {
      const event = {
        id: "x",
        subject: "Review",
        bodyPreview: "  preview only  ",
        start: { dateTime: "2026-03-03T10:00:00", timeZone: "Not/AZone" },
        end: { dateTime: "2026-03-03T11:00:00", timeZone: "W. Europe Standard Time" },
        organizer: { emailAddress: { address: "boss@example.test" } },
        attendees: [{ emailAddress: { address: "ann@example.test", name: "Ann" }, status: { response: "declined" } }, {}],
        categories: ["Red", "Blue"],
        isCancelled: true,
        onlineMeeting: { joinUrl: "" },
        onlineMeetingUrl: "https://example.test/meet",
      };
      const converted = graphEventToProviderEvent(event);
      return [
        [mapGraphEvent === graphEventToProviderEvent, converted.description, converted.startTime, converted.endTime, converted.attendeesJson, converted.category, converted.status, converted.organizerEmail, converted.onlineMeetingUrl],
        [
          true,
          "preview only",
          Date.UTC(2026, 2, 3, 10) / 1000,
          Date.UTC(2026, 2, 3, 10) / 1000,
          JSON.stringify([{ email: "ann@example.test", name: "Ann", status: "declined" }, { email: "", name: null, status: null }]),
          "Red",
          "cancelled",
          "boss@example.test",
          "https://example.test/meet",
        ],
      ];
    },
  ],
];

describe.skipIf(!!hostdMissing())("the Microsoft 365 calendar source against the Graph peer", () => {
  useDbPeer(migratedHostd);
  captureConsole();

  beforeEach(async () => {
    graph().reset();
    useGraphRoots(graph());
    await insertAccount({ id: "m1", email: "m1@contoso.example", provider: "office365_api", accessToken: tokenFor("m1") });
  });
  afterEach(() => vi.unstubAllEnvs());

  it.each(CASES)("%s", async (_name, run) => {
    const [actual, expected] = await run(graph(), new GraphCalendarProvider("m1"));
    expect(actual).toEqual(expected);
  });
});
