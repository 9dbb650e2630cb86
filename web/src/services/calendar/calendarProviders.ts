/**
 * The calendar service of an account (CalDAV, Google, Graph or local).
 *
 * Placeholder until the calendar providers land: no provider is built, so `getCalendarProvider`
 * rejects unless a test has set one.
 */

/** What `createEvent` takes; times are ISO-8601 texts. */
export interface CalendarEventInput {
  summary: string;
  description?: string;
  location?: string;
  startTime: string;
  endTime: string;
  isAllDay: boolean;
  rrule?: string;
  tzid?: string;
  attendees?: Array<{ email: string }>;
}

export interface CalendarProvider {
  createEvent(calendarRemoteId: string, input: CalendarEventInput): Promise<unknown>;
}

const providers = new Map<string, CalendarProvider>();

export async function getCalendarProvider(accountId: string): Promise<CalendarProvider> {
  const provider = providers.get(accountId);
  if (!provider) throw new Error(`Account ${accountId} not found`);
  return provider;
}

/** Test seam: `getCalendarProvider` answers this provider for the account. */
export function setCalendarProviderForTests(accountId: string, provider: CalendarProvider | null): void {
  if (provider) providers.set(accountId, provider);
  else providers.delete(accountId);
}
