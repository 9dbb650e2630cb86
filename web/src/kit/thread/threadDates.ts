/** Dates of the earlier thread views, in the web view's own locale and time zone. */

const DAY_MS = 86_400_000;

/** A message header's date: weekday, month, day, year and time. */
export function formatFullDate(ms: number): string {
  return new Date(ms).toLocaleString(undefined, {
    weekday: "short",
    month: "short",
    day: "numeric",
    year: "numeric",
    hour: "numeric",
    minute: "2-digit",
  });
}

const startOfDay = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();

/** A list row's short date: the time today, "Yesterday", the weekday within a week, else the date. */
export function formatListDate(ms: number, now: Date = new Date()): string {
  const date = new Date(ms);
  const today = startOfDay(now);
  const day = startOfDay(date);
  if (day === today) return date.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
  // The day before by the calendar, not 24 hours back: a daylight-saving day is 23 or 25 hours long.
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1).getTime();
  if (day === yesterday) return "Yesterday";
  if (Math.floor((now.getTime() - ms) / DAY_MS) < 7) return date.toLocaleDateString(undefined, { weekday: "short" });
  if (date.getFullYear() === now.getFullYear()) return date.toLocaleDateString(undefined, { month: "short", day: "numeric" });
  return date.toLocaleDateString(undefined, { month: "short", day: "numeric", year: "numeric" });
}
