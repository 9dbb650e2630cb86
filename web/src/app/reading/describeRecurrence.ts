import { Frequency, RRule, Weekday, type Options } from "rrule";
import type { MessageKey, MessageValues } from "../../locales";

/** A repeating event or task as the sentence needs it; times are UNIX seconds. */
export interface RecurrenceInput {
  rrule: string;
  startTime: number;
  endTime: number;
  isAllDay: boolean;
  timeZone?: string | null;
}

/** The part of the window's i18n object the sentence uses: the lookup and the active language. */
export interface RecurrenceI18n {
  _(id: MessageKey, values?: MessageValues): string;
  locale?: string | null;
}

const UNIT_TEXT = {
  [Frequency.DAILY]: "0DH0U6",
  [Frequency.WEEKLY]: "ZaHBJe",
  [Frequency.MONTHLY]: "g6j0oO",
  [Frequency.YEARLY]: "2zE1pE",
} as const satisfies Partial<Record<Frequency, MessageKey>>;

const ORDINAL_TEXT: Readonly<Record<number, MessageKey>> = {
  1: "jcKlbW",
  2: "HgdZLz",
  3: "CmW-at",
  4: "ibzwPK",
  [-1]: "LR3sDV",
};

// 2024-01-01 was a Monday, so day n after it is the weekday rrule numbers n.
const MONDAY_UTC = Date.UTC(2024, 0, 1);
const DAY_MS = 86_400_000;

/**
 * Only zones the runtime knows can be handed to Intl; anything else would throw there, so the
 * times are then shown in the machine's own zone.
 */
function knownTimeZone(zone: string | null | undefined): string | undefined {
  const id = zone?.trim();
  if (!id) return undefined;
  try {
    new Intl.DateTimeFormat("en", { timeZone: id });
    return id;
  } catch {
    return undefined;
  }
}

function weekdayName(day: number, locale: string): string {
  return new Intl.DateTimeFormat(locale, { weekday: "long", timeZone: "UTC" }).format(new Date(MONDAY_UTC + day * DAY_MS));
}

function joinAsList(names: string[], locale: string): string {
  try {
    return new Intl.ListFormat(locale, { style: "long", type: "conjunction" }).format(names);
  } catch {
    return names.join(", ");
  }
}

function asList<T>(value: T | T[] | null | undefined): T[] {
  if (value == null) return [];
  return Array.isArray(value) ? value : [value];
}

/** BYDAY entries as {weekday 0 = Monday …, ordinal}; rrule may hand them over as numbers or Weekday objects. */
function byDayEntries(options: Partial<Options>): Array<{ day: number; n: number | undefined }> {
  return asList<unknown>(options.byweekday)
    .map((entry) => {
      if (typeof entry === "number") return { day: entry, n: undefined };
      if (entry instanceof Weekday) return { day: entry.weekday, n: entry.n };
      return { day: -1, n: undefined };
    })
    .filter((entry) => Number.isInteger(entry.day) && entry.day >= 0 && entry.day <= 6);
}

function parseRule(text: string): Partial<Options> | null {
  try {
    return RRule.parseString(text);
  } catch {
    return null;
  }
}

/**
 * One sentence for a recurrence rule in the user's language ("Occurs every Monday and Wednesday
 * 09:00 AM to 09:30 AM, until June 30, 2025"), or null when the rule cannot be read or repeats
 * more often than daily.
 */
export function describeRecurrence(input: RecurrenceInput, i18n: RecurrenceI18n): string | null {
  const options = parseRule(input.rrule);
  if (!options) return null;
  const freq = options.freq;
  if (freq !== Frequency.DAILY && freq !== Frequency.WEEKLY && freq !== Frequency.MONTHLY && freq !== Frequency.YEARLY) {
    return null;
  }
  const locale = i18n.locale || "sv";
  const interval = options.interval ?? 1;
  const zone = knownTimeZone(input.timeZone);

  const every = (unit: string): string => {
    if (interval <= 1) return i18n._("Hixvu5", { unit });
    if (interval === 2) return i18n._("RX3eXI", { unit });
    return i18n._("63mvVt", { interval, unit });
  };

  let text: string;
  if (freq === Frequency.WEEKLY) {
    const days = byDayEntries(options);
    text = every(days.length > 0 ? joinAsList(days.map((d) => weekdayName(d.day, locale)), locale) : i18n._(UNIT_TEXT[freq]));
  } else if (freq === Frequency.MONTHLY) {
    const ordinal = interval === 1 ? byDayEntries(options).find((d) => d.n != null && d.n !== 0) : undefined;
    const monthDay = asList(options.bymonthday)[0];
    if (ordinal) {
      const ordinalText = ORDINAL_TEXT[ordinal.n ?? 0];
      text = ordinalText ? i18n._(ordinalText, { weekday: weekdayName(ordinal.day, locale) }) : every(i18n._(UNIT_TEXT[freq]));
    } else if (monthDay != null) {
      text = `${every(i18n._(UNIT_TEXT[freq]))} ${i18n._("WMkBE7", { bymonthday: monthDay })}`;
    } else {
      text = every(i18n._(UNIT_TEXT[freq]));
    }
  } else {
    text = every(i18n._(UNIT_TEXT[freq]));
  }

  if (!input.isAllDay) {
    const time = new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit", ...(zone ? { timeZone: zone } : {}) });
    const startT = time.format(new Date(input.startTime * 1000));
    const endT = time.format(new Date(input.endTime * 1000));
    text += ` ${i18n._("oqWnIk", { startT, endT })}`;
  }

  if (options.until) {
    const untilDate = new Intl.DateTimeFormat(locale, { day: "numeric", month: "long", year: "numeric", timeZone: "UTC" }).format(options.until);
    text += `, ${i18n._("5XCvMF", { untilDate })}`;
  } else if (options.count != null) {
    text += `, ${i18n._("tp2J8v", { count: options.count })}`;
  }
  return text;
}
