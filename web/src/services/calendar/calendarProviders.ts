/**
 * The calendar source of an account (a CalDAV server, Google Calendar, Microsoft Graph or the
 * local calendar) behind one interface, the registry that picks it from the account's settings,
 * and the store of what a source returns.
 */
import { getAccount } from "../../core/accounts/accounts";
import { upsertCalendarEvent } from "../../core/calendar/calendarEvents";
import type { ProviderEvent } from "../../core/calendar/calendarRecords";
import { CalDavCalendarProvider } from "./caldavProvider";
import { calendarSourceOf, type CalendarProvider, type CalendarProviderType } from "./calendarContract";
import { GoogleCalendarProvider } from "./googleCalendarProvider";
import { GraphCalendarProvider } from "./graphCalendarProvider";
import { LocalCalendarProvider } from "./localCalendar";

export * from "./calendarContract";
export { CalDavCalendarProvider } from "./caldavProvider";
export { GoogleCalendarProvider } from "./googleCalendarProvider";
export { GraphCalendarProvider } from "./graphCalendarProvider";
export { LocalCalendarProvider } from "./localCalendar";

const SOURCES: Record<CalendarProviderType, new (accountId: string) => CalendarProvider> = {
  caldav: CalDavCalendarProvider,
  google_api: GoogleCalendarProvider,
  graph: GraphCalendarProvider,
  local: LocalCalendarProvider,
};

const providers = new Map<string, CalendarProvider>();

/** The account's provider, built on first use and kept for the page's life. */
export async function getCalendarProvider(accountId: string): Promise<CalendarProvider> {
  const cached = providers.get(accountId);
  if (cached) return cached;
  const account = await getAccount(accountId);
  if (!account) throw new Error(`Account ${accountId} not found`);
  const provider = new SOURCES[calendarSourceOf(account)](accountId);
  providers.set(accountId, provider);
  return provider;
}

/** Every existing account has a calendar, the local one at the least. */
export async function hasCalendarProvider(accountId: string): Promise<boolean> {
  return (await getAccount(accountId)) !== null;
}

/** Forgets the account's provider, so the next use reads its calendar settings anew. */
export function removeCalendarProvider(accountId: string): void {
  providers.delete(accountId);
}

/** What a test puts in a provider's place: only the operations it calls, answering what it likes. */
export type CalendarProviderStandIn = {
  [K in keyof CalendarProvider]?: CalendarProvider[K] extends (...args: infer A) => Promise<unknown>
    ? (...args: A) => Promise<unknown>
    : CalendarProvider[K];
};

/** Test seam: `getCalendarProvider` answers this provider for the account. */
export function setCalendarProviderForTests(accountId: string, provider: CalendarProviderStandIn | null): void {
  if (provider) providers.set(accountId, provider as unknown as CalendarProvider);
  else providers.delete(accountId);
}

const jsonOrNull = (list: readonly number[] | null | undefined) => (list ? JSON.stringify(list) : null);

/** Keeps an event a provider returned in the account's local calendar `calendarId`. */
export async function storeProviderEvent(accountId: string, calendarId: string, event: ProviderEvent): Promise<void> {
  const { remoteEventId, exdate, reminders, ...fields } = event;
  await upsertCalendarEvent({
    ...fields,
    accountId,
    googleEventId: remoteEventId,
    remoteEventId,
    calendarId,
    exdate: jsonOrNull(exdate),
    remindersJson: jsonOrNull(reminders),
  });
}

/** The same check under the name the account views use. */
export const accountHasCalendar = hasCalendarProvider;
