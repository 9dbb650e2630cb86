/**
 * The calendar step of an account: after its mail (or alone, for a calendar-only account) the
 * account's calendar source lists its calendars and each visible one of that source is brought up
 * to date in the local store. The step never fails: what goes wrong is logged.
 */
import { deleteEventByRemoteId } from "../core/calendar/calendarEvents";
import {
  getCalendarsForAccount,
  getVisibleCalendars,
  updateCalendarSyncToken,
  upsertCalendar,
  type DbCalendar,
} from "../core/calendar/calendars";
import {
  getCalendarProvider,
  hasCalendarProvider,
  storeProviderEvent,
  type CalendarProvider,
  type ProviderCalendar,
} from "../services/calendar/calendarProviders";

const TAG = "[syncManager]";

async function syncCalendar(accountId: string, provider: CalendarProvider, row: DbCalendar): Promise<void> {
  const result = await provider.syncEvents(row.remote_id, row.sync_token ?? undefined);
  for (const event of [...result.created, ...result.updated]) await storeProviderEvent(accountId, row.id, event);
  for (const remoteId of result.deletedRemoteIds) await deleteEventByRemoteId(row.id, remoteId);
  if (result.newSyncToken || result.newCtag) await updateCalendarSyncToken(row.id, result.newSyncToken, result.newCtag);
}

/** True when writing the listed calendar over its stored row would change no column but the time. */
function storedAsListed(row: DbCalendar | undefined, calendar: ProviderCalendar): boolean {
  return (
    row !== undefined &&
    row.display_name === calendar.displayName &&
    row.color === calendar.color &&
    Number(row.is_primary) === (calendar.isPrimary ? 1 : 0)
  );
}

export async function runCalendarStep(accountId: string): Promise<void> {
  try {
    if (!(await hasCalendarProvider(accountId))) return;
    const provider = await getCalendarProvider(accountId);
    const listed = await provider.listCalendars();
    // Most runs list the calendars exactly as they are stored: those rows are not written again,
    // and the one read serves as the list of calendars to bring up to date.
    const stored = await getCalendarsForAccount(accountId);
    const byRemoteId = new Map(stored.map((row) => [row.remote_id, row]));
    let wrote = false;
    for (const calendar of listed) {
      const row = byRemoteId.get(calendar.remoteId);
      if (storedAsListed(row, calendar)) continue;
      wrote = true;
      await upsertCalendar({
        accountId,
        provider: provider.type,
        remoteId: calendar.remoteId,
        displayName: calendar.displayName,
        color: calendar.color,
        isPrimary: calendar.isPrimary,
      });
      // A calendar listed twice is compared with what its first listing wrote.
      byRemoteId.set(calendar.remoteId, {
        ...(row ?? ({ remote_id: calendar.remoteId } as DbCalendar)),
        display_name: calendar.displayName,
        color: calendar.color,
        is_primary: calendar.isPrimary ? 1 : 0,
      });
    }
    // Calendars an earlier setting of the account listed through another source stay as they are.
    const visible = wrote ? await getVisibleCalendars(accountId) : stored.filter((row) => Number(row.is_visible) === 1);
    const rows = visible.filter((row) => row.provider === provider.type);
    for (const row of rows) {
      try {
        await syncCalendar(accountId, provider, row);
      } catch (e) {
        console.warn(`${TAG} Calendar sync failed for ${row.display_name ?? row.remote_id}:`, e);
      }
    }
    window.dispatchEvent(new CustomEvent("dariv-calendar-sync-done"));
  } catch (e) {
    console.warn(`${TAG} Calendar sync failed for account ${accountId}:`, e);
  }
}
