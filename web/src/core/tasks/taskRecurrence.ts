/**
 * Repeat rules of tasks: the editable form the recurrence dialog works on, its RRULE text, and the
 * roll-forward that moves a completed repeating task to its next due date.
 *
 * Due dates are calendar dates without a time. The rule is evaluated on "floating" dates, the
 * local wall clock written into a UTC Date, so a weekday or a month day is the user's own whatever
 * the zone's offset or a daylight-saving change in between; only the comparison with UNTIL, an
 * instant, uses the real local noon.
 */
import { Frequency, RRule, Weekday, type Options } from "rrule";

export const ICS_DAYS = ["MO", "TU", "WE", "TH", "FR", "SA", "SU"] as const;
export type IcsDay = (typeof ICS_DAYS)[number];

export type RecurrenceFreq = "daily" | "weekly" | "monthly" | "yearly";
export type MonthlyMode = "monthday" | "weekday" | "lastweekday";
export type YearlyMode = "monthday" | "weekday";
export type RecurrenceOrdinal = 1 | 2 | 3 | 4 | -1;
export type RecurrenceEnd = "never" | "count" | "until";

export interface TaskRecurrenceState {
  freq: RecurrenceFreq;
  interval: number;
  /** For "daily": Monday to Friday only. */
  weekdaysOnly: boolean;
  /** For "weekly": never empty, in `ICS_DAYS` order. */
  byday: IcsDay[];
  monthlyMode: MonthlyMode;
  yearlyMode: YearlyMode;
  monthday: number;
  month: number;
  weekday: IcsDay;
  ordinal: RecurrenceOrdinal;
  end: RecurrenceEnd;
  count: number;
  /** "YYYY-MM-DD", or "" when no date is chosen. */
  untilDate: string;
}

export type RollForwardResult = "completed" | { nextDue: string; nextRrule: string };

const WORKWEEK: readonly IcsDay[] = ["MO", "TU", "WE", "TH", "FR"];
const DEFAULT_COUNT = 10;
const MAX_COUNT = 999;
// The rule parts the dialog writes, and WKST. The library walks period by period up to the year
// 9999 when a rule has no further date (it checks UNTIL only on dates it finds), which takes
// seconds for a daily rule; so only parts whose emptiness `canOccur` can judge are read.
const KNOWN_PARTS = new Set(["FREQ", "INTERVAL", "BYDAY", "BYMONTHDAY", "BYMONTH", "BYSETPOS", "COUNT", "UNTIL", "WKST"]);
// Longest length of each month, February in a leap year.
const MONTH_DAYS = [31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

const FREQ_OF: Partial<Record<Frequency, RecurrenceFreq>> = {
  [Frequency.DAILY]: "daily",
  [Frequency.WEEKLY]: "weekly",
  [Frequency.MONTHLY]: "monthly",
  [Frequency.YEARLY]: "yearly",
};

interface CalendarDate {
  year: number;
  month: number;
  day: number;
}

const pad2 = (n: number) => String(n).padStart(2, "0");

function dateText(d: CalendarDate): string {
  return `${String(d.year).padStart(4, "0")}-${pad2(d.month)}-${pad2(d.day)}`;
}

/** The calendar date at the start of an ISO text, when it names a day that exists. */
function parseDate(text: string | null | undefined): CalendarDate | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text ?? "");
  if (!m) return null;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const probe = new Date(Date.UTC(year, month - 1, day));
  if (probe.getUTCFullYear() !== year || probe.getUTCMonth() !== month - 1 || probe.getUTCDate() !== day) return null;
  return { year, month, day };
}

function today(): CalendarDate {
  const now = new Date();
  return { year: now.getFullYear(), month: now.getMonth() + 1, day: now.getDate() };
}

function floatingNoon(d: CalendarDate): Date {
  return new Date(Date.UTC(d.year, d.month - 1, d.day, 12));
}

function weekdayOf(d: CalendarDate): IcsDay {
  // getUTCDay counts from Sunday; ICS_DAYS from Monday.
  return ICS_DAYS[(new Date(Date.UTC(d.year, d.month - 1, d.day)).getUTCDay() + 6) % 7] as IcsDay;
}

function clampOrdinal(n: number): RecurrenceOrdinal {
  if (n < 0) return -1;
  return Math.min(4, Math.max(1, Math.trunc(n))) as RecurrenceOrdinal;
}

const clamp = (n: number, low: number, high: number) => Math.min(high, Math.max(low, Math.trunc(n)));

const listOf = <T>(value: T | T[] | null | undefined): T[] => (value == null ? [] : Array.isArray(value) ? value : [value]);

