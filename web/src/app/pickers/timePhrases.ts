/**
 * Moments in the near future for snoozing a thread and for the composers' remind button: the standard
 * list, a small parser of typed Swedish phrases, and the short when-text shown beside each moment.
 * Everything is local wall-clock time; callers hand the result on as epoch milliseconds.
 */
import { CalendarDays, CalendarRange, Clock, Moon, Sun, type LucideIcon } from "lucide-react";
import type { MessageKey, MessageValues } from "../../locales";

export type Translate = (id: MessageKey, values?: MessageValues) => string;

export interface TimeOption {
  label: string;
  /** The short when-text beside the label. */
  hint: string;
  at: Date;
  Icon: LucideIcon;
  /** Lower-case search words; empty for parsed options. */
  aliases: string[];
}

// The parser and the hints speak Swedish whatever the interface language is.
const WEEKDAYS = ["söndag", "måndag", "tisdag", "onsdag", "torsdag", "fredag", "lördag"] as const;
const SHORT_WEEKDAYS = ["sön", "mån", "tis", "ons", "tor", "fre", "lör"] as const;
const MONTHS = [
  "januari",
  "februari",
  "mars",
  "april",
  "maj",
  "juni",
  "juli",
  "augusti",
  "september",
  "oktober",
  "november",
  "december",
] as const;

/** Every day-based moment lands on this hour. */
const MORNING_HOUR = 8;
const MONDAY = 1;

