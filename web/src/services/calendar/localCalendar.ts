/**
 * The calendar of an account whose mail server offers none the program can reach: its events live
 * only in the local table, and every change is mirrored to the cloud service, so another
 * installation (or this one after a reinstall) gets the same calendar back. Changes made while the
 * service is out of reach wait in an outbox in local storage and go out in order later.
 */
import { DateTime } from "luxon";
import { startedInBackground } from "../../core/backgroundWork";
import {
  deleteCalendarEvent,
  deleteEventByRemoteId,
  getCalendarEventsInRange,
  getEventByRemoteId,
  getOverridesForMasters,
  upsertCalendarEvent,
  type CalendarEventFields,
  type DbCalendarEvent,
} from "../../core/calendar/calendarEvents";
import { getCalendarsForAccount, upsertCalendar, type DbCalendar } from "../../core/calendar/calendars";
import { getLocalTimeZone } from "../../core/calendar/timeZones";
import { getDb } from "../../core/db/database";
import { ensureConnected, getConnectionState, onConnectionChange, onPush, request, type CloudFrame } from "../cloud/cloudSocket";
import {
  calendarSourceOf,
  emptySyncResult,
  type CalendarProvider,
  type CalendarSettings,
  type CalendarSyncResult,
  type ConnectionTestResult,
  type EventInput,
  type EventPatch,
  type ProviderCalendar,
  type ProviderEvent,
} from "./calendarContract";

const TAG = "[calendarSync]";

export const LOCAL_DEFAULT_REMOTE_ID = "local";
export const LOCAL_CALENDAR_NAME = "Min kalender";
export const LOCAL_CALENDAR_COLOR = "#C76B3D";
export const CALENDAR_OUTBOX_KEY = "dariv_calendar_outbox";

export interface CalendarOutboxEntry {
  op: "set" | "delete";
  accountId: string;
  eventId: string;
  /** "set" only: the whole row as JSON text. */
  payload?: string;
}

type Row = Record<string, unknown>;

// ---- conversions ----

/** The instant of an ISO 8601 text (wall-clock time in `zone` without an offset); now when unreadable. */
export function isoToEpochSeconds(text: string | null | undefined, zone: string): number {
  const time = DateTime.fromISO(text ?? "", { zone });
  return Math.round((time.isValid ? time.toMillis() : Date.now()) / 1000);
}

function numberList(json: string | null | undefined): number[] | null {
  if (!json) return null;
  try {
    const parsed: unknown = JSON.parse(json);
    return Array.isArray(parsed) ? parsed.filter((n): n is number => typeof n === "number") : null;
  } catch {
    return null;
  }
}

export function rowToProviderEvent(row: DbCalendarEvent): ProviderEvent {
  return {
    remoteEventId: row.remote_event_id || row.google_event_id,
    uid: row.uid,
    etag: row.etag,
    summary: row.summary,
    description: row.description,
    location: row.location,
    startTime: row.start_time,
    endTime: row.end_time,
    isAllDay: row.is_all_day === 1,
    status: row.status ?? "confirmed",
    organizerEmail: row.organizer_email,
    attendeesJson: row.attendees_json,
    htmlLink: row.html_link,
    icalData: row.ical_data,
    rrule: row.rrule,
    masterEventId: row.master_event_id,
    recurrenceId: row.recurrence_id,
    exdate: numberList(row.exdate),
    startTz: row.start_tz,
    endTz: row.end_tz,
    reminders: numberList(row.reminders_json),
    category: row.category,
    color: row.color,
    showAs: row.show_as ?? null,
    onlineMeetingUrl: row.online_meeting_url,
    sourceThreadId: row.source_thread_id,
    responseStatus: row.response_status ?? null,
  };
}

// What makes two copies the same event for the mirror: ids, etag, calendar text, link and row
// times do not count.
const FINGERPRINT_FIELDS = [
  "summary",
  "description",
  "location",
  "start_time",
  "end_time",
  "is_all_day",
  "status",
  "organizer_email",
  "attendees_json",
  "rrule",
  "master_event_id",
  "recurrence_id",
  "exdate",
  "start_tz",
  "end_tz",
  "reminders_json",
  "category",
  "color",
  "show_as",
  "online_meeting_url",
  "source_thread_id",
  "response_status",
  "uid",
] as const;

export function localEventFingerprint(row: object): string {
  return JSON.stringify(FINGERPRINT_FIELDS.map((f) => (row as Row)[f] ?? null));
}

