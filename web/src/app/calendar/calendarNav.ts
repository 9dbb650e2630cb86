/** The calendar view's periods: what range a view loads, where previous and next lead, its header. */
import { formatMonthYear, isoWeekNumber, monthNameShort, plusDays, startOfDay, startOfIsoWeek } from "../shared/dates";

export type CalendarViewKind = "day" | "week" | "month";

/** The loaded range in UNIX seconds: six weeks for a month, a week, or the day and the next five. */
export function rangeForView(view: CalendarViewKind, anchor: Date): { start: number; end: number } {
  let first: Date;
  let days: number;
  if (view === "month") {
    first = startOfIsoWeek(new Date(anchor.getFullYear(), anchor.getMonth(), 1));
    days = 42;
  } else if (view === "week") {
    first = startOfIsoWeek(anchor);
    days = 7;
  } else {
    first = startOfDay(anchor);
    days = 6;
  }
  const last = plusDays(first, days - 1);
  const end = new Date(last.getFullYear(), last.getMonth(), last.getDate(), 23, 59, 59, 999);
  return { start: Math.floor(first.getTime() / 1000), end: Math.floor(end.getTime() / 1000) };
}

/** The anchor one period on (`step` 1) or back (-1); a month moves to the 1st of the next. */
export function stepAnchor(view: CalendarViewKind, anchor: Date, step: 1 | -1): Date {
  if (view === "day") return plusDays(anchor, step);
  if (view === "week") return plusDays(anchor, 7 * step);
  return new Date(anchor.getFullYear(), anchor.getMonth() + step, 1);
}

/** The header's label; the sublabel is built by the view, which has the translated texts. */
export function headerLabel(view: CalendarViewKind, anchor: Date): string {
  if (view !== "week") return formatMonthYear(anchor);
  const monday = startOfIsoWeek(anchor);
  const sunday = plusDays(monday, 6);
  return `${monday.getDate()} ${monthNameShort(monday.getMonth())} – ${sunday.getDate()} ${monthNameShort(sunday.getMonth())} ${sunday.getFullYear()}`;
}

export function headerWeek(view: CalendarViewKind, anchor: Date): number {
  return isoWeekNumber(view === "week" ? startOfIsoWeek(anchor) : anchor);
}

/** The new-event slot of the anchor's day: 09:00 to 10:00. */
export function newEventSlot(anchor: Date): { start: number; end: number } {
  const start = new Date(anchor.getFullYear(), anchor.getMonth(), anchor.getDate(), 9);
  return { start: start.getTime(), end: new Date(anchor.getFullYear(), anchor.getMonth(), anchor.getDate(), 10).getTime() };
}
