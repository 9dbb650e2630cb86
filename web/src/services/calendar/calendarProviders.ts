/**
 * The calendar source of an account (a CalDAV server, Google Calendar, Microsoft Graph or the
 * local calendar) behind one interface, the registry that picks it from the account's settings,
 * and the store of what a source returns.
 *
 * The four sources are placeholders until their own clients land: each has its real `type`, lists
 * no calendar, syncs nothing, and rejects every other operation with "not implemented".
 */
import { getAccount } from "../../core/accounts/accounts";
import { upsertCalendarEvent } from "../../core/calendar/calendarEvents";
import type { EventInput, ProviderEvent } from "../../core/calendar/calendarRecords";

export type { EventInput, ProviderEvent } from "../../core/calendar/calendarRecords";

export type CalendarProviderType = "caldav" | "google_api" | "graph" | "local";

export interface ProviderCalendar {
  remoteId: string;
  displayName: string;
  color: string | null;
  isPrimary: boolean;
}

/** A change to an event: absent fields stay as the source has them. */
export type EventPatch = Partial<EventInput> & {
  /** "all" changes the whole series (only Graph reads it). */
  editScope?: "all";
};

export interface CalendarSyncResult {
  created: ProviderEvent[];
  updated: ProviderEvent[];
  deletedRemoteIds: string[];
  newSyncToken: string | null;
  newCtag: string | null;
}

export interface ConnectionTestResult {
  success: boolean;
  message: string;
}

/** Range bounds are ISO 8601 instants; every operation but `testConnection` rejects on failure. */
export interface CalendarProvider {
  readonly type: CalendarProviderType;
  listCalendars(): Promise<ProviderCalendar[]>;
  fetchEvents(calendarRemoteId: string, rangeStart: string, rangeEnd: string): Promise<ProviderEvent[]>;
  createEvent(calendarRemoteId: string, input: EventInput): Promise<ProviderEvent>;
  updateEvent(calendarRemoteId: string, eventRemoteId: string, patch: EventPatch, etag?: string): Promise<ProviderEvent>;
  deleteEvent(calendarRemoteId: string, eventRemoteId: string, etag?: string): Promise<void>;
  syncEvents(calendarRemoteId: string, syncToken?: string): Promise<CalendarSyncResult>;
  /** Never rejects. */
  testConnection(): Promise<ConnectionTestResult>;
}

const NOT_IMPLEMENTED = "not implemented";

/** A source whose client has not landed: nothing to list or sync, every change refused. */
abstract class PlaceholderCalendarProvider implements CalendarProvider {
  abstract readonly type: CalendarProviderType;

  constructor(readonly accountId: string) {}

  async listCalendars(): Promise<ProviderCalendar[]> {
    return [];
  }
  async fetchEvents(): Promise<ProviderEvent[]> {
    throw new Error(NOT_IMPLEMENTED);
  }
  async createEvent(): Promise<ProviderEvent> {
    throw new Error(NOT_IMPLEMENTED);
  }
  async updateEvent(): Promise<ProviderEvent> {
    throw new Error(NOT_IMPLEMENTED);
  }
  async deleteEvent(): Promise<void> {
    throw new Error(NOT_IMPLEMENTED);
  }
  async syncEvents(): Promise<CalendarSyncResult> {
    return { created: [], updated: [], deletedRemoteIds: [], newSyncToken: null, newCtag: null };
  }
  async testConnection(): Promise<ConnectionTestResult> {
    return { success: false, message: NOT_IMPLEMENTED };
  }
}

export class PlaceholderCalDavCalendarProvider extends PlaceholderCalendarProvider {
  readonly type = "caldav";
}
export class PlaceholderGoogleCalendarProvider extends PlaceholderCalendarProvider {
  readonly type = "google_api";
}
export class PlaceholderGraphCalendarProvider extends PlaceholderCalendarProvider {
  readonly type = "graph";
}
export class PlaceholderLocalCalendarProvider extends PlaceholderCalendarProvider {
  readonly type = "local";
}

const providers = new Map<string, CalendarProvider>();

/**
 * The account's provider, built on first use and kept for the page's life. CalDAV settings win
 * over the account's own kind, so a Gmail or Microsoft 365 account can keep its calendar elsewhere.
 */
export async function getCalendarProvider(accountId: string): Promise<CalendarProvider> {
  const cached = providers.get(accountId);
  if (cached) return cached;
  const account = await getAccount(accountId);
  if (!account) throw new Error(`Account ${accountId} not found`);
  let provider: CalendarProvider;
  const hasCalDav = account.calendar_provider === "caldav" && !!account.caldav_url;
  if (account.provider === "caldav" || hasCalDav) provider = new PlaceholderCalDavCalendarProvider(accountId);
  else if (account.provider === "gmail_api" || account.calendar_provider === "google_api") {
    provider = new PlaceholderGoogleCalendarProvider(accountId);
  } else if (account.provider === "office365_api") provider = new PlaceholderGraphCalendarProvider(accountId);
  else provider = new PlaceholderLocalCalendarProvider(accountId);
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