/** The row as the store keeps it, from the same names in `from`, for the fields the mirror carries. */
function storedFields(accountId: string, calendarId: string, from: Row): CalendarEventFields | null {
  // What the service sends back is outside input: only texts and numbers reach the statement.
  const str = (k: string) => (typeof from[k] === "string" ? (from[k] as string) : null);
  const num = (k: string) => (typeof from[k] === "number" && Number.isFinite(from[k]) ? (from[k] as number) : null);
  const googleEventId = str("google_event_id");
  if (!googleEventId) return null;
  return {
    accountId,
    googleEventId,
    remoteEventId: str("remote_event_id") || googleEventId,
    calendarId,
    summary: str("summary"),
    description: str("description"),
    location: str("location"),
    startTime: num("start_time") ?? 0,
    endTime: num("end_time") ?? 0,
    isAllDay: from["is_all_day"] === 1,
    status: str("status") ?? "confirmed",
    organizerEmail: str("organizer_email"),
    attendeesJson: str("attendees_json"),
    htmlLink: str("html_link"),
    etag: str("etag"),
    icalData: str("ical_data"),
    uid: str("uid"),
    rrule: str("rrule"),
    masterEventId: str("master_event_id"),
    recurrenceId: num("recurrence_id"),
    exdate: str("exdate"),
    startTz: str("start_tz"),
    endTz: str("end_tz"),
    remindersJson: str("reminders_json"),
    category: str("category"),
    color: str("color"),
    showAs: str("show_as"),
    onlineMeetingUrl: str("online_meeting_url"),
    sourceThreadId: str("source_thread_id"),
    responseStatus: str("response_status"),
  };
}

const jsonOrNull = (value: unknown) => (value == null ? null : JSON.stringify(value));

// ---- the outbox ----

function isOutboxEntry(value: unknown): value is CalendarOutboxEntry {
  const e = value as Partial<CalendarOutboxEntry> | null;
  return (
    typeof e === "object" && e !== null && typeof e.accountId === "string" && typeof e.eventId === "string" &&
    (e.op === "delete" || (e.op === "set" && typeof e.payload === "string"))
  );
}

function readOutbox(): CalendarOutboxEntry[] {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(CALENDAR_OUTBOX_KEY) ?? "[]");
    // Storage another version or a hand edit left behind: what is no entry is not sent.
    return Array.isArray(parsed) ? parsed.filter(isOutboxEntry) : [];
  } catch {
    return [];
  }
}

function writeOutbox(list: readonly CalendarOutboxEntry[]): void {
  try {
    localStorage.setItem(CALENDAR_OUTBOX_KEY, JSON.stringify(list));
  } catch {
    // Full or refused storage: the next change of the event queues it again.
  }
}

const sameEvent = (a: CalendarOutboxEntry, b: CalendarOutboxEntry) => a.accountId === b.accountId && a.eventId === b.eventId;

/** One entry per event: the newest change replaces whatever waited for it, and goes to the end. */
function queue(entry: CalendarOutboxEntry): void {
  writeOutbox([...readOutbox().filter((e) => !sameEvent(e, entry)), entry]);
}

let draining = false;

async function send(entry: CalendarOutboxEntry): Promise<boolean> {
  try {
    if (entry.op === "set") {
      await request("calendar_event_set", { account_id: entry.accountId, event_id: entry.eventId, payload: entry.payload });
    } else {
      await request("calendar_event_delete", { account_id: entry.accountId, event_id: entry.eventId });
    }
    return true;
  } catch {
    return false;
  }
}

/** Sends the waiting entries in order; true when the outbox is empty at the end. One drain at a time. */
export async function drainCalendarOutbox(): Promise<boolean> {
  if (draining) return false;
  draining = true;
  try {
    for (let entry = readOutbox()[0]; entry; entry = readOutbox()[0]) {
      // Without a session nothing is tried: the "connected" that follows drains the outbox.
      if (getConnectionState() !== "connected") {
        ensureConnected().catch(() => undefined);
        return false;
      }
      if (!(await send(entry))) return false;
      // A newer change of the same event that replaced the entry meanwhile stays queued.
      const sent = entry;
      writeOutbox(readOutbox().filter((e) => !(sameEvent(e, sent) && e.op === sent.op && e.payload === sent.payload)));
    }
    return true;
  } finally {
    draining = false;
  }
}

function inBackground(work: Promise<unknown>): void {
  startedInBackground(work.catch((e) => console.warn(`${TAG} outbox drain failed`, e)));
}

export function pushLocalEvent(accountId: string, row: DbCalendarEvent): Promise<boolean> {
  queue({ op: "set", accountId, eventId: row.google_event_id, payload: JSON.stringify(row) });
  return drainCalendarOutbox();
}

