/**
 * Stored calendar events of every source, their range reads, and the occurrences of a range with
 * the stored series expanded.
 */
import { getDb } from "../db/database";
import type { DbCalendarEvent, EventDetails, EventExtras } from "./calendarRecords";
import { mergeOccurrences, type ExpandedEvent } from "./recurrence";

/** An event to store: the account's provider id, then what the event says and where it belongs. */
export interface CalendarEventFields extends EventDetails, EventExtras {
  accountId: string;
  googleEventId: string;
  calendarId?: string | null;
  remoteEventId?: string | null;
  etag?: string | null;
  icalData?: string | null;
  uid?: string | null;
  /** JSON text of the excluded starts. */
  exdate?: string | null;
  /** JSON text of the reminder minutes. */
  remindersJson?: string | null;
}

export type { DbCalendarEvent } from "./calendarRecords";
export type { ExpandedEvent } from "./recurrence";

// The columns a later upsert of the same provider id overwrites, in statement order after the three
// that identify the row.
const UPDATED_COLUMNS = [
  "summary",
  "description",
  "location",
  "start_time",
  "end_time",
  "is_all_day",
  "status",
  "organizer_email",
  "attendees_json",
  "html_link",
  "calendar_id",
  "remote_event_id",
  "etag",
  "ical_data",
  "uid",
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
  "series_master_remote_id",
] as const;

const UPSERT_SQL = `INSERT INTO calendar_events (id, account_id, google_event_id, ${UPDATED_COLUMNS.join(", ")})
VALUES (${Array.from({ length: UPDATED_COLUMNS.length + 3 }, (_, i) => `$${i + 1}`).join(", ")})
ON CONFLICT(account_id, google_event_id) DO UPDATE SET
  ${UPDATED_COLUMNS.map((c) => `${c} = excluded.${c}`).join(", ")}, updated_at = unixepoch()`;

/**
 * Stores one event. The provider id is unique per account, so an event that a provider now lists
 * in another calendar moves there rather than appearing twice.
 */
export async function upsertCalendarEvent(e: CalendarEventFields): Promise<void> {
  const db = await getDb();
  await db.execute(UPSERT_SQL, [
    crypto.randomUUID(),
    e.accountId,
    e.googleEventId,
    e.summary,
    e.description,
    e.location,
    e.startTime,
    e.endTime,
    e.isAllDay ? 1 : 0,
    e.status,
    e.organizerEmail,
    e.attendeesJson,
    e.htmlLink,
    e.calendarId ?? null,
    e.remoteEventId ?? null,
    e.etag ?? null,
    e.icalData ?? null,
    e.uid ?? null,
    e.rrule ?? null,
    e.masterEventId ?? null,
    e.recurrenceId ?? null,
    e.exdate ?? null,
    e.startTz ?? null,
    e.endTz ?? null,
    e.remindersJson ?? null,
    e.category ?? null,
    e.color ?? null,
    e.showAs ?? null,
    e.onlineMeetingUrl ?? null,
    e.sourceThreadId ?? null,
    e.responseStatus ?? null,
    e.seriesMasterRemoteId ?? null,
  ]);
}

// The host takes placeholders only in ascending order of first use: the range's end is named after
// its start, and the calendar ids come last.
const OVERLAPS = "end_time > $2 AND start_time < $3";

/** The calendar limit: a row is in one of the listed calendars or in none; an empty list limits nothing. */
function calendarLimit(calendarIds: readonly string[], firstParam: number): string {
  if (calendarIds.length === 0) return "";
  const list = calendarIds.map((_, i) => `$${firstParam + i}`).join(", ");
  return ` AND (calendar_id IN (${list}) OR calendar_id IS NULL)`;
}

async function rangeRead(
  kind: string,
  accountId: string,
  calendarIds: readonly string[],
  rangeStart: number,
  rangeEnd: number,
): Promise<DbCalendarEvent[]> {
  const db = await getDb();
  return db.select<DbCalendarEvent>(
    `SELECT * FROM calendar_events WHERE account_id = $1 AND ${OVERLAPS}${kind}${calendarLimit(calendarIds, 4)}
     ORDER BY start_time ASC`,
    [accountId, rangeStart, rangeEnd, ...calendarIds],
  );
}

