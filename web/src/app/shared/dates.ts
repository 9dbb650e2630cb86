/**
 * Date arithmetic and names for the calendar views and the mail notes: local time throughout,
 * weeks from Monday with ISO 8601 numbers. Every function returns a new date and leaves its
 * arguments alone.
 */
import { cachedDateFormat, capitalizeFirst, currentLocale } from "./locale";

const DAY_MS = 86_400_000;

const REFERENCE_MONDAY = [2021, 2, 1] as const;

/** Monday 1 March 2021, local time: the day weekday names are counted from. */
export const WEEK_REFERENCE_MONDAY: Date = new Date(...REFERENCE_MONDAY);

/** A date-time formatter of the interface's language ("en" before one is chosen). */
export function localeDateFormat(options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  return cachedDateFormat(currentLocale(), options);
}

/** The long name of a month (0 = January). */
export function monthNameLong(month: number): string {
  return localeDateFormat({ month: "long" }).format(new Date(2021, month, 15));
}

/** The short name of a month (0 = January). */
export function monthNameShort(month: number): string {
  return localeDateFormat({ month: "short" }).format(new Date(2021, month, 15));
}

/** The long name of a weekday counted from Monday (0 = Monday … 6 = Sunday). */
export function weekdayNameLong(fromMonday: number): string {
  // Built from the calendar date each time: the constant's instant is local midnight of the zone
  // the window started in, which is another weekday once the computer's zone has changed.
  const [year, month, day] = REFERENCE_MONDAY;
  return weekdayNameOf(new Date(year, month, day + fromMonday));
}

/** The long weekday name of a date. */
export function weekdayNameOf(date: Date): string {
  return localeDateFormat({ weekday: "long" }).format(date);
}

/**
 * The same local time `days` calendar days later (or earlier when negative). Counting days of
 * the month rather than milliseconds keeps 09:00 at 09:00 across a daylight-saving change.
 */
export function plusDays(date: Date, days: number): Date {
  const result = new Date(date.getTime());
  result.setDate(result.getDate() + days);
  return result;
}

/** 00:00:00.000 local time of the date's day. */
export function startOfDay(date: Date): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate());
}

/** 23:59:59.999 local time of the date's day. */
export function endOfDay(date: Date): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate(), 23, 59, 59, 999);
}

/** Whether two dates fall on the same local calendar day. */
export function isSameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** The start of the Monday of the date's week; a Sunday belongs to the week that began six days before. */
export function startOfIsoWeek(date: Date): Date {
  const sinceMonday = (date.getDay() + 6) % 7;
  return startOfDay(plusDays(date, -sinceMonday));
}

/** The ISO 8601 week number: the week of the year that holds the Thursday of the date's week. */
export function isoWeekNumber(date: Date): number {
  // The local calendar date taken as a UTC date, so that no zone offset or daylight-saving hour
  // can move it across midnight.
  const day = new Date(Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()));
  const weekday = day.getUTCDay() || 7;
  day.setUTCDate(day.getUTCDate() + 4 - weekday);
  const yearStart = Date.UTC(day.getUTCFullYear(), 0, 1);
  return Math.ceil(((day.getTime() - yearStart) / DAY_MS + 1) / 7);
}

/** Monday to Sunday of the date's week, each at the start of its day. */
export function isoWeekDays(date: Date): Date[] {
  const monday = startOfIsoWeek(date);
  return Array.from({ length: 7 }, (_, i) => plusDays(monday, i));
}

const twoDigits = (n: number): string => String(n).padStart(2, "0");

/** "HH:MM" in 24-hour local time. */
export function formatHourMinute(date: Date): string {
  return `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}`;
}

/** The long month name, capitalised, and the four-digit year ("Mars 2026"). */
export function formatMonthYear(date: Date): string {
  return `${capitalizeFirst(monthNameLong(date.getMonth()))} ${String(date.getFullYear()).padStart(4, "0")}`;
}

/** Hours × 60 + minutes of the local time; seconds are ignored. */
export function minutesSinceMidnight(date: Date): number {
  return date.getHours() * 60 + date.getMinutes();
}