export function pushLocalEventDelete(accountId: string, eventId: string): Promise<boolean> {
  queue({ op: "delete", accountId, eventId });
  return drainCalendarOutbox();
}

// ---- the default calendar ----

async function localCalendarRow(accountId: string, remoteId: string): Promise<DbCalendar | null> {
  return (await getCalendarsForAccount(accountId)).find((c) => c.provider === "local" && c.remote_id === remoteId) ?? null;
}

async function defaultCalendar(accountId: string, failure: string): Promise<DbCalendar> {
  const existing = await localCalendarRow(accountId, LOCAL_DEFAULT_REMOTE_ID);
  if (existing) return existing;
  await upsertCalendar({
    accountId,
    provider: "local",
    remoteId: LOCAL_DEFAULT_REMOTE_ID,
    displayName: LOCAL_CALENDAR_NAME,
    color: LOCAL_CALENDAR_COLOR,
    isPrimary: true,
  });
  const created = await localCalendarRow(accountId, LOCAL_DEFAULT_REMOTE_ID);
  if (!created) throw new Error(failure);
  return created;
}

/** The id of the account's default local calendar, made when missing. */
export async function ensureLocalCalendarId(accountId: string): Promise<string> {
  return (await defaultCalendar(accountId, "Failed to ensure local calendar")).id;
}

// ---- the provider ----

export class LocalCalendarProvider implements CalendarProvider {
  readonly type = "local";

  constructor(readonly accountId: string) {}

  ensureDefaultCalendar(): Promise<DbCalendar> {
    return defaultCalendar(this.accountId, "Failed to create local calendar");
  }

  async resolveCalendarId(remoteId: string): Promise<string> {
    return (await localCalendarRow(this.accountId, remoteId))?.id ?? (await this.ensureDefaultCalendar()).id;
  }

  async listCalendars(): Promise<ProviderCalendar[]> {
    await this.ensureDefaultCalendar();
    return (await getCalendarsForAccount(this.accountId))
      .filter((c) => c.provider === "local")
      .map((c) => ({
        remoteId: c.remote_id,
        displayName: c.display_name || "Kalender",
        color: c.color,
        isPrimary: c.is_primary === 1 || c.remote_id === LOCAL_DEFAULT_REMOTE_ID,
      }));
  }

  async fetchEvents(_calendarRemoteId: string, start: string, end: string): Promise<ProviderEvent[]> {
    const zone = getLocalTimeZone();
    const rows = await getCalendarEventsInRange(this.accountId, isoToEpochSeconds(start, zone), isoToEpochSeconds(end, zone));
    return rows.map(rowToProviderEvent);
  }

  private pushStored(row: DbCalendarEvent): void {
    inBackground(pushLocalEvent(this.accountId, row));
  }

  async createEvent(calendarRemoteId: string, input: EventInput): Promise<ProviderEvent> {
    const zone = input.tzid || getLocalTimeZone();
    const calendarId = await this.resolveCalendarId(calendarRemoteId);
    const id = crypto.randomUUID();
    const fields: CalendarEventFields = {
      accountId: this.accountId,
      googleEventId: id,
      remoteEventId: id,
      summary: input.summary,
      description: input.description ?? null,
      location: input.location ?? null,
      startTime: isoToEpochSeconds(input.startTime, zone),
      endTime: isoToEpochSeconds(input.endTime, zone),
      isAllDay: input.isAllDay ?? false,
      status: "confirmed",
      organizerEmail: null,
      htmlLink: null,
      attendeesJson: jsonOrNull(input.attendees),
      calendarId,
      startTz: zone,
      endTz: zone,
      rrule: input.rrule ?? null,
      remindersJson: jsonOrNull(input.reminders),
      category: input.category ?? null,
      color: input.color ?? null,
      showAs: input.showAs ?? null,
      onlineMeetingUrl: input.onlineMeetingUrl ?? null,
      sourceThreadId: input.sourceThreadId ?? null,
    };
    await upsertCalendarEvent(fields);
    const row = await getEventByRemoteId(calendarId, id);
    if (row) {
      this.pushStored(row);
      return rowToProviderEvent(row);
    }
    const { accountId: _a, googleEventId: _g, remoteEventId: _r, calendarId: _c, remindersJson: _j, exdate: _x, ...event } = fields;
    return { ...event, remoteEventId: id, uid: null, etag: null, icalData: null, reminders: input.reminders ?? null };
  }

