/**
 * Calendars kept as iCalendar objects on a CalDAV server. Every request goes through the host's
 * fetch: the page's own cannot reach a calendar server (no CORS, and the content policy names no
 * such host), and only the host can be told not to follow a redirect.
 */
import { DAVClient, type DAVCalendar } from "tsdav";
import { getAccount } from "../../core/accounts/accounts";
import { buildIcs, escapeIcsText, formatIcsDate, formatIcsUtc, parseIcs } from "../../core/calendar/icsFiles";
import { fetch as hostFetch, type HostFetchInit } from "../../host/http";
import {
  emptySyncResult,
  failedConnection,
  type CalendarProvider,
  type CalendarSyncResult,
  type ConnectionTestResult,
  type EventInput,
  type EventPatch,
  type ProviderCalendar,
  type ProviderEvent,
} from "./calendarContract";
import { storedMissingFromWindow, syncWindow } from "./windowReconcile";

export const REDIRECT_STATUSES: ReadonlySet<number> = new Set([301, 302, 303, 307, 308]);

// The credentials may follow a redirect only to the server the user named: same host, and the
// same origin or an upgrade to https.
function keepsCredentials(server: URL, location: string, base: string): boolean {
  let target: URL;
  try {
    target = new URL(location, base);
  } catch {
    return false;
  }
  return target.hostname === server.hostname && (target.origin === server.origin || target.protocol === "https:");
}

function bodyOf(body: BodyInit | null | undefined): HostFetchInit["body"] {
  if (body == null || typeof body === "string" || body instanceof ArrayBuffer || body instanceof Uint8Array) return body;
  if (body instanceof URLSearchParams) return body;
  throw new Error("unsupported request body");
}

/**
 * The DAV client's fetch: the host's. The client resolves the server's own well-known redirect
 * itself (asking with redirect "manual") and then sends the password wherever it points; a
 * Location to another server is withheld from it, so it stays on the server the user named.
 */
export function davFetch(serverUrl: string): typeof globalThis.fetch {
  const server = new URL(serverUrl);
  return async (input, init = {}) => {
    const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
    const manual = init.redirect === "manual";
    const response = await hostFetch(url, {
      method: init.method,
      headers: init.headers,
      body: bodyOf(init.body),
      signal: init.signal ?? undefined,
      ...(manual ? { maxRedirections: 0 } : {}),
    });
    // The DAV client reads a failed PROPFIND as an empty listing: a server that is down would
    // report "found 0 calendars" and a sync would see an empty calendar.
    if (response.status >= 500) {
      response.body?.cancel().catch(() => undefined);
      throw new Error(`CalDAV server error ${response.status}`);
    }
    const location = manual && REDIRECT_STATUSES.has(response.status) ? response.headers.get("Location") : null;
    if (location === null || keepsCredentials(server, location, url)) return response;
    response.body?.cancel().catch(() => undefined);
    const headers = new Headers(response.headers);
    headers.delete("Location");
    return new Response(null, { status: response.status, statusText: response.statusText, headers });
  };
}

/** The connection test's text for a number of calendars found. */
export function calendarsFound(count: number): string {
  return `Connected — found ${count} calendar${count === 1 ? "" : "s"}`;
}

/** A logged-in DAV client for the server, with Basic authentication on every request. */
export async function loginCalDav(serverUrl: string, username: string, password: string): Promise<DAVClient> {
  const client = new DAVClient({
    serverUrl,
    credentials: { username, password },
    authMethod: "Basic",
    defaultAccountType: "caldav",
    fetch: davFetch(serverUrl),
  });
  await client.login();
  return client;
}

// A PUT or DELETE the server refused must not read as done: a stale etag (412) above all, which
// says someone else changed the object meanwhile.
async function checked(method: string, answer: Promise<Response>): Promise<void> {
  const response = await answer;
  response.body?.cancel().catch(() => undefined);
  if (response.status < 200 || response.status > 299) throw new Error(`CalDAV ${method} failed: ${response.status}`);
}

// ---- rewriting a fetched object ----

/** Content lines with their folds still attached, so that what is not rewritten stays byte for byte. */
function logicalLines(text: string): string[] {
  const out: string[] = [];
  for (const physical of text.split(/\r\n|\r|\n/)) {
    if ((physical.startsWith(" ") || physical.startsWith("\t")) && out.length > 0) out[out.length - 1] += `\r\n${physical}`;
    else if (physical.length > 0) out.push(physical);
  }
  return out;
}

const propertyName = (line: string) => (/^([A-Za-z0-9-]+)/.exec(line)?.[1] ?? "").toUpperCase();

