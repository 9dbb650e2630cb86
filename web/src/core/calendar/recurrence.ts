/**
 * Series expansion. Rules run on floating dates, whose UTC fields are the wall clock in the series'
 * zone, so a weekly 09:00 meeting stays at 09:00 local time when the clocks change and its
 * absolute start moves by the offset change.
 */
import { RRule, type Options } from "rrule";
import type { DbCalendarEvent } from "./calendarRecords";
import { epochToWallClock, getLocalTimeZone, wallClockToEpoch } from "./timeZones";

/** One occurrence of a range. */
export interface ExpandedEvent {
  /** The row it comes from: the master for a generated occurrence, else the row itself. */
  source: DbCalendarEvent;
  startTime: number;
  endTime: number;
  isRecurring: boolean;
  /** The start that names the occurrence within its series; a single's own start. */
  occurrenceStart: number;
  masterId: string | null;
}

const DAY_MS = 86_400_000;

function toFloating(epochSeconds: number, zone: string): Date {
  const w = epochToWallClock(epochSeconds, zone);
  return new Date(Date.UTC(w.year, w.month - 1, w.day, w.hour, w.minute, w.second));
}

function fromFloating(date: Date, zone: string): number {
  return wallClockToEpoch(
    {
      year: date.getUTCFullYear(),
      month: date.getUTCMonth() + 1,
      day: date.getUTCDate(),
      hour: date.getUTCHours(),
      minute: date.getUTCMinutes(),
      second: date.getUTCSeconds(),
    },
    zone,
  );
}

// Rules that repeat every so many days or weeks on fixed weekdays, with nothing counted from the
// series' start: any start a whole number of periods later generates the same dates from there on.
const PERIODIC_KEYS = new Set(["freq", "interval", "byweekday", "until", "wkst"]);

function periodDays(options: Partial<Options>): number | null {
  if (options.freq !== RRule.WEEKLY && options.freq !== RRule.DAILY) return null;
  if (Object.keys(options).some((key) => !PERIODIC_KEYS.has(key))) return null;
  const weekdays = options.byweekday === null || options.byweekday === undefined ? [] : [options.byweekday].flat();
  if (weekdays.some((d) => typeof d === "object" && d.n !== undefined && d.n !== null)) return null;
  const interval = options.interval ?? 1;
  if (!Number.isInteger(interval) || interval < 1) return null;
  return interval * (options.freq === RRule.WEEKLY ? 7 : 1);
}

// Monthly and yearly rules whose dates are picked within each month or year alone: moving the start
// by a whole number of periods, to the same day of a month that has it, keeps every later date.
const CALENDAR_PERIOD_KEYS = new Set(["freq", "interval", "byweekday", "bymonthday", "bysetpos", "bymonth", "until", "wkst"]);

function periodMonths(options: Partial<Options>): number | null {
  if (options.freq !== RRule.MONTHLY && options.freq !== RRule.YEARLY) return null;
  if (Object.keys(options).some((key) => !CALENDAR_PERIOD_KEYS.has(key))) return null;
  const interval = options.interval ?? 1;
  if (!Number.isInteger(interval) || interval < 1) return null;
  return interval * (options.freq === RRule.YEARLY ? 12 : 1);
}

/** `start` moved by whole periods of `months` to the last such start a period or more before `from`. */
function nearMonthlyStart(start: Date, from: Date, months: number): number {
  const elapsed = (from.getUTCFullYear() - start.getUTCFullYear()) * 12 + (from.getUTCMonth() - start.getUTCMonth());
  const day = start.getUTCDate();
  // A start on the 31st (or 29 February) can only move to a month (or year) that has that day.
  for (let periods = Math.floor(elapsed / months) - 1; periods > 0; periods -= 1) {
    const moved = new Date(
      Date.UTC(start.getUTCFullYear(), start.getUTCMonth() + periods * months, day, start.getUTCHours(), start.getUTCMinutes(), start.getUTCSeconds()),
    );
    if (moved.getUTCDate() === day) return moved.getTime();
  }
  return start.getTime();
}

/**
 * The master's rule on the floating scale of its zone, or null when it has none it can read. With
 * `from`, a rule that repeats on a fixed period starts from its last period well before `from`
 * rather than from the master's start: the library walks every date from the start, and a weekly
 * meeting of some years would otherwise be walked week by week on every read of a month (and a
 * monthly one month by month).
 */