  async updateEvent(calendarRemoteId: string, eventRemoteId: string, patch: EventPatch): Promise<ProviderEvent> {
    const calendarId = await this.resolveCalendarId(calendarRemoteId);
    const stored = await getEventByRemoteId(calendarId, eventRemoteId);
    if (!stored) throw new Error(`Local event ${eventRemoteId} not found`);
    const zone = patch.tzid || stored.start_tz || getLocalTimeZone();
    const pick = <T>(value: T | null | undefined, kept: T) => (value == null ? kept : value);
    const kept = storedFields(this.accountId, calendarId, stored as unknown as Row);
    if (!kept) throw new Error(`Local event ${eventRemoteId} not found`);
    await upsertCalendarEvent({
      ...kept,
      remoteEventId: eventRemoteId,
      calendarId,
      startTime: patch.startTime != null ? isoToEpochSeconds(patch.startTime, zone) : stored.start_time,
      endTime: patch.endTime != null ? isoToEpochSeconds(patch.endTime, zone) : stored.end_time,
      startTz: zone,
      endTz: zone,
      summary: pick(patch.summary, stored.summary),
      description: pick(patch.description, stored.description),
      location: pick(patch.location, stored.location),
      isAllDay: pick(patch.isAllDay, stored.is_all_day === 1),
      category: pick(patch.category, stored.category),
      color: pick(patch.color, stored.color),
      showAs: pick(patch.showAs, stored.show_as),
      // An explicit null here is a change: it removes the rule or the link.
      rrule: "rrule" in patch ? (patch.rrule ?? null) : stored.rrule,
      onlineMeetingUrl: "onlineMeetingUrl" in patch ? (patch.onlineMeetingUrl ?? null) : stored.online_meeting_url,
      remindersJson: patch.reminders ? JSON.stringify(patch.reminders) : stored.reminders_json,
    });
    const row = await getEventByRemoteId(calendarId, eventRemoteId);
    if (!row) throw new Error(`Local event ${eventRemoteId} vanished on update`);
    this.pushStored(row);
    return rowToProviderEvent(row);
  }

  async deleteEvent(calendarRemoteId: string, eventRemoteId: string): Promise<void> {
    const calendarId = await this.resolveCalendarId(calendarRemoteId);
    const stored = await getEventByRemoteId(calendarId, eventRemoteId);
    const overrides: string[] = [];
    if (stored?.rrule) {
      for (const override of await getOverridesForMasters([stored.id])) {
        overrides.push(override.google_event_id);
        await deleteCalendarEvent(override.id);
      }
    }
    await deleteEventByRemoteId(calendarId, eventRemoteId);
    const ids = [stored?.google_event_id ?? eventRemoteId, ...overrides];
    inBackground(
      (async () => {
        for (const id of ids) await pushLocalEventDelete(this.accountId, id);
      })(),
    );
  }

  async syncEvents(): Promise<CalendarSyncResult> {
    return emptySyncResult();
  }

  async testConnection(): Promise<ConnectionTestResult> {
    return { success: true, message: "Lokal kalender" };
  }
}

/** Leaves one occurrence of a local series out, so that an edited copy can stand in its place. */
export async function excludeLocalOccurrence(accountId: string, master: DbCalendarEvent, occurrenceStart: number): Promise<void> {
  if (!master.calendar_id) throw new Error("Local series master saknar calendar_id");
  const remoteId = master.remote_event_id || master.google_event_id;
  const stored = await getEventByRemoteId(master.calendar_id, remoteId);
  if (!stored) throw new Error(`Local series master ${remoteId} not found`);
  const excluded = numberList(stored.exdate) ?? [];
  if (!excluded.includes(occurrenceStart)) excluded.push(occurrenceStart);
  const fields = storedFields(accountId, master.calendar_id, stored as unknown as Row);
  if (!fields) throw new Error(`Local series master ${remoteId} not found`);
  await upsertCalendarEvent({ ...fields, exdate: JSON.stringify(excluded) });
  const row = await getEventByRemoteId(master.calendar_id, remoteId);
  if (row) inBackground(pushLocalEvent(accountId, row));
}

// ---- the mirror ----

const calendarChanged = () => window.dispatchEvent(new CustomEvent("dariv-calendar-sync-done"));

