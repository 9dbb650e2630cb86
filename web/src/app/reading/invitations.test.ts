/**
 * The invitation helpers: the iCalendar fixtures read as the card needs them, the create input,
 * and the Graph requests against a recording stand-in of the Graph client.
 */
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import { GraphClient, setGraphClientForTests } from "../../services/graph/graphClient";
import {
  classifyIcsMethod,
  fetchGraphMeetingMessage,
  findGraphEventIdByUid,
  findIcsAttachment,
  formatInviteWhen,
  inviteTitleFromSubject,
  readIcsEvent,
  respondToGraphEvent,
  toCalendarEventInput,
  type InviteEvent,
} from "./invitations";
import type { ThreadAttachment } from "./threadMessages";

export function fixture(name: string): string {
  return readFileSync(join(__dirname, "__fixtures__", "invites", name), "utf8");
}

function event(name: string): InviteEvent {
  const read = readIcsEvent(fixture(name));
  if (!read) throw new Error(`${name} has no event`);
  return read;
}

const i18nStub = { _: (id: string) => (id === "bqhoN5" ? "All day" : id) };

/** Records every request; answers from a script keyed by path, a thrown Error for a failure. */
export class RecordingGraph extends GraphClient {
  readonly calls: Array<{ method: "GET" | "POST"; path: string; query?: Record<string, string>; body?: unknown }> = [];
  constructor(
    accountId: string,
    private readonly answers: Record<string, unknown>,
  ) {
    super(accountId);
  }
  private answer<T>(path: string): Promise<T> {
    const answer = this.answers[path];
    if (answer instanceof Error) return Promise.reject(answer);
    return Promise.resolve(answer as T);
  }
  override get<T>(target: string): Promise<T> {
    // The client takes the query inside the path; recorded apart, keyed by the bare path.
    const [path = "", search] = target.split("?");
    this.calls.push({ method: "GET", path, query: Object.fromEntries(new URLSearchParams(search ?? "")) });
    return this.answer<T>(path);
  }
  override post<T>(path: string, body: unknown): Promise<T> {
    this.calls.push({ method: "POST", path, body });
    return this.answer<T>(path);
  }
}

afterEach(() => {
  setGraphClientForTests("g1", null);
  vi.restoreAllMocks();
});

describe("reading the iCalendar fixtures", () => {
  it.each([
    ["request.ics", { kind: "request" }],
    ["reply-declined.ics", { kind: "response", response: "declined" }],
    ["cancel.ics", { kind: "cancelled" }],
    ["allday.ics", { kind: "request" }],
    ["recurring.ics", { kind: "request" }],
  ])("%s classifies as %o", (name, kind) => {
    expect(classifyIcsMethod(event(name))).toEqual(kind);
  });

  it("reads the zoned times, escapes, organiser and attendees of a request", () => {
    const e = event("request.ics");
    expect(e).toMatchObject({
      uid: "kvartal-4711@example.test",
      summary: "Kvartalsgenomgång",
      location: "Rum 4, plan 2",
      description: "Agenda:\nSiffror",
      // 10:00 in Stockholm in December is 09:00 UTC, whatever zone the tests run in.
      startTime: Date.UTC(2026, 11, 16, 9) / 1000,
      endTime: Date.UTC(2026, 11, 16, 10) / 1000,
      isAllDay: false,
      status: "confirmed",
      organizerEmail: "cecilia@example.test",
      startTz: "Europe/Stockholm",
      rrule: null,
    });
    expect(JSON.parse(e.attendeesJson ?? "null")).toEqual([
      { email: "anna@example.test", displayName: "Anna Lind", responseStatus: "needs-action" },
      { email: "bo@example.test", displayName: "Bo Berg", responseStatus: "needs-action" },
    ]);
  });

  it("takes the series master of a recurring invitation, not the moved occurrence", () => {
    expect(event("recurring.ics")).toMatchObject({ summary: "Stand-up", rrule: "FREQ=WEEKLY;BYDAY=MO,WE" });
  });

  it("reads a reply's answer from PARTSTAT when the attendee list is unreadable", () => {
    const text = fixture("reply-declined.ics").replace("PARTSTAT=DECLINED", "PARTSTAT=TENTATIVE");
    const e = { ...event("reply-declined.ics"), icalData: text, attendeesJson: "{not json" };
    expect(classifyIcsMethod(e)).toEqual({ kind: "response", response: "tentative" });
    expect(classifyIcsMethod({ ...e, attendeesJson: JSON.stringify([{ responseStatus: "accepted" }]) })).toEqual({
      kind: "response",
      response: "accepted",
    });
  });

  it("finds the calendar file by type or by name, in any case", () => {
    const a = (name: string, mimeType: string | null): ThreadAttachment => ({
      id: name,
      name,
      size: 1,
      providerAttachmentId: name,
      mimeType,
      contentId: null,
      isInline: false,
    });
    expect(findIcsAttachment([a("x.pdf", "application/pdf"), a("invite", "TEXT/Calendar; method=REQUEST")])?.id).toBe("invite");
    expect(findIcsAttachment([a("MEETING.ICS", "application/octet-stream")])?.id).toBe("MEETING.ICS");
    expect(findIcsAttachment([a("notes.txt", "text/plain")])).toBeNull();
  });
});

