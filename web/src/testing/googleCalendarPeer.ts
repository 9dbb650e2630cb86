/**
 * Google Calendar, version 3, beside the Gmail peer on the same origin and tokens: calendar lists,
 * events with single-event reads in a window, paging, sync tokens that answer what changed since,
 * cancelled items for deletions, and sync tokens the service no longer takes (410) on demand.
 */
import { beforeAll, afterAll } from "vitest";
import { GmailPeer, type OtherApiRequest, type PeerReply } from "./gmailPeer";

type Json = Record<string, unknown>;

export interface PeerCalendar {
  id: string;
  summary?: string;
  backgroundColor?: string;
  primary?: boolean;
}

interface StoredEvent {
  resource: Json;
  /** The change serial at which the event last changed. */
  changed: number;
}

const BASE = "/calendar/v3";

const startOf = (e: Json) => {
  const t = e["start"] as { date?: string; dateTime?: string } | undefined;
  return Date.parse(t?.dateTime ?? `${t?.date ?? ""}T00:00:00Z`);
};
const endOf = (e: Json) => {
  const t = e["end"] as { date?: string; dateTime?: string } | undefined;
  return Date.parse(t?.dateTime ?? `${t?.date ?? ""}T00:00:00Z`);
};

export class GoogleCalendarPeer extends GmailPeer {
  calendars: PeerCalendar[] = [];
  private calendarEvents = new Map<string, Map<string, StoredEvent>>();
  private changeSerial = 0;
  private eventIds = 0;
  /** Sync tokens made before this serial are refused with 410. */
  private tokensValidFrom = 0;

  override reset(): void {
    super.reset();
    this.calendars = [];
    this.calendarEvents = new Map();
    this.changeSerial = 0;
    this.eventIds = 0;
    this.tokensValidFrom = 0;
  }

  /** Adds an event as the service would store it; answers it. */
  addEvent(calendarId: string, fields: Json): Json {
    const id = (fields["id"] as string | undefined) ?? `ev-${++this.eventIds}`;
    const resource: Json = { id, iCalUID: `${id}@google.test`, etag: `"${this.changeSerial + 1}"`, status: "confirmed", ...fields };
    this.store(calendarId, resource);
    return resource;
  }

  /** Cancels an event, as a deletion on another device does. */
  cancelEvent(calendarId: string, id: string): void {
    const stored = this.calendarEvents.get(calendarId)?.get(id);
    if (stored) this.store(calendarId, { ...stored.resource, status: "cancelled" });
  }

  /** Every sync token handed out so far is refused from now on. */
  expireSyncTokens(): void {
    this.tokensValidFrom = this.changeSerial + 1;
  }

  event(calendarId: string, id: string): Json | undefined {
    return this.calendarEvents.get(calendarId)?.get(id)?.resource;
  }

  /** The calendar requests made, as "GET /calendars/x/events". */
  calendarRequests(): OtherApiRequest[] {
    return this.apiRequests.filter((r) => r.path.startsWith(BASE));
  }

  private store(calendarId: string, resource: Json): void {
    const list = this.calendarEvents.get(calendarId) ?? new Map<string, StoredEvent>();
    this.calendarEvents.set(calendarId, list);
    this.changeSerial += 1;
    list.set(resource["id"] as string, { resource: { ...resource, etag: `"${this.changeSerial}"` }, changed: this.changeSerial });
  }

  protected override otherApi(request: OtherApiRequest): PeerReply | null {
    if (!request.path.startsWith(BASE)) return null;
    const segments = request.path.slice(BASE.length).split("/").slice(1).map(decodeURIComponent);
    const ok = (body: unknown): PeerReply => ({ status: 200, body });
    const notFound = (): PeerReply => ({ status: 404, body: { error: { code: 404, message: "Not Found" } } });
    if (request.method === "GET" && segments.join("/") === "users/me/calendarList") return ok({ kind: "calendar#calendarList", items: this.calendars });
    const [collection, calendarId, sub, eventId] = segments;
    if (collection !== "calendars" || !calendarId || sub !== "events") return notFound();
    const list = this.calendarEvents.get(calendarId) ?? new Map<string, StoredEvent>();
    this.calendarEvents.set(calendarId, list);
    const input = (request.body ? JSON.parse(request.body) : {}) as Json;
    if (request.method === "POST" && !eventId) return ok(this.addEvent(calendarId, input));
    if (eventId) {
      const stored = list.get(eventId);
      if (!stored || stored.resource["status"] === "cancelled") return notFound();
      if (request.method === "PATCH") {
        this.store(calendarId, { ...stored.resource, ...input });
        return ok(list.get(eventId)!.resource);
      }
      if (request.method === "DELETE") {
        this.cancelEvent(calendarId, eventId);
        return { status: 204 };
      }
      return ok(stored.resource);
    }
    if (request.method !== "GET") return notFound();
    return this.listEvents(list, request.query);
  }

  private listEvents(list: Map<string, StoredEvent>, query: URLSearchParams): PeerReply {
    const token = query.get("syncToken");
    let found: StoredEvent[];
    if (token) {
      const since = Number(token.replace(/^sync-/, ""));
      if (!Number.isFinite(since) || since < this.tokensValidFrom) {
        return { status: 410, body: { error: { code: 410, message: "Sync token is no longer valid, a full sync is required." } } };
      }
      found = [...list.values()].filter((e) => e.changed > since);
    } else {
      const from = Date.parse(query.get("timeMin") ?? "") || -Infinity;
      const to = Date.parse(query.get("timeMax") ?? "") || Infinity;
      found = [...list.values()].filter((e) => e.resource["status"] !== "cancelled" && startOf(e.resource) < to && endOf(e.resource) > from);
      if (query.get("orderBy") === "startTime") found.sort((a, b) => startOf(a.resource) - startOf(b.resource));
    }
    const size = Number(query.get("maxResults") ?? "250");
    const offset = Number(query.get("pageToken") ?? "0");
    const page = found.slice(offset, offset + size);
    const more = offset + size < found.length;
    return {
      status: 200,
      body: {
        items: page.map((e) => e.resource),
        ...(more ? { nextPageToken: String(offset + size) } : { nextSyncToken: `sync-${this.changeSerial}` }),
      },
    };
  }
}

export function useGoogleCalendarPeer(): () => GoogleCalendarPeer {
  const peer = new GoogleCalendarPeer();
  beforeAll(() => peer.start());
  afterAll(() => peer.stop());
  return () => peer;
}
