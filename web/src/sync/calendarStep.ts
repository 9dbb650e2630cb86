/**
 * The calendar step of an account: after its mail (or alone, for a calendar-only account) the
 * account's calendar source lists its calendars and each visible one of that source is brought up
 * to date in the local store. The step never fails: what goes wrong is logged.
 */
import { deleteEventByRemoteId } from "../core/calendar/calendarEvents";
import { getVisibleCalendars, updateCalendarSyncToken, upsertCalendar, type DbCalendar } from "../core/calendar/calendars";
import {
  getCalendarProvider,
  hasCalendarProvider,
  storeProviderEvent,
  type CalendarProvider,
} from "../services/calendar/calendarProviders";

const TAG = "[syncManager]";

async function syncCalendar(accountId: string, provider: CalendarProvider, row: DbCalendar): Promise<void> {
  const result = await provider.syncEvents(row.remote_id, row.sync_token ?? undefined);
  for (const event of [...result.created, ...result.updated]) await storeProviderEvent(accountId, row.id, event);
  for (const remoteId of result.deletedRemoteIds) await deleteEventByRemoteId(row.id, remoteId);
  if (result.newSyncToken || result.newCtag) await updateCalendarSyncToken(row.id, result.newSyncToken, result.newCtag);
}

export async function runCalendarStep(accountId: string): Promise<void> {
  try {
    if (!(await hasCalendarProvider(accountId))) return;
    const provider = await getCalendarProvider(accountId);
    for (const calendar of await provider.listCalendars()) {
      await upsertCalendar({
        accountId,
        provider: provider.type,
        remoteId: calendar.remoteId,
        displayName: calendar.displayName,
        color: calendar.color,
        isPrimary: calendar.isPrimary,
      });
    }
    // Calendars an earlier setting of the account listed through another source stay as they are.
    const rows = (await getVisibleCalendars(accountId)).filter((row) => row.provider === provider.type);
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
