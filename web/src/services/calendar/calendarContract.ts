/**
 * What every calendar source answers: the operations and records the registry, the sync step and
 * the views speak. Kept apart from the registry so that the sources can name it without a cycle.
 */
import type { EventInput, ProviderEvent } from "../../core/calendar/calendarRecords";
import { errorMessage } from "../../core/errors/classifyError";

export type { EventInput, ProviderEvent } from "../../core/calendar/calendarRecords";

export type CalendarProviderType = "caldav" | "google_api" | "graph" | "local";

export interface ProviderCalendar {
  remoteId: string;
  displayName: string;
  color: string | null;
  isPrimary: boolean;
}

/** A change to an event: absent fields stay as the source has them. */
export type EventPatch = { [K in keyof EventInput]?: EventInput[K] | null } & {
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

/** A sync that found nothing to change and moves no cursor. */
export function emptySyncResult(): CalendarSyncResult {
  return { created: [], updated: [], deletedRemoteIds: [], newSyncToken: null, newCtag: null };
}

/** `testConnection`'s answer for a failure: the error's own text, else the source's fallback. */
export function failedConnection(error: unknown, fallback: string): ConnectionTestResult {
  const message = error == null ? "" : errorMessage(error);
  return { success: false, message: message || fallback };
}

/** The account settings that choose its calendar source. */
export interface CalendarSettings {
  provider: string;
  calendar_provider: string | null;
  caldav_url: string | null;
}

/**
 * The source an account's calendar lives at, by the first rule that holds. CalDAV settings win
 * over the account's own kind, so a Gmail or Microsoft 365 account can keep its calendar elsewhere.
 */
export function calendarSourceOf(account: CalendarSettings): CalendarProviderType {
  if (account.provider === "caldav") return "caldav";
  if (account.calendar_provider === "caldav" && account.caldav_url) return "caldav";
  if (account.provider === "gmail_api" || account.calendar_provider === "google_api") return "google_api";
  if (account.provider === "office365_api") return "graph";
  return "local";
}