const pad2 = (n: number) => String(n).padStart(2, "0");
const clock = (d: Date) => `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
const capitalised = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);
const sameDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

/** `days` calendar days after `from`'s date, at hour:minute local time. */
function dayAt(from: Date, days: number, hour = MORNING_HOUR, minute = 0): Date {
  return new Date(from.getFullYear(), from.getMonth(), from.getDate() + days, hour, minute);
}

function daysInMonth(year: number, month: number): number {
  return new Date(year, month + 1, 0).getDate();
}

/** The next date strictly after `date`'s day that falls on `weekday` (0 = Sunday), at 08:00. */
export function nextWeekday(date: Date, weekday: number): Date {
  const ahead = (weekday - date.getDay() + 7) % 7 || 7;
  return dayAt(date, ahead);
}

/** The 1st of the month after `now`'s, at 08:00. */
function firstOfNextMonth(now: Date): Date {
  return new Date(now.getFullYear(), now.getMonth() + 1, 1, MORNING_HOUR);
}

/**
 * Day `day` of this month at 08:00 while that is still ahead, else of a later month. A month without
 * that day is passed over, so that "31" never turns into the 1st of something and the label's month
 * is the month of the date.
 */
function dayOfMonthAhead(day: number, now: Date): Date {
  for (let offset = 0; ; offset++) {
    const first = new Date(now.getFullYear(), now.getMonth() + offset, 1);
    if (daysInMonth(first.getFullYear(), first.getMonth()) < day) continue;
    const at = new Date(first.getFullYear(), first.getMonth(), day, MORNING_HOUR);
    if (at.getTime() > now.getTime()) return at;
  }
}

/** The short when-text beside a moment: the time today, "tmrw" and the time, else the date. */
export function formatWhenHint(at: Date, now: Date, t: Translate): string {
  const time = clock(at);
  if (sameDay(at, now)) return time;
  if (sameDay(at, dayAt(now, 1))) return t("DiIQli", { time });
  return t("OdwVK9", {
    dayName: SHORT_WEEKDAYS[at.getDay()],
    dayNum: at.getDate(),
    monthName: at.toLocaleDateString("sv-SE", { month: "short" }),
    time,
  });
}

function option(label: string, at: Date, Icon: LucideIcon, now: Date, t: Translate, aliases: string[] = []): TimeOption {
  return { label, hint: formatWhenHint(at, now, t), at, Icon, aliases };
}

/** The standard moments for `now`: later today, this evening, tomorrow, next week, in two weeks, next month. */
export function comeBackOptions(now: Date, t: Translate): TimeOption[] {
  const hour = now.getHours();
  const options: TimeOption[] = [];
  if (hour < 20) {
    options.push(option(t("CvZ7zQ"), dayAt(now, 0, Math.min(hour + 3, 20)), Sun, now, t, ["senare", "later", "idag", "snart"]));
  }
  if (hour < 17) options.push(option(t("4UOzQk"), dayAt(now, 0, 18), Moon, now, t, ["ikväll", "kväll", "evening"]));
  options.push(
    option(t("x28CIo"), dayAt(now, 1), Sun, now, t, ["imorgon", "imorg", "tomorrow", "bitti"]),
    option(t("rM0pjo"), nextWeekday(now, MONDAY), CalendarDays, now, t, ["nästa vecka", "next week", "vecka", "måndag"]),
    option(t("-_n2LQ"), dayAt(now, 14), CalendarRange, now, t, ["2 veckor", "om 2", "two weeks", "14 dagar"]),
    option(t("Y_pLa_"), firstOfNextMonth(now), CalendarRange, now, t, ["nästa månad", "next month", "månad"]),
  );
  return options;
}

const CLOCK_TIME = /^(\d{1,2})(?::(\d{2}))?$/;
const RELATIVE = /^om\s+(\d+)\s*(.*)$/;
// Tried in this order, so that "min" wins over "m" and "dag" over "d".
const UNITS = ["tim", "h", "min", "m", "dag", "d", "vec"] as const;

function clockTimeOptions(t: string, now: Date, tr: Translate, out: TimeOption[]): void {
  const match = CLOCK_TIME.exec(t);
  if (!match) return;
  const hour = Number(match[1]);
  const minutesTyped = match[2] !== undefined;
  const minute = minutesTyped ? Number(match[2]) : 0;
  // "9:75" is no time of day; date arithmetic would show 10:15 under a label saying 09:75.
  if (hour <= 23 && minute <= 59) {
    const today = dayAt(now, 0, hour, minute);
    const time = `${pad2(hour)}:${pad2(minute)}`;
    if (today.getTime() > now.getTime()) {
      out.push({ label: tr("oO4MqM", { time }), hint: tr("gSGkVZ"), at: today, Icon: Clock, aliases: [] });
    }
    out.push(option(tr("TFAsdc", { tomorrowTime: time }), dayAt(now, 1, hour, minute), Clock, now, tr));
  }
  if (!minutesTyped && hour >= 1 && hour <= 31) {
    const at = dayOfMonthAhead(hour, now);
    out.push({
      label: tr("Qn8XmW", { num: hour, monthName: MONTHS[at.getMonth()] }),
      hint: "08:00",
      at,
      Icon: CalendarDays,
      aliases: [],
    });
  }
}

function nextOptions(t: string, now: Date, tr: Translate, out: TimeOption[]): void {
  const whole = /^(nästa|nasta)\s*/.exec(t);
  // A word still being typed ("n", "nä") is matched against the day names as it stands.
  if (!whole && !"nästa".startsWith(t)) return;
  const rest = whole ? t.slice(whole[0].length) : t;
  WEEKDAYS.forEach((name, day) => {
    if (name.startsWith(rest) || SHORT_WEEKDAYS[day]!.startsWith(rest)) {
      out.push(option(tr("FD8jAK", { weekday: capitalised(name) }), nextWeekday(now, day), CalendarDays, now, tr));
    }
  });
  if ("dag".startsWith(rest)) out.push(option(tr("eyrLT8"), dayAt(now, 1), Sun, now, tr));
  if ("vecka".startsWith(rest)) out.push(option(tr("rM0pjo"), nextWeekday(now, MONDAY), CalendarDays, now, tr));
  if (["månad", "manad", "mån"].some((word) => word.startsWith(rest))) {
    out.push(option(tr("Y_pLa_"), firstOfNextMonth(now), CalendarRange, now, tr));
  }
}

function weekdayOptions(t: string, now: Date, tr: Translate, out: TimeOption[]): void {
  WEEKDAYS.forEach((name, day) => {
    if (name.startsWith(t) || SHORT_WEEKDAYS[day] === t) {
      out.push(option(tr("Fv9_sy", { weekday: capitalised(name) }), nextWeekday(now, day), CalendarDays, now, tr));
    }
  });
}

function relativeOptions(t: string, now: Date, tr: Translate, out: TimeOption[]): void {
  const match = RELATIVE.exec(t);
  if (!match) return;
  const amount = Number(match[1]);
  const unit = UNITS.find((u) => match[2]!.startsWith(u));
  switch (unit) {
    case "tim":
    case "h":
      // Elapsed time, so that "in 2 hours" across a clock change is still two hours away.
      out.push(option(tr("2fi6e2", { amount }), new Date(now.getTime() + amount * 3_600_000), Clock, now, tr));
      break;
    case "min":
    case "m":
      out.push(option(tr("nMbQIc", { amount }), new Date(now.getTime() + amount * 60_000), Clock, now, tr));
      break;
    case "dag":
    case "d":
      out.push(option(tr("expCbl", { amount }), dayAt(now, amount), CalendarDays, now, tr));
      break;
    case "vec":
      out.push(option(tr("EmaNaG", { amount }), dayAt(now, 7 * amount), CalendarRange, now, tr));
      break;
    case undefined:
      break;
  }
}

/** The moments a typed Swedish phrase can mean at `now`, possibly none. */
export function parseTimePhrase(text: string, now: Date, tr: Translate): TimeOption[] {
  const t = text.trim().toLowerCase();
  if (t === "") return [];
  const found: TimeOption[] = [];
  clockTimeOptions(t, now, tr, found);
  nextOptions(t, now, tr, found);
  weekdayOptions(t, now, tr, found);
  relativeOptions(t, now, tr, found);
  if ("imorgon".startsWith(t) || "imorg".startsWith(t)) found.push(option(tr("NTIDLg"), dayAt(now, 1), Sun, now, tr));

  const seen = new Set<string>();
  return found.filter((o) => {
    // "om 99999999 dagar" lies beyond what a date can hold; such a moment cannot be picked.
    if (Number.isNaN(o.at.getTime()) || seen.has(o.label)) return false;
    seen.add(o.label);
    return true;
  });
}

/** The palette's rows for a query: parsed moments when the text means any, else the matching standard ones. */
export function snoozeOptionsFor(query: string, now: Date, t: Translate): TimeOption[] {
  const q = query.trim().toLowerCase();
  const standard = comeBackOptions(now, t);
  if (q === "") return standard;
  const parsed = parseTimePhrase(q, now, t);
  if (parsed.length > 0) return parsed;
  return standard.filter((o) => o.aliases.some((a) => a.startsWith(q)) || o.label.toLowerCase().startsWith(q));
}