export function buildSeriesRule(master: DbCalendarEvent, zone: string, from?: Date): RRule | null {
  const text = (master.rrule ?? "").replace(/^RRULE:/i, "").trim();
  if (!text) return null;
  try {
    const options = RRule.parseString(text);
    if (options.freq === undefined) return null;
    let start = toFloating(master.start_time, zone).getTime();
    const days = from ? periodDays(options) : null;
    if (from && days !== null) {
      const period = days * DAY_MS;
      const periods = Math.floor((from.getTime() - start) / period) - 1;
      if (periods > 0) start += periods * period;
    }
    const months = from && days === null ? periodMonths(options) : null;
    if (from && months !== null) start = nearMonthlyStart(new Date(start), from, months);
    return new RRule({ ...options, tzid: null, dtstart: new Date(start) });
  } catch {
    return null;
  }
}

function exdatesOf(json: string | null): Set<number> {
  try {
    const list: unknown = json ? JSON.parse(json) : [];
    return new Set(Array.isArray(list) ? list.filter((n): n is number => typeof n === "number") : []);
  } catch {
    return new Set();
  }
}

const overlaps = (start: number, end: number, rangeStart: number, rangeEnd: number) => start < rangeEnd && end > rangeStart;

/** The master's occurrences in the range, less excluded starts and starts its overrides replace. */
export function expandSeries(
  master: DbCalendarEvent,
  overrides: readonly DbCalendarEvent[],
  rangeStart: number,
  rangeEnd: number,
): ExpandedEvent[] {
  const zone = master.start_tz || getLocalTimeZone();
  const after = new Date(toFloating(rangeStart, zone).getTime() - DAY_MS);
  const before = new Date(toFloating(rangeEnd, zone).getTime() + DAY_MS);
  const rule = buildSeriesRule(master, zone, after);
  if (!rule) return [];
  const duration = Math.max(0, master.end_time - master.start_time);
  const skipped = exdatesOf(master.exdate);
  for (const o of overrides) if (o.recurrence_id !== null) skipped.add(o.recurrence_id);
  const occurrences: ExpandedEvent[] = [];
  for (const date of rule.between(after, before, true)) {
    const start = fromFloating(date, zone);
    if (skipped.has(start)) continue;
    const end = start + duration;
    if (!overlaps(start, end, rangeStart, rangeEnd)) continue;
    occurrences.push({
      source: master,
      startTime: start,
      endTime: end,
      isRecurring: true,
      occurrenceStart: start,
      masterId: master.id,
    });
  }
  return occurrences;
}

/**
 * Generated occurrences, then overrides that stay in the range, then singles and orphans, sorted by
 * start (stably, so equal starts keep that order). Cancelled singles are left to the callers.
 */
export function mergeOccurrences(
  masters: readonly DbCalendarEvent[],
  overrides: readonly DbCalendarEvent[],
  singles: readonly DbCalendarEvent[],
  rangeStart: number,
  rangeEnd: number,
): ExpandedEvent[] {
  const byMaster = new Map<string, DbCalendarEvent[]>();
  for (const o of overrides) {
    if (!o.master_event_id) continue;
    const group = byMaster.get(o.master_event_id);
    if (group) group.push(o);
    else byMaster.set(o.master_event_id, [o]);
  }
  const result: ExpandedEvent[] = [];
  for (const master of masters) result.push(...expandSeries(master, byMaster.get(master.id) ?? [], rangeStart, rangeEnd));
  for (const o of overrides) {
    if ((o.status ?? "").toLowerCase() === "cancelled" || !overlaps(o.start_time, o.end_time, rangeStart, rangeEnd)) continue;
    result.push({
      source: o,
      startTime: o.start_time,
      endTime: o.end_time,
      isRecurring: true,
      occurrenceStart: o.recurrence_id ?? o.start_time,
      masterId: o.master_event_id,
    });
  }
  for (const row of singles) {
    result.push({
      source: row,
      startTime: row.start_time,
      endTime: row.end_time,
      isRecurring: false,
      occurrenceStart: row.start_time,
      masterId: null,
    });
  }
  return result.sort((a, b) => a.startTime - b.startTime);
}