describe("inviteTitleFromSubject", () => {
  it.each([
    ["Accepted: Kvartalsgenomgång", "Kvartalsgenomgång"],
    ["Avböjt:  Kvartalsgenomgång ", "Kvartalsgenomgång"],
    ["Re:Lunch", "Re:Lunch"],
    ["Seventeen-letters: x", "Seventeen-letters: x"],
    ["Möte kl 10: agenda", "Möte kl 10: agenda"],
    ["   ", null],
    ["", null],
  ])("%j → %j", (subject, title) => {
    expect(inviteTitleFromSubject(subject)).toBe(title);
  });
});

describe("toCalendarEventInput and formatInviteWhen", () => {
  it("gives a timed event UTC instants, the zone, attendees and the fallback title", () => {
    const e = { ...event("request.ics"), summary: "  " };
    expect(toCalendarEventInput(e)).toEqual({
      summary: "(Inbjudan)",
      description: "Agenda:\nSiffror",
      location: "Rum 4, plan 2",
      startTime: "2026-12-16T09:00:00.000Z",
      endTime: "2026-12-16T10:00:00.000Z",
      isAllDay: false,
      tzid: "Europe/Stockholm",
      attendees: [{ email: "anna@example.test" }, { email: "bo@example.test" }],
    });
  });

  it("gives an all-day event local date texts, so it stays on its day east of UTC", () => {
    expect(toCalendarEventInput(event("allday.ics"))).toEqual({
      summary: "Nyårsafton",
      startTime: "2026-12-31T00:00:00",
      endTime: "2027-01-01T00:00:00",
      isAllDay: true,
    });
  });

  it("leaves out attendees without a text address", () => {
    const e = { ...event("request.ics"), attendeesJson: JSON.stringify([{ email: null }, { name: "x" }]) };
    expect(toCalendarEventInput(e).attendees).toBeUndefined();
  });

  it("shows an all-day date with 'All day' and no times", () => {
    expect(formatInviteWhen(event("allday.ics"), i18nStub)).toBe("torsdag 31 december · All day");
  });

  it("shows a timed event's start and end as two-digit hours and minutes", () => {
    const text = formatInviteWhen(event("request.ics"), i18nStub);
    expect(text).toMatch(/^[a-zåäö]+dag \d{1,2} december · \d\d:\d\d–\d\d:\d\d$/);
  });
});