/** Writes the service's copy of an event into the local calendar; text that is no event is ignored. */
export async function applyCloudEventPayload(accountId: string, payload: string, calendarId: string): Promise<void> {
  let parsed: unknown;
  try {
    parsed = JSON.parse(payload);
  } catch {
    return;
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return;
  const fields = storedFields(accountId, calendarId, parsed as Row);
  if (fields) await upsertCalendarEvent(fields);
}

const payloadText = (value: unknown): string | null =>
  typeof value === "string" ? value : typeof value === "object" && value !== null ? JSON.stringify(value) : null;

/** Brings the account's local calendar up to the service's copy and uploads what the service lacks. */
export async function hydrateLocalCalendar(accountId: string): Promise<void> {
  const answer = await request("calendar_list", { account_id: accountId });
  const events = Array.isArray(answer["events"]) ? (answer["events"] as unknown[]) : [];
  const calendarId = await ensureLocalCalendarId(accountId);
  const db = await getDb();
  const rows = await db.select<DbCalendarEvent>("SELECT * FROM calendar_events WHERE account_id = $1 AND calendar_id = $2", [
    accountId,
    calendarId,
  ]);
  const stored = new Map(rows.map((r) => [r.google_event_id, r]));
  const seen = new Set<string>();
  let changed = false;
  for (const item of events) {
    if (typeof item !== "object" || item === null) continue;
    const event = item as Row;
    const eventId = typeof event["event_id"] === "string" ? event["event_id"] : null;
    if (!eventId) continue;
    seen.add(eventId);
    const local = stored.get(eventId);
    if (event["deleted"] === 1 || event["deleted"] === true) {
      if (local) {
        await deleteEventByRemoteId(calendarId, local.remote_event_id || eventId);
        changed = true;
      }
      continue;
    }
    const payload = payloadText(event["payload"]);
    if (!payload) continue;
    if (local && sameAs(payload, local)) continue;
    await applyCloudEventPayload(accountId, payload, calendarId);
    changed = true;
  }
  for (const row of rows) if (!seen.has(row.google_event_id)) inBackground(pushLocalEvent(accountId, row));
  if (changed) calendarChanged();
}

function sameAs(payload: string, row: DbCalendarEvent): boolean {
  try {
    return localEventFingerprint(JSON.parse(payload) as Row) === localEventFingerprint(row);
  } catch {
    return false;
  }
}

async function localCalendarAccounts(): Promise<string[]> {
  const db = await getDb();
  const accounts = await db.select<CalendarSettings & { id: string }>(
    "SELECT id, provider, calendar_provider, caldav_url FROM accounts ORDER BY created_at ASC",
  );
  // An account whose calendar lives elsewhere gets no local calendar of its own.
  return accounts.filter((a) => calendarSourceOf(a) === "local").map((a) => a.id);
}

/**
 * Sends what waits, then hydrates every account whose calendar is the local one. A hydrate starts
 * only after the outbox is empty, so that the service's older copy cannot overwrite a local
 * change still on its way.
 */
export async function syncLocalCalendars(): Promise<void> {
  if (!(await drainCalendarOutbox())) return;
  for (const accountId of await localCalendarAccounts()) {
    try {
      await hydrateLocalCalendar(accountId);
    } catch (e) {
      console.warn(`${TAG} hydrate failed for`, accountId, e);
    }
  }
}

function onCalendarChanged(frame: CloudFrame): void {
  const accountId = typeof frame["account_id"] === "string" ? frame["account_id"] : null;
  const payload = payloadText(frame["payload"]);
  if (!accountId || !payload) return;
  startedInBackground(
    (async () => {
      await applyCloudEventPayload(accountId, payload, await ensureLocalCalendarId(accountId));
      calendarChanged();
    })().catch((e) => console.warn(`${TAG} apply calendar_changed failed`, e)),
  );
}

function onCalendarDeleted(frame: CloudFrame): void {
  const accountId = typeof frame["account_id"] === "string" ? frame["account_id"] : null;
  const eventId = typeof frame["event_id"] === "string" ? frame["event_id"] : null;
  if (!accountId || !eventId) return;
  startedInBackground(
    (async () => {
      await deleteEventByRemoteId(await ensureLocalCalendarId(accountId), eventId);
      calendarChanged();
    })().catch((e) => console.warn(`${TAG} apply calendar_deleted failed`, e)),
  );
}

let initialised = false;

function startSync(): void {
  startedInBackground(syncLocalCalendars().catch((e) => console.warn(`${TAG} sync failed`, e)));
}

/** Registers the pushes and the connection listener, once per page. */
export function initCalendarSync(): void {
  if (initialised) return;
  initialised = true;
  onPush("calendar_changed", onCalendarChanged);
  onPush("calendar_deleted", onCalendarDeleted);
  onConnectionChange((state) => {
    if (state === "connected") startSync();
  });
  if (getConnectionState() === "connected") startSync();
}

/** Test seam: the next `initCalendarSync` registers again, as in a fresh page, and no drain is running. */
export function resetCalendarSyncForTests(): void {
  initialised = false;
  draining = false;
}
