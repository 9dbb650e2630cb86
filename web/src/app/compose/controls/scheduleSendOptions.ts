/**
 * The quick moments of the schedule-send menu. Local wall-clock time throughout; the composer
 * hands the chosen moment on as epoch milliseconds.
 */
import type { MessageKey, MessageValues } from "../../../locales";
import { cachedDateFormat, currentLocale } from "../../shared/locale";

export type Translate = (id: MessageKey, values?: MessageValues) => string;

export interface ScheduleOption {
  label: string;
  at: Date;
  /** The short when-text at the right of the label. */
  short: string;
  /** Set on the option that asks for a moment of the user's own choosing; `at` is then only its proposal. */
  custom?: boolean;
}

const TWO_HOURS_MS = 2 * 60 * 60 * 1000;
const WEEK_MS = 7 * 24 * 60 * 60 * 1000;
const MORNING_HOUR = 8;
const MONDAY = 1;

// Day arithmetic on the calendar date, so a 23- or 25-hour day around a clock change still lands at 08:00.
const morningIn = (now: Date, days: number): Date =>
  new Date(now.getFullYear(), now.getMonth(), now.getDate() + days, MORNING_HOUR, 0, 0, 0);

/** The four schedule options for `now`, in menu order. */
export function scheduleSendOptions(now: Date | number, t: Translate): ScheduleOption[] {
  const current = new Date(now);
  const inTwoHours = new Date(current.getTime() + TWO_HOURS_MS);
  const toMonday = (MONDAY - current.getDay() + 7) % 7 || 7;
  return [
    {
      label: t("Om 2 timmar"),
      at: inTwoHours,
      short: cachedDateFormat(currentLocale(), { hour: "2-digit", minute: "2-digit" }).format(inTwoHours),
    },
    { label: t("Imorgon 08:00"), at: morningIn(current, 1), short: t("imorg") },
    { label: t("Måndag 08:00"), at: morningIn(current, toMonday), short: t("mån") },
    { label: t("Välj datum…"), at: new Date(current.getTime() + WEEK_MS), short: "…", custom: true },
  ];
}

const pad = (n: number): string => String(n).padStart(2, "0");

/** A moment as a `datetime-local` field's value (local time, minutes). */
export function toLocalInputValue(at: Date): string {
  return `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}T${pad(at.getHours())}:${pad(at.getMinutes())}`;
}

/**
 * A `datetime-local` value as a local moment, or null when it is incomplete or no date at all.
 * Read by hand: `new Date("YYYY-MM-DDTHH:mm")` is local in today's engines but was UTC in older ones.
 */
export function fromLocalInputValue(value: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?/.exec(value);
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map((part) => Number(part ?? 0)) as number[];
  const at = new Date(y!, mo! - 1, d!, h!, mi!, s ?? 0, 0);
  // Rolled-over fields (a 31st of February) are no real date.
  if (at.getMonth() !== mo! - 1 || at.getDate() !== d!) return null;
  return at;
}

/** The label a moment of one's own choosing shows on the send button ("Mon 14 Dec 09:30" in the UI language). */
export function customScheduleLabel(at: Date): string {
  return cachedDateFormat(currentLocale(), {
    weekday: "short",
    day: "numeric",
    month: "short",
    hour: "2-digit",
    minute: "2-digit",
  }).format(at);
}