describe("Graph requests", () => {
  it("asks for the message with its expanded event and maps each meeting message type", async () => {
    const cases: Array<[string, unknown]> = [
      ["meetingAccepted", { kind: "response", response: "accepted" }],
      ["meetingTentativelyAccepted", { kind: "response", response: "tentative" }],
      ["meetingDeclined", { kind: "response", response: "declined" }],
      ["meetingCancelled", { kind: "cancelled" }],
      ["meetingForwardNotification", null],
    ];
    for (const [type, expected] of cases) {
      const graph = new RecordingGraph("g1", { "/me/messages/AAk%2Fx%3D%3D": { meetingMessageType: type } });
      setGraphClientForTests("g1", graph);
      expect(await fetchGraphMeetingMessage("g1", "AAk/x==")).toEqual(expected);
      expect(graph.calls).toEqual([
        {
          method: "GET",
          path: "/me/messages/AAk%2Fx%3D%3D",
          query: { $expand: "microsoft.graph.eventMessageRequest/event" },
        },
      ]);
    }
  });

  it("maps a meeting request's event, and gives none when the event has no id", async () => {
    const graphEvent = {
      id: "EV1",
      iCalUId: "uid-1",
      subject: "Planering",
      start: { dateTime: "2026-12-16T09:00:00.0000000", timeZone: "UTC" },
      end: { dateTime: "2026-12-16T10:00:00.0000000", timeZone: "UTC" },
      isAllDay: false,
    };
    setGraphClientForTests("g1", new RecordingGraph("g1", { "/me/messages/m1": { meetingMessageType: "meetingRequest", event: graphEvent } }));
    expect(await fetchGraphMeetingMessage("g1", "m1")).toMatchObject({
      kind: "request",
      eventId: "EV1",
      event: { uid: "uid-1", summary: "Planering", startTime: Date.UTC(2026, 11, 16, 9) / 1000 },
    });
    setGraphClientForTests(
      "g1",
      new RecordingGraph("g1", { "/me/messages/m1": { meetingMessageType: "meetingRequest", event: { ...graphEvent, id: undefined } } }),
    );
    expect(await fetchGraphMeetingMessage("g1", "m1")).toBeNull();
  });

  it("logs an unknown message quietly and any other failure as a warning", async () => {
    const debug = vi.spyOn(console, "debug").mockImplementation(() => undefined);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const failures: Array<[Error, "debug" | "warn"]> = [
      [new Error("Graph 404: ErrorItemNotFound"), "debug"],
      [new Error("ErrorInvalidIdMalformed: Id is malformed."), "debug"],
      [new Error("HTTP 400"), "debug"],
      [new Error("HTTP 4040 bytes"), "warn"],
      [new Error("HTTP 503 Service Unavailable"), "warn"],
    ];
    for (const [failure, level] of failures) {
      debug.mockClear();
      warn.mockClear();
      setGraphClientForTests("g1", new RecordingGraph("g1", { "/me/messages/m1": failure }));
      expect(await fetchGraphMeetingMessage("g1", "m1")).toBeNull();
      const [used, unused] = level === "debug" ? [debug, warn] : [warn, debug];
      expect(used, failure.message).toHaveBeenCalledTimes(1);
      expect(unused, failure.message).not.toHaveBeenCalled();
    }
    expect(warn.mock.calls[0]?.[0]).toBe("[invite] fetchGraphMeetingMessage failed:");
  });

  it("looks an event up by its uid with apostrophes doubled", async () => {
    const graph = new RecordingGraph("g1", { "/me/events": { value: [{ id: "EV9" }, { id: "EV10" }] } });
    setGraphClientForTests("g1", graph);
    expect(await findGraphEventIdByUid("g1", "o'neil's-meeting")).toBe("EV9");
    expect(graph.calls).toEqual([
      { method: "GET", path: "/me/events", query: { $filter: "iCalUId eq 'o''neil''s-meeting'", $select: "id", $top: "1" } },
    ]);
    expect(await findGraphEventIdByUid("g1", null)).toBeNull();
    expect(graph.calls).toHaveLength(1);
  });

  it("answers no id when the lookup finds nothing or fails", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    setGraphClientForTests("g1", new RecordingGraph("g1", { "/me/events": { value: [] } }));
    expect(await findGraphEventIdByUid("g1", "u")).toBeNull();
    setGraphClientForTests("g1", new RecordingGraph("g1", { "/me/events": new Error("boom") }));
    expect(await findGraphEventIdByUid("g1", "u")).toBeNull();
    expect(warn).toHaveBeenCalledWith("[invite] findGraphEventIdByUid failed:", expect.any(Error));
  });

  it("posts the answer to the URL-encoded event with sendResponse", async () => {
    const graph = new RecordingGraph("g1", {});
    setGraphClientForTests("g1", graph);
    await respondToGraphEvent("g1", "AA/b+c=", "tentativelyAccept");
    expect(graph.calls).toEqual([
      { method: "POST", path: "/me/events/AA%2Fb%2Bc%3D/tentativelyAccept", body: { sendResponse: true, comment: "" } },
    ]);
  });
});
