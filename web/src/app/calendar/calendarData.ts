/**
 * What every calendar view draws: the event categories and their colours, the colour of a
 * calendar, one occurrence as `CalendarViewEvent`, and the storing of what a source returned.
 */
import type { DbCalendar } from "../../core/calendar/calendars";
import type { DbCalendarEvent, ProviderEvent } from "../../core/calendar/calendarRecords";
import type { ExpandedEvent } from "../../core/calendar/recurrence";
import { storeProviderEvent } from "../../services/calendar/calendarProviders";
import type { MessageKey } from "../../locales";

export type CalendarCategory = "meeting" | "internal" | "focus" | "external" | "personal";

export interface CategoryLook {
  label: MessageKey;
  color: string;
  soft: string;
  softDark: string;
}

export const CATEGORY_ORDER: readonly CalendarCategory[] = ["meeting", "internal", "focus", "external", "personal"];

export const CATEGORY_PALETTE: Readonly<Record<CalendarCategory, CategoryLook>> = {
  meeting: { label: "v3TciP", color: "#C76B3D", soft: "#F4E3D4", softDark: "#3A2A1E" },
  internal: { label: "06i9pK", color: "#6E8B5A", soft: "#E4ECDB", softDark: "#222B1C" },
  focus: { label: "ZcCbOa", color: "#5D7B9E", soft: "#DBE4EF", softDark: "#1C2530" },
  external: { label: "pxUkFI", color: "#9B5B82", soft: "#EDDCE6", softDark: "#2E1F2A" },
  personal: { label: "0EcmAR", color: "#998E80", soft: "#EAE3D6", softDark: "#28251F" },
};

/** The colour names calendar services send, lower-cased. */
export const CALENDAR_NAMED_COLORS: Readonly<Record<string, string>> = {
  lightblue: "#378ADD",
  lightgreen: "#639922",
  lightorange: "#EF9F27",
  lightgray: "#888780",
  lightyellow: "#BA7517",
  lightteal: "#1D9E75",
  lightpink: "#D4537E",
  lightbrown: "#993C1D",
  lightred: "#E24B4A",
};

export const CALENDAR_FALLBACK_COLORS: readonly string[] = ["#1D9E75", "#7F77DD", "#D85A30", "#378ADD", "#D4537E", "#BA7517", "#639922"];

export const UNTITLED_EVENT = "(Ingen titel)";

export interface Attendee {
  email: string;
  name: string;
  initials: string;
}

/** One occurrence as the calendar views draw it. Times in milliseconds. */
export interface CalendarViewEvent {
  id: string;
  start: Date;
  end: Date;
  allDay: boolean;
  title: string;
  category: CalendarCategory;
  location: string | null;
  attendees: Attendee[];
  online: boolean;
  recurring: boolean;
  source: DbCalendarEvent;
  occurrenceStart: number;
  calendarColor: string | null;
  calendarName: string | null;
  calendarIsPrimary: boolean;
}

export function normalizeCategory(value: string | null | undefined): CalendarCategory {
  return (CATEGORY_ORDER as readonly string[]).includes(value ?? "") ? (value as CalendarCategory) : "meeting";
}

/**
 * Whether the main window shows its dark theme. Read at every call rather than kept, so that a
 * theme switch shows at the next drawing.
 */
export function isDarkTheme(): boolean {
  return typeof document !== "undefined" && document.querySelector('[data-ui="v2"].v2-dark') !== null;
}

export function categorySoftColor(category: string | null | undefined): string {
  const look = CATEGORY_PALETTE[normalizeCategory(category)];
  return isDarkTheme() ? look.softDark : look.soft;
}

/** The string hash the colours and avatar dots are picked by: h × 31 + c, kept to 32 bits. */
export function stringHash(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i += 1) h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
  return h;
}

export function calendarColor(color: string | null | undefined, calendarId: string): string {
  if (color && color.startsWith("#")) return color;
  const named = color ? CALENDAR_NAMED_COLORS[color.toLowerCase()] : undefined;
  return named ?? (CALENDAR_FALLBACK_COLORS[stringHash(calendarId) % CALENDAR_FALLBACK_COLORS.length] as string);
}

