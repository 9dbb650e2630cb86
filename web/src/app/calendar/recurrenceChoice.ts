/**
 * The few repetitions the event editor offers, read from and written back to RRULE text (never
 * with the "RRULE:" prefix). What the choice cannot hold (an ordinal weekday of a month, a month
 * of a year) is not kept: saving a touched choice writes the plain form.
 */
import { RRule, Weekday } from "rrule";
import type { MessageKey } from "../../locales";

export type RecurrencePreset = "none" | "daily" | "weekdays" | "weekly" | "monthly" | "yearly";
export type RecurrenceEnd = "never" | "until" | "count";

export interface RecurrenceChoice {
  preset: RecurrencePreset;
  interval: number;
  end: RecurrenceEnd;
  untilDate: string;
  count: number;
  /** Weekdays of a weekly rule read from a stored one; null: the event date's weekday. */
  byday: string[] | null;
}

export const WEEKDAY_CODES = ["MO", "TU", "WE", "TH", "FR", "SA", "SU"] as const;
const WORKDAYS = "MO,TU,WE,TH,FR";

export const RECURRENCE_PRESETS: ReadonlyArray<{ value: RecurrencePreset; label: MessageKey }> = [
  { value: "none", label: "kyRRTW" },
  { value: "daily", label: "ci9e1W" },
  { value: "weekdays", label: "0xn4k4" },
  { value: "weekly", label: "VWU6ka" },
  { value: "monthly", label: "UwmXfO" },
  { value: "yearly", label: "IU3oOP" },
];

export const INTERVAL_OPTIONS: readonly number[] = [1, 2, 3, 4, 6];
export const MAX_COUNT = 999;

export function defaultRecurrenceChoice(): RecurrenceChoice {
  return { preset: "none", interval: 1, end: "never", untilDate: "", count: 10, byday: null };
}

/** The interval select's values: the offered ones and the current one, ascending. */
export function intervalOptions(current: number): number[] {
  return [...new Set([...INTERVAL_OPTIONS, current])].sort((a, b) => a - b);
}

/** A typed count: not a number or below 1 becomes 1. */
export function countFromInput(text: string): number {
  const n = Math.floor(Number(text));
  return Number.isFinite(n) && n >= 1 ? Math.min(n, MAX_COUNT) : 1;
}

const codeOf = (day: Weekday | number | string): string | null => {
  if (typeof day === "string") return day.slice(-2).toUpperCase();
  const index = typeof day === "number" ? day : day.weekday;
  return WEEKDAY_CODES[index] ?? null;
};

export function rruleToRecurrenceChoice(text: string | null | undefined): RecurrenceChoice {
  const choice = defaultRecurrenceChoice();
  const rule = (text ?? "").replace(/^RRULE:/i, "").trim();
  if (!rule) return choice;
  let options;
  try {
    options = RRule.parseString(rule);
  } catch {
    return choice;
  }
  const raw = options.byweekday;
  const list = raw === null || raw === undefined ? [] : Array.isArray(raw) ? raw : [raw];
  const codes = list.map((d) => codeOf(d as Weekday | number | string)).filter((c): c is string => c !== null);
  switch (options.freq) {
    case RRule.DAILY:
      choice.preset = "daily";
      break;
    case RRule.WEEKLY:
      if (codes.join(",") === WORKDAYS) choice.preset = "weekdays";
      else {
        choice.preset = "weekly";
        if (codes.length > 0) choice.byday = codes;
      }
      break;
    case RRule.MONTHLY:
      choice.preset = "monthly";
      break;
    case RRule.YEARLY:
      choice.preset = "yearly";
      break;
    default:
      return defaultRecurrenceChoice();
  }
  choice.interval = options.interval !== undefined && options.interval > 1 ? options.interval : 1;
  if (options.until) {
    choice.end = "until";
    choice.untilDate = options.until.toISOString().slice(0, 10);
  } else if (options.count) {
    choice.end = "count";
    choice.count = options.count;
  }
  return choice;
}

const DATE_FORM = /^\d{4}-\d{2}-\d{2}$/;

/** The rule for the event on `eventDate` (YYYY-MM-DD), or null for no repetition. */
export function recurrenceChoiceToRrule(choice: RecurrenceChoice, eventDate: string): string | null {
  if (choice.preset === "none") return null;
  const [y, m, d] = eventDate.split("-").map(Number);
  const date = new Date(y ?? 1970, (m ?? 1) - 1, d ?? 1);
  const code = WEEKDAY_CODES[(date.getDay() + 6) % 7] as string;
  const parts: string[] = [];
  switch (choice.preset) {
    case "daily":
      parts.push("FREQ=DAILY");
      break;
    case "weekdays":
      parts.push("FREQ=WEEKLY", `BYDAY=${WORKDAYS}`);
      break;
    case "weekly":
      parts.push("FREQ=WEEKLY", `BYDAY=${choice.byday && choice.byday.length > 0 ? choice.byday.join(",") : code}`);
      break;
    case "monthly":
      parts.push("FREQ=MONTHLY", `BYMONTHDAY=${date.getDate()}`);
      break;
    case "yearly":
      parts.push("FREQ=YEARLY");
      break;
  }
  if (choice.interval > 1) parts.push(`INTERVAL=${choice.interval}`);
  if (choice.end === "until" && DATE_FORM.test(choice.untilDate)) parts.push(`UNTIL=${choice.untilDate.replace(/-/g, "")}T235959Z`);
  else if (choice.end === "count" && choice.count > 0) parts.push(`COUNT=${Math.floor(choice.count)}`);
  return parts.join(";");
}
