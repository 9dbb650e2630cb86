/**
 * The calendars of a Google account through the Calendar API, version 3. Every request goes through
 * the account's Gmail client, so calendar and mail share one token, one refresh and one set of
 * retries and error texts.
 */
import { DateTime } from "luxon";
import { getLocalTimeZone } from "../../core/calendar/timeZones";
import { errorMessage } from "../../core/errors/classifyError";
import { googleApiOrigin } from "../google/googleConfig";
import { getGmailClient } from "../google/gmailClients";
import type { GmailClient } from "../google/gmailClient";
import {
  failedConnection,
  type CalendarProvider,
  type CalendarSyncResult,
  type ConnectionTestResult,
  type EventInput,
  type EventPatch,
  type ProviderCalendar,
  type ProviderEvent,
} from "./calendarContract";
import { syncWindow } from "./windowReconcile";

type Json = Record<string, unknown>;

interface GoogleTime {
  date?: string;
  dateTime?: string;
  timeZone?: string;
}

interface GoogleEvent {
  id: string;
  iCalUID?: string;
  etag?: string;
  status?: string;
  summary?: string;
  description?: string;
  location?: string;
  start?: GoogleTime;
  end?: GoogleTime;
  organizer?: { email?: string };
  attendees?: unknown[];
  htmlLink?: string;
}

interface EventsPage {
  items?: GoogleEvent[];
  nextPageToken?: string;
  nextSyncToken?: string;
}

const PAGE_SIZE = "250";

export const calendarBase = (): string => `${googleApiOrigin()}/calendar/v3`;

const segment = (id: string) => encodeURIComponent(id);

/** A calendar date ("2026-03-01") at a clock time of the environment's zone, in whole seconds. */
function localDateAt(date: string, hour: number, minute: number, second: number): number {
  const day = DateTime.fromISO(date, { zone: getLocalTimeZone() }).set({ hour, minute, second, millisecond: 0 });
  return Math.floor(day.toMillis() / 1000);
}

function instantSeconds(text: string | undefined): number {
  const ms = Date.parse(text ?? "");
  return Number.isNaN(ms) ? 0 : Math.floor(ms / 1000);
}

export function googleEventToProviderEvent(event: GoogleEvent): ProviderEvent {
  const isAllDay = !!event.start?.date;
  return {
    remoteEventId: event.id,
    uid: event.iCalUID ?? null,
    etag: event.etag ?? null,
    summary: event.summary ?? null,
    description: event.description ?? null,
    location: event.location ?? null,
    isAllDay,
    // The service's end date is the day after the last one; the day is kept to its last second.
    startTime: isAllDay ? localDateAt(event.start!.date!, 0, 0, 0) : instantSeconds(event.start?.dateTime),
    endTime: event.end?.date ? localDateAt(event.end.date, 23, 59, 59) : instantSeconds(event.end?.dateTime),
    status: event.status ?? "confirmed",
    organizerEmail: event.organizer?.email ?? null,
    attendeesJson: event.attendees ? JSON.stringify(event.attendees) : null,
    htmlLink: event.htmlLink ?? null,
    icalData: null,
  };
}

/** A wall-clock text (in the environment's zone) or an instant, as a UTC instant with its zone. */
function timedField(text: string, zone: string): GoogleTime {
  const when = DateTime.fromISO(text, { zone, setZone: false });
  return { dateTime: when.toUTC().toISO({ suppressMilliseconds: false }) ?? text, timeZone: zone };
}

/** Ends in "Z" or a UTC offset: an instant rather than a wall clock. */
const CARRIES_OFFSET = /(?:Z|[+-]\d{2}(?::?\d{2})?)$/i;

/**
 * The calendar date of an all-day bound in the zone. A date or wall-clock text names its day; an
 * instant is read in the zone first, or local midnight east of UTC (and the last second of a day
 * west of it, as reads answer the end) would land on a neighbouring day's date.
 */
function allDayDate(text: string, zone: string): string {
  if (!text.includes("T") || !CARRIES_OFFSET.test(text)) return text.split("T")[0]!;
  const when = DateTime.fromISO(text, { setZone: true });
  return (when.isValid ? when.setZone(zone).toISODate() : null) ?? text.split("T")[0]!;
}

function timeFields(start: string, end: string, isAllDay: boolean): { start: GoogleTime; end: GoogleTime } {
  const zone = getLocalTimeZone();
  if (isAllDay) return { start: { date: allDayDate(start, zone) }, end: { date: allDayDate(end, zone) } };
  return { start: timedField(start, zone), end: timedField(end, zone) };
}

/** The failure of an incremental read whose sync token the service no longer takes. */
const isStaleToken = (error: unknown) => {
  const text = errorMessage(error);
  return text.includes("410") || text.includes("sync token");
};

export class GoogleCalendarProvider implements CalendarProvider {
  readonly type = "google_api";

