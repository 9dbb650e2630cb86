/**
 * Finding the events a source deleted when it has no change feed: what is stored for the calendar
 * inside the window it was read over, and was not among what it returned.
 */
import { getCalendarEventsInRangeMulti } from "../../core/calendar/calendarEvents";
import { getCalendarsForAccount } from "../../core/calendar/calendars";
import type { ProviderEvent } from "./calendarContract";

/** A read window as ISO 8601 instants. */
export interface SyncWindow {
  start: string;
  end: string;
}

/**
 * The window a sync reads: calendar days of the local zone back from now, and days or years ahead
 * of it, as ISO 8601 UTC instants.
 */
export function syncWindow(reach: { daysBack: number; daysAhead?: number; yearsAhead?: number }, now = new Date()): SyncWindow {
  const start = new Date(now);
  start.setDate(start.getDate() - reach.daysBack);
  const end = new Date(now);
  end.setDate(end.getDate() + (reach.daysAhead ?? 0));
  end.setFullYear(end.getFullYear() + (reach.yearsAhead ?? 0));
  return { start: start.toISOString(), end: end.toISOString() };
}

/** Remote ids stored for the calendar inside the window that `fetched` no longer holds. */
export async function storedMissingFromWindow(
  accountId: string,
  calendarRemoteId: string,
  fetched: readonly ProviderEvent[],
  window: SyncWindow,
): Promise<string[]> {
  const calendar = (await getCalendarsForAccount(accountId)).find((c) => c.remote_id === calendarRemoteId);
  if (!calendar) return [];
  const seconds = (iso: string) => Math.floor(Date.parse(iso) / 1000);
  const stored = await getCalendarEventsInRangeMulti(accountId, [calendar.id], seconds(window.start), seconds(window.end));
  const present = new Set(fetched.map((e) => e.remoteEventId));
  return stored.map((r) => r.remote_event_id).filter((id): id is string => !!id && !present.has(id));
}
