/**
 * The interface language as date texts see it, and the date texts of the mail list and of
 * message headers. Everything is local time of the computer and the language of the active
 * catalogue.
 */
import { i18n } from "../../locales";

/** The language code of the active catalogue; "en" before one is active. */
export function currentLocale(): string {
  return i18n.locale || "en";
}

/** The text with its first character upper-cased; an empty or missing text comes back as it was. */
export function capitalizeFirst(text: string): string;
export function capitalizeFirst<T extends string | null | undefined>(text: T): T;
export function capitalizeFirst(text: string | null | undefined): string | null | undefined {
  if (!text) return text;
  const first = String.fromCodePoint(text.codePointAt(0) as number);
  return first.toUpperCase() + text.slice(first.length);
}

// A list of a hundred rows formats two hundred dates; building an Intl formatter costs far more
// than using one, so each locale and option set is built once.
const dateFormats = new Map<string, Intl.DateTimeFormat>();
const relativeFormats = new Map<string, Intl.RelativeTimeFormat>();

// A formatter keeps the time zone it was built in, while dates follow the computer's zone as it
// changes (a laptop that travels). Winter and summer offsets together tell zones apart well
// enough, and cost two dates rather than a formatter.
let formatsZone = "";
function zoneProbe(): string {
  const year = new Date().getFullYear();
  return `${new Date(year, 0, 1).getTimezoneOffset()}/${new Date(year, 6, 1).getTimezoneOffset()}`;
}

/** A shared date-time formatter of `locale` with `options`, in the computer's current time zone. */
export function cachedDateFormat(locale: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const zone = zoneProbe();
  if (zone !== formatsZone) {
    dateFormats.clear();
    formatsZone = zone;
  }
  const key = `${locale}|${JSON.stringify(options)}`;
  let format = dateFormats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, options);
    dateFormats.set(key, format);
  }
  return format;
}

function relativeFormat(locale: string): Intl.RelativeTimeFormat {
  let format = relativeFormats.get(locale);
  if (!format) {
    format = new Intl.RelativeTimeFormat(locale, { numeric: "auto" });
    relativeFormats.set(locale, format);
  }
  return format;
}

// Swedish writes these as one word ("igår"), while the platform's data still has the older
// two-word spelling ("i går").
const SWEDISH_TWO_WORD_DAYS = /\b(i)\s+(går|dag|morgon)/gi;

/** The language's own word for the day `offset` days from today ("Yesterday", "Idag" …), capitalised. */
export function relativeDayName(offset: number): string {
  return relativeDayNameIn(currentLocale(), offset);
}

/** `relativeDayName` in the language `locale` rather than the active one. */
export function relativeDayNameIn(locale: string, offset: number): string {
  let name = relativeFormat(locale).format(offset, "day");
  if (locale.startsWith("sv")) name = name.replace(SWEDISH_TWO_WORD_DAYS, "$1$2");
  return capitalizeFirst(name);
}

const TIME: Intl.DateTimeFormatOptions = { hour: "2-digit", minute: "2-digit" };
const DAY_MONTH: Intl.DateTimeFormatOptions = { day: "numeric", month: "short" };
const DAY_MONTH_YEAR: Intl.DateTimeFormatOptions = { day: "numeric", month: "short", year: "numeric" };
const FULL: Intl.DateTimeFormatOptions = {
  weekday: "short",
  day: "numeric",
  month: "short",
  year: "numeric",
  hour: "2-digit",
  minute: "2-digit",
};

// A stored time out of the platform's range would make the formatter throw and take the row with it.
const isDate = (date: Date): boolean => !Number.isNaN(date.getTime());

const sameDay = (a: Date, b: Date): boolean =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

// Day-of-month arithmetic, so that a day of 23 or 25 hours still lands on the neighbouring date.
const dayFrom = (date: Date, days: number): Date => new Date(date.getFullYear(), date.getMonth(), date.getDate() + days);

/**
 * The short date of a list row (milliseconds since the epoch): the time for today, the day name
 * and time for tomorrow, the day name alone for yesterday, else day and month, with the year when
 * it is not this year's. A time that is no date at all gives an empty text.
 */
export function formatListDate(timestamp: number, now: number = Date.now()): string {
  const date = new Date(timestamp);
  const today = new Date(now);
  if (!isDate(date) || !isDate(today)) return "";
  const locale = currentLocale();
  const time = () => cachedDateFormat(locale, TIME).format(date);
  if (sameDay(date, today)) return time();
  if (timestamp > now && sameDay(date, dayFrom(today, 1))) return `${relativeDayName(1)} ${time()}`;
  if (timestamp < now && sameDay(date, dayFrom(today, -1))) return relativeDayName(-1);
  const options = date.getFullYear() === today.getFullYear() ? DAY_MONTH : DAY_MONTH_YEAR;
  return cachedDateFormat(locale, options).format(date);
}

/** The long local date and time of headers and tool tips; a time that is no date gives an empty text. */
export function formatFullDate(timestamp: number): string {
  const date = new Date(timestamp);
  return isDate(date) ? cachedDateFormat(currentLocale(), FULL).format(date) : "";
}