  constructor(readonly accountId: string) {}

  getClient(): Promise<GmailClient> {
    return getGmailClient(this.accountId);
  }

  private async call<T>(path: string, init: RequestInit = {}, query?: URLSearchParams): Promise<T> {
    const url = `${calendarBase()}${path}${query ? `?${query.toString()}` : ""}`;
    return (await this.getClient()).request<T>(url, init);
  }

  async listCalendars(): Promise<ProviderCalendar[]> {
    const page = await this.call<{ items?: Array<{ id: string; summary?: string; backgroundColor?: string; primary?: boolean }> }>(
      "/users/me/calendarList",
    );
    return (page.items ?? []).map((c) => ({
      remoteId: c.id,
      displayName: c.summary ?? "",
      color: c.backgroundColor ?? null,
      isPrimary: !!c.primary,
    }));
  }

  async fetchEvents(calendarId: string, rangeStart: string, rangeEnd: string): Promise<ProviderEvent[]> {
    const query = new URLSearchParams([
      ["timeMin", rangeStart],
      ["timeMax", rangeEnd],
      ["singleEvents", "true"],
      ["orderBy", "startTime"],
      ["maxResults", PAGE_SIZE],
    ]);
    const page = await this.call<EventsPage>(`/calendars/${segment(calendarId)}/events`, {}, query);
    return (page.items ?? []).map(googleEventToProviderEvent);
  }

  async createEvent(calendarId: string, input: EventInput): Promise<ProviderEvent> {
    const body: Json = {};
    if (input.summary !== undefined) body["summary"] = input.summary;
    if (input.description !== undefined) body["description"] = input.description;
    if (input.location !== undefined) body["location"] = input.location;
    Object.assign(body, timeFields(input.startTime, input.endTime, !!input.isAllDay));
    if (input.attendees) body["attendees"] = input.attendees;
    const created = await this.call<GoogleEvent>(`/calendars/${segment(calendarId)}/events`, { method: "POST", body: JSON.stringify(body) });
    return googleEventToProviderEvent(created);
  }

  async updateEvent(calendarId: string, eventId: string, patch: EventPatch): Promise<ProviderEvent> {
    const body: Json = {};
    for (const field of ["summary", "description", "location"] as const) {
      if (field in patch) body[field] = patch[field] ?? null;
    }
    if (patch.startTime && patch.endTime) Object.assign(body, timeFields(patch.startTime, patch.endTime, !!patch.isAllDay));
    const updated = await this.call<GoogleEvent>(`/calendars/${segment(calendarId)}/events/${segment(eventId)}`, {
      method: "PATCH",
      body: JSON.stringify(body),
    });
    return googleEventToProviderEvent(updated);
  }

  async deleteEvent(calendarId: string, eventId: string): Promise<void> {
    await this.call<unknown>(`/calendars/${segment(calendarId)}/events/${segment(eventId)}`, { method: "DELETE" });
  }

  async syncEvents(calendarId: string, syncToken?: string): Promise<CalendarSyncResult> {
    try {
      return await this.readChanges(calendarId, syncToken || undefined);
    } catch (e) {
      if (!syncToken || !isStaleToken(e)) throw e;
      // A refused token would otherwise stay stored and every later run answer nothing: the whole
      // window is read again in the same call, and its new token replaces the old one.
      return this.readChanges(calendarId, undefined);
    }
  }

  private async readChanges(calendarId: string, syncToken: string | undefined): Promise<CalendarSyncResult> {
    const result: CalendarSyncResult = { created: [], updated: [], deletedRemoteIds: [], newSyncToken: null, newCtag: null };
    const window = syncWindow({ daysBack: 90, yearsAhead: 1 });
    let pageToken: string | undefined;
    do {
      const query = new URLSearchParams([["maxResults", PAGE_SIZE]]);
      if (syncToken) query.set("syncToken", syncToken);
      else {
        query.set("timeMin", window.start);
        query.set("timeMax", window.end);
      }
      // A sync token belongs to the query that made it: recurring series must come as single
      // occurrences in both, or a series comes back as one wrong event.
      query.set("singleEvents", "true");
      if (pageToken) query.set("pageToken", pageToken);
      const page = await this.call<EventsPage>(`/calendars/${segment(calendarId)}/events`, {}, query);
      for (const item of page.items ?? []) {
        if (item.status === "cancelled") result.deletedRemoteIds.push(item.id);
        else result.created.push(googleEventToProviderEvent(item));
      }
      pageToken = page.nextPageToken;
      if (page.nextSyncToken) result.newSyncToken = page.nextSyncToken;
    } while (pageToken);
    return result;
  }

  async testConnection(): Promise<ConnectionTestResult> {
    try {
      await this.listCalendars();
      return { success: true, message: "Connected to Google Calendar" };
    } catch (e) {
      return failedConnection(e, "Connection failed");
    }
  }
}