export function attendeeInitials(name: string, email: string): string {
  const text = (name || email || "?").trim();
  if (!text) return "?";
  const words = text.split(/\s+/);
  if (words.length >= 2) return `${(words[0] as string).charAt(0)}${(words[1] as string).charAt(0)}`.toUpperCase();
  return text.slice(0, 2).toUpperCase();
}

type Json = Record<string, unknown>;
const textOf = (value: unknown): string | null => (typeof value === "string" ? value : null);

export function parseAttendees(json: string | null | undefined): Attendee[] {
  if (!json) return [];
  let list: unknown;
  try {
    list = JSON.parse(json);
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  const out: Attendee[] = [];
  for (const item of list as unknown[]) {
    const obj: Json = item !== null && typeof item === "object" ? (item as Json) : {};
    const address = obj["emailAddress"] !== null && typeof obj["emailAddress"] === "object" ? (obj["emailAddress"] as Json) : {};
    const email = textOf(obj["email"]) ?? textOf(address["address"]) ?? textOf(item) ?? "";
    const name = textOf(obj["name"]) ?? textOf(address["name"]) ?? email;
    if (!email && !name) continue;
    out.push({ email, name, initials: attendeeInitials(name, email) });
  }
  return out;
}

export function toViewEvent(occurrence: ExpandedEvent, calendarsById: ReadonlyMap<string, DbCalendar>): CalendarViewEvent {
  const row = occurrence.source;
  const calendar = row.calendar_id ? calendarsById.get(row.calendar_id) : undefined;
  return {
    id: `${row.id}:${occurrence.occurrenceStart}`,
    start: new Date(occurrence.startTime * 1000),
    end: new Date(occurrence.endTime * 1000),
    allDay: row.is_all_day === 1,
    title: (row.summary ?? "").trim() || UNTITLED_EVENT,
    category: normalizeCategory(row.category),
    location: row.location,
    attendees: parseAttendees(row.attendees_json),
    online: !!row.online_meeting_url,
    recurring: occurrence.isRecurring || !!row.series_master_remote_id,
    source: row,
    occurrenceStart: occurrence.occurrenceStart,
    calendarColor: calendar ? calendarColor(calendar.color, calendar.id) : null,
    calendarName: calendar?.display_name ?? null,
    calendarIsPrimary: !calendar || calendar.is_primary === 1,
  };
}

/** Keeps one event a source returned; the row's key is its remote id within the account. */
export function storeFetchedEvent(accountId: string, calendarId: string, event: ProviderEvent): Promise<void> {
  return storeProviderEvent(accountId, calendarId, event);
}

/** An error text that says the sign-in lacks calendar permission. */
export function isCalendarPermissionError(text: string): boolean {
  const lower = text.toLowerCase();
  return text.includes("403") || lower.includes("insufficient") || lower.includes("accessdenied") || lower.includes("consent");
}

/** The colour a block or chip is edged in: the category's in the primary calendar, else the calendar's. */
export function eventEdgeColor(event: CalendarViewEvent): string {
  const category = CATEGORY_PALETTE[event.category].color;
  return event.calendarIsPrimary ? category : (event.calendarColor ?? category);
}

/** The tooltip's tail naming a calendar other than the primary one. */
export function calendarSuffix(event: CalendarViewEvent): string {
  return event.calendarIsPrimary ? "" : ` (${event.calendarName ?? ""})`;
}

const DAY_MS = 86_400_000;

/**
 * Whether the event touches the local day: it starts no later than the day's last millisecond and
 * ends after its first moment; a zero-length event touches the day it starts in.
 */
export function touchesDay(event: { start: Date; end: Date }, day: Date): boolean {
  const first = new Date(day.getFullYear(), day.getMonth(), day.getDate()).getTime();
  const last = new Date(day.getFullYear(), day.getMonth(), day.getDate(), 23, 59, 59, 999).getTime();
  const start = event.start.getTime();
  const end = event.end.getTime();
  if (end <= start) return start >= first && start <= last;
  return start <= last && end > first;
}

export { DAY_MS };