const isWholeList = (value: unknown) => listOf(value).every((n) => Number.isInteger(n));

/**
 * The rule's options, or null when the text is not a rule this module can trust: the parser lets
 * unknown weekdays through as nulls and bad numbers through as text or NaN.
 */
function readRule(text: string): Partial<Options> | null {
  const body = text.trim().replace(/^RRULE:/i, "");
  if (!body.split(";").every((part) => KNOWN_PARTS.has(part.split("=")[0]?.toUpperCase() ?? ""))) return null;
  let options: Partial<Options>;
  try {
    options = RRule.parseString(text.trim());
  } catch {
    return null;
  }
  if (typeof options.freq !== "number" || !(options.freq in Frequency)) return null;
  if (options.interval != null && !(Number.isInteger(options.interval) && options.interval >= 1)) return null;
  if (options.count != null && !Number.isInteger(options.count)) return null;
  if (options.until != null && !(options.until instanceof Date && !Number.isNaN(options.until.getTime()))) return null;
  if (listOf(options.byweekday).some((d) => !(d instanceof Weekday))) return null;
  for (const key of ["bysetpos", "bymonthday", "bymonth", "byyearday", "byweekno", "byhour", "byminute", "bysecond"] as const) {
    if (!isWholeList(options[key])) return null;
  }
  return options;
}

/**
 * Whether the rule's days can ever fall on a date: some listed month has some listed month day
 * (the 30th of February never comes), and a position among the chosen weekdays of a month is
 * within the five each weekday can have.
 */
function canOccur(options: Partial<Options>): boolean {
  const months = listOf(options.bymonth);
  const monthdays = listOf(options.bymonthday);
  if (months.some((m) => m < 1 || m > 12) || monthdays.some((d) => d === 0 || Math.abs(d) > 31)) return false;
  const lengths = (months.length > 0 ? months : [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]).map((m) => MONTH_DAYS[m - 1] as number);
  if (monthdays.length > 0 && !monthdays.some((d) => lengths.some((len) => Math.abs(d) <= len))) return false;
  const weekdays = listOf(options.byweekday as Weekday | Weekday[] | null).length;
  const positions = listOf(options.bysetpos);
  const perMonth = options.freq === Frequency.MONTHLY || (options.freq === Frequency.YEARLY && months.length > 0);
  if (perMonth && weekdays > 0 && monthdays.length === 0 && positions.some((p) => p === 0 || Math.abs(p) > 5 * weekdays)) return false;
  return true;
}

function codesOf(options: Partial<Options>): IcsDay[] {
  const days = new Set(listOf(options.byweekday as Weekday | Weekday[] | null).map((d) => ICS_DAYS[d.weekday] as IcsDay));
  return ICS_DAYS.filter((code) => days.has(code));
}

/** The ordinal a weekday rule names: BYSETPOS first, else a number written before the day. */
function ordinalOf(options: Partial<Options>): number | undefined {
  const setpos = listOf(options.bysetpos)[0];
  if (setpos !== undefined) return setpos;
  return listOf(options.byweekday as Weekday | Weekday[] | null)[0]?.n ?? undefined;
}

function defaultState(anchor: CalendarDate): TaskRecurrenceState {
  const weekday = weekdayOf(anchor);
  return {
    freq: "weekly",
    interval: 1,
    weekdaysOnly: false,
    byday: [weekday],
    monthlyMode: "monthday",
    yearlyMode: "monthday",
    monthday: anchor.day,
    month: anchor.month,
    weekday,
    ordinal: clampOrdinal(anchor.day >= 29 ? -1 : Math.ceil(anchor.day / 7)),
    end: "never",
    count: DEFAULT_COUNT,
    untilDate: "",
  };
}

/**
 * The editable form of a rule. Fields the rule does not fix come from the anchor date (the task's
 * due date, else today); an absent or unreadable rule gives the defaults: weekly on the anchor's
 * weekday.
 */