/** Every stored row of the account that overlaps the range, whatever its kind. */
export function getCalendarEventsInRange(accountId: string, rangeStart: number, rangeEnd: number): Promise<DbCalendarEvent[]> {
  return rangeRead("", accountId, [], rangeStart, rangeEnd);
}

export function getCalendarEventsInRangeMulti(
  accountId: string,
  calendarIds: readonly string[],
  rangeStart: number,
  rangeEnd: number,
): Promise<DbCalendarEvent[]> {
  return rangeRead("", accountId, calendarIds, rangeStart, rangeEnd);
}

export function getNonRecurringEventsInRange(
  accountId: string,
  calendarIds: readonly string[],
  rangeStart: number,
  rangeEnd: number,
): Promise<DbCalendarEvent[]> {
  return rangeRead(" AND rrule IS NULL AND master_event_id IS NULL", accountId, calendarIds, rangeStart, rangeEnd);
}

/** Overrides in the range; those whose master is not loaded for the range are shown as singles. */
export function getOrphanOccurrencesInRange(
  accountId: string,
  calendarIds: readonly string[],
  rangeStart: number,
  rangeEnd: number,
): Promise<DbCalendarEvent[]> {
  return rangeRead(" AND rrule IS NULL AND master_event_id IS NOT NULL", accountId, calendarIds, rangeStart, rangeEnd);
}

/** Series that began before the range's end; how long a master itself lasts does not matter. */
export async function getRecurrenceMastersForRange(
  accountId: string,
  calendarIds: readonly string[],
  rangeEnd: number,
): Promise<DbCalendarEvent[]> {
  const db = await getDb();
  return db.select<DbCalendarEvent>(
    `SELECT * FROM calendar_events
     WHERE account_id = $1 AND start_time < $2 AND rrule IS NOT NULL AND master_event_id IS NULL${calendarLimit(calendarIds, 3)}
     ORDER BY start_time ASC`,
    [accountId, rangeEnd, ...calendarIds],
  );
}

export async function getOverridesForMasters(masterIds: readonly string[]): Promise<DbCalendarEvent[]> {
  if (masterIds.length === 0) return [];
  const db = await getDb();
  const list = masterIds.map((_, i) => `$${i + 1}`).join(", ");
  return db.select<DbCalendarEvent>(
    `SELECT * FROM calendar_events WHERE master_event_id IN (${list}) ORDER BY start_time ASC`,
    [...masterIds],
  );
}

export async function getEventByRemoteId(calendarId: string, remoteEventId: string): Promise<DbCalendarEvent | null> {
  const db = await getDb();
  const rows = await db.select<DbCalendarEvent>(
    "SELECT * FROM calendar_events WHERE calendar_id = $1 AND remote_event_id = $2 LIMIT 1",
    [calendarId, remoteEventId],
  );
  return rows[0] ?? null;
}

export async function deleteEventByRemoteId(calendarId: string, remoteEventId: string): Promise<void> {
  const db = await getDb();
  await db.execute("DELETE FROM calendar_events WHERE calendar_id = $1 AND remote_event_id = $2", [calendarId, remoteEventId]);
}

export async function deleteCalendarEvent(id: string): Promise<void> {
  const db = await getDb();
  await db.execute("DELETE FROM calendar_events WHERE id = $1", [id]);
}

export async function deleteEventsForCalendar(calendarId: string): Promise<void> {
  const db = await getDb();
  await db.execute("DELETE FROM calendar_events WHERE calendar_id = $1", [calendarId]);
}

/** The occurrences of the range: singles as stored, series expanded with their overrides applied. */
export async function getExpandedEventsInRange(
  accountId: string,
  calendarIds: readonly string[],
  rangeStart: number,
  rangeEnd: number,
): Promise<ExpandedEvent[]> {
  const [masters, singles, candidates] = await Promise.all([
    getRecurrenceMastersForRange(accountId, calendarIds, rangeEnd),
    getNonRecurringEventsInRange(accountId, calendarIds, rangeStart, rangeEnd),
    getOrphanOccurrencesInRange(accountId, calendarIds, rangeStart, rangeEnd),
  ]);
  const overrides = await getOverridesForMasters(masters.map((m) => m.id));
  const loaded = new Set(masters.map((m) => m.id));
  const orphans = candidates.filter((row) => !loaded.has(row.master_event_id ?? ""));
  return mergeOccurrences(masters, overrides, [...singles, ...orphans], rangeStart, rangeEnd);
}