/** Where the event's own properties are: the master VEVENT (the first without RECURRENCE-ID), else the first. */
function masterEventSpan(lines: readonly string[]): { from: number; to: number } | null {
  const spans: Array<{ from: number; to: number; exception: boolean }> = [];
  let open: { from: number; exception: boolean } | null = null;
  lines.forEach((line, i) => {
    const upper = line.toUpperCase();
    if (upper.startsWith("BEGIN:")) {
      if (upper.trim() === "BEGIN:VEVENT" && !open) open = { from: i, exception: false };
    } else if (upper.startsWith("END:")) {
      if (upper.trim() === "END:VEVENT" && open) {
        spans.push({ ...open, to: i });
        open = null;
      }
    } else if (open && propertyName(line) === "RECURRENCE-ID") {
      open.exception = true;
    }
  });
  return spans.find((s) => !s.exception) ?? spans[0] ?? null;
}

/**
 * The object's text with only the changed fields written anew, in the forms `buildIcs` writes;
 * everything else (rules, exceptions, attendees, alarms, zones) stays as the server had it.
 */
export function rewriteIcsEvent(text: string, changes: ReadonlyMap<string, string | null>): string {
  const lines = logicalLines(text);
  const span = masterEventSpan(lines);
  if (!span) return text;
  const own: number[] = [];
  let nested = 0;
  for (let i = span.from + 1; i < span.to; i++) {
    const upper = (lines[i] as string).toUpperCase();
    if (upper.startsWith("BEGIN:")) nested += 1;
    else if (upper.startsWith("END:")) nested -= 1;
    else if (nested === 0) own.push(i);
  }
  const drop = new Set(own.filter((i) => changes.has(propertyName(lines[i] as string))));
  // An end written as a DTEND cannot stand beside a DURATION.
  if (changes.has("DTEND")) for (const i of own) if (propertyName(lines[i] as string) === "DURATION") drop.add(i);
  const added = [...changes.values()].filter((line): line is string => line !== null);
  // Properties come before the event's alarms.
  const firstNested = lines.findIndex((l, i) => i > span.from && i < span.to && l.toUpperCase().startsWith("BEGIN:"));
  const insertAt = firstNested >= 0 ? firstNested : span.to;
  const out: string[] = [];
  lines.forEach((line, i) => {
    if (i === insertAt) out.push(...added);
    if (!drop.has(i)) out.push(line);
  });
  return out.join("\r\n") + "\r\n";
}

/** The property lines a patch changes, by name; null removes the property. */
function changedProperties(current: ProviderEvent, patch: EventPatch): Map<string, string | null> {
  const changes = new Map<string, string | null>();
  const text = (name: string, value: string | null | undefined) => {
    if (value == null) return;
    changes.set(name, value ? `${name}:${escapeIcsText(value)}` : null);
  };
  text("SUMMARY", patch.summary);
  text("DESCRIPTION", patch.description);
  text("LOCATION", patch.location);
  // An explicit null ends the repetition; absent leaves the rule as the server has it.
  if (patch.rrule !== undefined) changes.set("RRULE", patch.rrule ? `RRULE:${patch.rrule.replace(/^RRULE:/i, "")}` : null);
  if (patch.startTime != null || patch.endTime != null || patch.isAllDay != null) {
    const instant = (iso: string | null | undefined, fallback: number) => {
      const parsed = iso ? new Date(iso) : null;
      return parsed && !Number.isNaN(parsed.getTime()) ? parsed : new Date(fallback * 1000);
    };
    const start = instant(patch.startTime, current.startTime);
    const end = instant(patch.endTime, current.endTime);
    const allDay = patch.isAllDay ?? current.isAllDay;
    const form = (d: Date) => (allDay ? `;VALUE=DATE:${formatIcsDate(d)}` : `:${formatIcsUtc(d)}`);
    changes.set("DTSTART", `DTSTART${form(start)}`);
    changes.set("DTEND", `DTEND${form(end)}`);
  }
  return changes;
}

export class CalDavCalendarProvider implements CalendarProvider {
  readonly type = "caldav";
  private client: DAVClient | null = null;

  constructor(readonly accountId: string) {}

  private async davClient(): Promise<DAVClient> {
    if (this.client) return this.client;
    const account = await getAccount(this.accountId);
    if (!account) throw new Error("Account not found");
    if (!account.caldav_url || !account.caldav_password) throw new Error("CalDAV credentials not configured");
    const client = await loginCalDav(account.caldav_url, account.caldav_username ?? account.email, account.caldav_password);
    this.client = client;
    return client;
  }

  async listCalendars(): Promise<ProviderCalendar[]> {
    const calendars = await (await this.davClient()).fetchCalendars();
    return calendars.map((c, i) => ({
      remoteId: c.url,
      displayName: typeof c.displayName === "string" ? c.displayName : `Calendar ${i + 1}`,
      color: typeof c.calendarColor === "string" ? c.calendarColor : null,
      isPrimary: i === 0,
    }));
  }

  private async readObjects(calendarUrl: string, start: string, end: string): Promise<ProviderEvent[]> {
    const objects = await (await this.davClient()).fetchCalendarObjects({
      calendar: { url: calendarUrl } as DAVCalendar,
      timeRange: { start, end },
    });
    return objects
      .filter((o) => typeof o.data === "string" && o.data.length > 0)
      .map((o) => ({ ...parseIcs(o.data as string, o.url), etag: o.etag ?? null }));
  }

