/**
 * The Graph peer with a mailbox's calendars: the calendar list, calendar views over a time range
 * with paging (times in UTC when the request prefers it, as Graph does), and events created,
 * changed, read and deleted by id. Events are kept as Graph answers them; a calendar view holds
 * the events that overlap its range, occurrences included, ordered by start.
 */
import { DateTime } from "luxon";
import { afterAll, beforeAll } from "vitest";
import { normalizeTimeZone } from "../core/calendar/timeZones";
import { GraphPeer, notFound, type Json, type PeerReply, type PeerRequest } from "./graphPeer";

export interface PeerCalendar {
  id: string;
  name?: string;
  color?: string;
  hexColor?: string;
  isDefaultCalendar?: boolean;
  canEdit?: boolean;
}

/** An event as the peer keeps it: Graph's fields and the calendar it is in. */
export type PeerEvent = Json & { id: string; calendarId: string; start: { dateTime: string; timeZone: string }; end: { dateTime: string; timeZone: string } };

// Graph takes Windows zone names as well as IANA ones.
const instant = (value: { dateTime: string; timeZone: string }) =>
  DateTime.fromISO(value.dateTime, { zone: normalizeTimeZone(value.timeZone) ?? "UTC" });

export class GraphCalendarPeer extends GraphPeer {
  readonly calendars = new Map<string, PeerCalendar>();
  readonly events = new Map<string, PeerEvent>();
  private eventIds = 0;

  constructor() {
    super();
    this.routes.unshift(
      ["GET", /^\/me\/calendars$/, () => ({ status: 200, body: { value: [...this.calendars.values()] } })],
      ["GET", /^\/me\/calendars\/([^/]+)\/calendarView$/, (r, id) => this.view(r, id)],
      ["POST", /^\/me\/calendars\/([^/]+)\/events$/, (r, id) => this.create(r, id)],
      ["GET", /^\/me\/events\/([^/]+)$/, (_r, id) => this.answerEvent(id)],
      ["PATCH", /^\/me\/events\/([^/]+)$/, (r, id) => {
        const event = this.events.get(id);
        if (!event) return notFound();
        Object.assign(event, JSON.parse(r.body) as Json);
        return this.answerEvent(id);
      }],
      ["DELETE", /^\/me\/events\/([^/]+)$/, (_r, id) => (this.events.delete(id) ? { status: 204 } : notFound())],
    );
  }

  override reset(): void {
    super.reset();
    this.calendars.clear();
    this.events.clear();
  }

  addCalendar(calendar: PeerCalendar): PeerCalendar {
    this.calendars.set(calendar.id, calendar);
    return calendar;
  }

  /** An event in the calendar, starting at `start` (UTC) for an hour unless the fields say otherwise. */
  addEvent(calendarId: string, start: Date, fields: Partial<PeerEvent> = {}): PeerEvent {
    const utc = (d: Date) => ({ dateTime: d.toISOString().replace("Z", "").padEnd(27, "0"), timeZone: "UTC" });
    const event: PeerEvent = {
      id: `event-${++this.eventIds}`,
      calendarId,
      subject: `Event ${this.eventIds}`,
      type: "singleInstance",
      start: utc(start),
      end: utc(new Date(start.getTime() + 3_600_000)),
      ...fields,
    };
    this.events.set(event.id, event);
    return event;
  }

  /** Requests for calendar views. */
  views(): PeerRequest[] {
    return this.requests.filter((r) => r.method === "GET" && /^\/me\/calendars\/[^/]+\/calendarView$/.test(r.rawPath));
  }

  private record(event: PeerEvent, utc: boolean): Json {
    const { calendarId: _calendar, ...fields } = event;
    if (!utc) return fields;
    const inUtc = (v: { dateTime: string; timeZone: string }) => ({
      dateTime: instant(v).toUTC().toFormat("yyyy-MM-dd'T'HH:mm:ss.SSS") + "0000",
      timeZone: "UTC",
    });
    return { ...fields, start: inUtc(event.start), end: inUtc(event.end) };
  }

  private answerEvent(id: string): PeerReply {
    const event = this.events.get(id);
    return event ? { status: 200, body: this.record(event, false) } : notFound();
  }

  private create(r: PeerRequest, calendarId: string): PeerReply {
    if (!this.calendars.has(calendarId)) return notFound();
    const body = JSON.parse(r.body) as PeerEvent;
    const event: PeerEvent = {
      ...body,
      id: `event-${++this.eventIds}`,
      calendarId,
      type: body["recurrence"] ? "seriesMaster" : "singleInstance",
    };
    this.events.set(event.id, event);
    return { status: 201, body: this.record(event, false) };
  }

  private view(r: PeerRequest, calendarId: string): PeerReply {
    if (!this.calendars.has(calendarId)) return notFound();
    const from = DateTime.fromISO(r.query.get("startDateTime") ?? "");
    const to = DateTime.fromISO(r.query.get("endDateTime") ?? "");
    if (!from.isValid || !to.isValid) return { status: 400, body: { error: { code: "ErrorInvalidParameter", message: "bad range" } } };
    const utc = /outlook\.timezone="UTC"/.test(String(r.headers["prefer"] ?? ""));
    const inside = [...this.events.values()]
      .filter((e) => e.calendarId === calendarId && e["type"] !== "seriesMaster")
      .filter((e) => instant(e.end) > from && instant(e.start) < to)
      .sort((a, b) => instant(a.start).toMillis() - instant(b.start).toMillis());
    const top = Math.min(Number(r.query.get("$top") ?? "10"), this.maxPageSize);
    const offset = Number(r.query.get("$skiptoken") ?? "0");
    const body: Json = { value: inside.slice(offset, offset + top).map((e) => this.record(e, utc)) };
    if (offset + top < inside.length) {
      const next = new URL(`${this.root}${r.rawPath}`);
      for (const [k, v] of r.query) if (k !== "$skiptoken") next.searchParams.set(k, v);
      next.searchParams.set("$skiptoken", String(offset + top));
      body["@odata.nextLink"] = next.toString();
    }
    return { status: 200, body };
  }
}

/** One calendar peer for the test file, started before its tests and stopped after them. */
export function useGraphCalendarPeer(): () => GraphCalendarPeer {
  const peer = new GraphCalendarPeer();
  beforeAll(() => peer.start());
  afterAll(() => peer.stop());
  return () => peer;
}