export function rruleToTaskState(rule: string | null | undefined, anchorDate: string | null | undefined): TaskRecurrenceState {
  const anchor = parseDate(anchorDate) ?? today();
  const state = defaultState(anchor);
  const options = rule ? readRule(rule) : null;
  const freq = options && FREQ_OF[options.freq as Frequency];
  if (!options || !freq) return state;

  state.freq = freq;
  state.interval = options.interval ?? 1;
  const codes = codesOf(options);
  const monthday = listOf(options.bymonthday)[0];
  const ordinal = ordinalOf(options);
  if (codes.length > 0) state.weekday = codes[0] as IcsDay;
  if (monthday !== undefined) state.monthday = clamp(monthday, 1, 31);
  if (ordinal !== undefined) state.ordinal = clampOrdinal(ordinal);

  if (freq === "weekly" && codes.length > 0) {
    state.byday = codes;
    // The dialog writes "every weekday" as this weekly rule; it reads back as the daily option.
    if (state.interval === 1 && codes.join() === WORKWEEK.join()) {
      state.freq = "daily";
      state.weekdaysOnly = true;
    }
  } else if (freq === "monthly") {
    if (monthday !== undefined) state.monthlyMode = "monthday";
    else if (codes.join() === WORKWEEK.join() && ordinal === -1) state.monthlyMode = "lastweekday";
    else if (codes.length > 0) state.monthlyMode = "weekday";
  } else if (freq === "yearly") {
    const month = listOf(options.bymonth)[0];
    if (month !== undefined) state.month = clamp(month, 1, 12);
    state.yearlyMode = monthday === undefined && codes.length > 0 ? "weekday" : "monthday";
  }

  if (options.count != null) {
    state.end = "count";
    state.count = clamp(options.count, 1, MAX_COUNT);
  } else if (options.until) {
    state.end = "until";
    const u = options.until;
    state.untilDate = dateText({ year: u.getUTCFullYear(), month: u.getUTCMonth() + 1, day: u.getUTCDate() });
  }
  return state;
}

/** The RRULE text (without "RRULE:") of the dialog's state. */
export function taskStateToRrule(state: TaskRecurrenceState): string {
  const parts: string[] = [];
  const weekdayParts = () => [`BYDAY=${state.weekday}`, `BYSETPOS=${state.ordinal}`];
  const weekdaysOnly = state.freq === "daily" && state.weekdaysOnly;
  switch (state.freq) {
    case "daily":
      parts.push(...(weekdaysOnly ? ["FREQ=WEEKLY", `BYDAY=${WORKWEEK.join(",")}`] : ["FREQ=DAILY"]));
      break;
    case "weekly": {
      const chosen = ICS_DAYS.filter((code) => state.byday.includes(code));
      parts.push("FREQ=WEEKLY", `BYDAY=${chosen.length > 0 ? chosen.join(",") : "MO"}`);
      break;
    }
    case "monthly":
      parts.push("FREQ=MONTHLY");
      if (state.monthlyMode === "weekday") parts.push(...weekdayParts());
      else if (state.monthlyMode === "lastweekday") parts.push(`BYDAY=${WORKWEEK.join(",")}`, "BYSETPOS=-1");
      else parts.push(`BYMONTHDAY=${Math.trunc(state.monthday)}`);
      break;
    case "yearly":
      parts.push("FREQ=YEARLY", `BYMONTH=${Math.trunc(state.month)}`);
      if (state.yearlyMode === "weekday") parts.push(...weekdayParts());
      else parts.push(`BYMONTHDAY=${Math.trunc(state.monthday)}`);
      break;
  }
  if (!weekdaysOnly && state.interval > 1) parts.push(`INTERVAL=${Math.trunc(state.interval)}`);
  const validUntil = /^\d{4}-\d{2}-\d{2}$/.test(state.untilDate) && parseDate(state.untilDate) !== null;
  if (state.end === "until" && validUntil) parts.push(`UNTIL=${state.untilDate.replaceAll("-", "")}T235959Z`);
  if (state.end === "count" && state.count > 0) parts.push(`COUNT=${Math.trunc(state.count)}`);
  return parts.join(";");
}

/**
 * The next due date of a completed repeating task, after the current due date, with the rule's
 * COUNT lowered by one; "completed" when the series is over or the rule or date cannot be read.
 */
export function rollForward(rule: string, dueDate: string): RollForwardResult {
  try {
    const options = readRule(rule);
    const due = parseDate(dueDate);
    if (!options || !due) return "completed";
    if (options.count != null && options.count <= 1) return "completed";

    if (!canOccur(options)) return "completed";
    const start = floatingNoon(due);
    const series = new RRule({ ...options, count: null, until: null, dtstart: start, tzid: null });
    const next = series.after(start, false);
    if (!next) return "completed";
    const nextDate = { year: next.getUTCFullYear(), month: next.getUTCMonth() + 1, day: next.getUTCDate() };
    if (options.until && new Date(nextDate.year, nextDate.month - 1, nextDate.day, 12).getTime() > options.until.getTime()) {
      return "completed";
    }
    const nextRrule =
      options.count == null ? rule : rule.replace(/(^|[;:])(COUNT=)(\d+)/i, (_, lead: string, key: string) => `${lead}${key}${options.count! - 1}`);
    return { nextDue: dateText(nextDate), nextRrule };
  } catch {
    return "completed";
  }
}