  fetchEvents(calendarUrl: string, start: string, end: string): Promise<ProviderEvent[]> {
    return this.readObjects(calendarUrl, start, end);
  }

  async createEvent(calendarUrl: string, input: EventInput): Promise<ProviderEvent> {
    const client = await this.davClient();
    const uuid = crypto.randomUUID();
    const filename = `${uuid}.ics`;
    const text = buildIcs(input, uuid);
    // tsdav sends If-None-Match "*": an existing object is never overwritten.
    await checked("PUT", client.createCalendarObject({ calendar: { url: calendarUrl } as DAVCalendar, iCalString: text, filename }));
    // The address the object was stored under, also for a calendar URL without its final slash.
    const stored = new URL(filename, calendarUrl.endsWith("/") ? calendarUrl : `${calendarUrl}/`).href;
    return { ...parseIcs(text, stored), etag: null };
  }

  async updateEvent(calendarUrl: string, objectUrl: string, patch: EventPatch, etag?: string): Promise<ProviderEvent> {
    const client = await this.davClient();
    const [object] = (
      await client
        .fetchCalendarObjects({ calendar: { url: calendarUrl } as DAVCalendar, objectUrls: [objectUrl] })
        // The client fails the whole read when the server answers the one object with a 404.
        .catch((e: unknown) => {
          if (e instanceof Error && /\b404\b/.test(e.message)) return [];
          throw e;
        })
    ).filter((o) => typeof o.data === "string" && o.data.length > 0);
    if (!object) throw new Error("Event not found on server");
    const before = object.data as string;
    const current = parseIcs(before, objectUrl);
    let text = rewriteIcsEvent(before, changedProperties(current, patch));
    if (!current.uid) text = rewriteIcsEvent(text, new Map([["UID", `UID:${crypto.randomUUID()}`]]));
    await checked(
      "PUT",
      client.updateCalendarObject({ calendarObject: { url: objectUrl, data: text, etag: etag ?? object.etag } }),
    );
    return { ...parseIcs(text, objectUrl), etag: null };
  }

  /**
   * Leaves one occurrence of a series out on the server: an EXDATE beside those the object has, in
   * the form of its start (a date for an all-day series, else the instant in UTC).
   */
  async excludeOccurrence(calendarUrl: string, objectUrl: string, occurrenceStart: number): Promise<ProviderEvent> {
    const client = await this.davClient();
    const [object] = (await client.fetchCalendarObjects({ calendar: { url: calendarUrl } as DAVCalendar, objectUrls: [objectUrl] })).filter(
      (o) => typeof o.data === "string" && o.data.length > 0,
    );
    if (!object) throw new Error("Event not found on server");
    const before = object.data as string;
    const current = parseIcs(before, objectUrl);
    const lines = logicalLines(before);
    const span = masterEventSpan(lines);
    const kept = span ? lines.slice(span.from + 1, span.to).filter((l) => propertyName(l) === "EXDATE") : [];
    const at = new Date(occurrenceStart * 1000);
    const added = current.isAllDay ? `EXDATE;VALUE=DATE:${formatIcsDate(at)}` : `EXDATE:${formatIcsUtc(at)}`;
    const text = rewriteIcsEvent(before, new Map([["EXDATE", [...kept, added].join("\r\n")]]));
    await checked("PUT", client.updateCalendarObject({ calendarObject: { url: objectUrl, data: text, etag: object.etag } }));
    return { ...parseIcs(text, objectUrl), etag: null };
  }

  async deleteEvent(_calendarUrl: string, objectUrl: string, etag?: string): Promise<void> {
    const client = await this.davClient();
    await checked("DELETE", client.deleteCalendarObject({ calendarObject: { url: objectUrl, etag } }));
  }

  /**
   * Every object of the window as created. The stored events of the calendar inside the window
   * that the server no longer returned are reported deleted; an empty answer reports nothing, so
   * that a server that answers a query with nothing by mistake never empties the calendar.
   */
  async syncEvents(calendarUrl: string): Promise<CalendarSyncResult> {
    const window = syncWindow({ daysBack: 90, yearsAhead: 1 });
    const events = await this.readObjects(calendarUrl, window.start, window.end);
    if (events.length === 0) return emptySyncResult();
    const deletedRemoteIds = await storedMissingFromWindow(this.accountId, calendarUrl, events, window);
    return { ...emptySyncResult(), created: events, deletedRemoteIds };
  }

  async testConnection(): Promise<ConnectionTestResult> {
    try {
      const calendars = await this.listCalendars();
      return { success: true, message: calendarsFound(calendars.length) };
    } catch (e) {
      this.client = null;
      return failedConnection(e, "Connection failed");
    }
  }
}
