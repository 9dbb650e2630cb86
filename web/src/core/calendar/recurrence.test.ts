/**
 * Series that repeat on a fixed period are walked from near the range rather than from their
 * start; whatever the rule, zone and range, that gives exactly what the walk from the start gives.
 */
import { describe, expect, it } from "vitest";
import { seededRandom } from "../../testing/seededRandom";
import { useTimeZone } from "../../testing/timeZone";
import type { DbCalendarEvent } from "./calendarRecords";
import { expandSeries } from "./recurrence";

const DAY = 86_400;
const ZONES = ["Europe/Stockholm", "America/New_York", "Australia/Lord_Howe", "Asia/Kathmandu", ""];
const WEEKDAYS = ["MO", "TU", "WE", "TH", "FR", "SA", "SU"];

function master(random: () => number, rrule: string, start: number): DbCalendarEvent {
  const zone = ZONES[Math.floor(random() * ZONES.length)] ?? "";
  const row: Record<string, unknown> = {
    id: "m",
    google_event_id: "m",
    start_time: start,
    end_time: start + 1800,
    rrule,
    start_tz: zone || null,
  };
  return row as unknown as DbCalendarEvent;
}

function rule(random: () => number): string {
  const parts = [random() < 0.6 ? "FREQ=WEEKLY" : "FREQ=DAILY"];
  if (random() < 0.5) parts.push(`INTERVAL=${1 + Math.floor(random() * 3)}`);
  if (random() < 0.6) parts.push(`BYDAY=${WEEKDAYS.filter(() => random() < 0.4).join(",") || "MO"}`);
  if (random() < 0.3) parts.push("WKST=SU");
  if (random() < 0.3) parts.push(`UNTIL=2026${String(1 + Math.floor(random() * 12)).padStart(2, "0")}15T235959Z`);
  return parts.join(";");
}

const pick = <T>(random: () => number, list: readonly T[]): T => list[Math.floor(random() * list.length)] as T;

/** Monthly and yearly rules picking their dates by month day, weekday, nth weekday or set position. */
function calendarRule(random: () => number): string {
  const yearly = random() < 0.3;
  const parts = [yearly ? "FREQ=YEARLY" : "FREQ=MONTHLY"];
  if (random() < 0.5) parts.push(`INTERVAL=${1 + Math.floor(random() * 3)}`);
  if (yearly && random() < 0.5) parts.push(`BYMONTH=${pick(random, ["2", "3", "10", "2,8"])}`);
  const by = random();
  if (by < 0.25) parts.push(`BYMONTHDAY=${pick(random, ["1", "15", "29", "30", "31", "-1", "1,-1"])}`);
  else if (by < 0.5) parts.push(`BYDAY=${pick(random, ["2TU", "-1FR", "1MO,3MO", "4SU", "5WE"])}`);
  else if (by < 0.65) parts.push(`BYDAY=MO,TU,WE,TH,FR;BYSETPOS=${pick(random, ["1", "-1", "2,-2"])}`);
  if (random() < 0.2) parts.push("WKST=SU");
  if (random() < 0.25) parts.push(`UNTIL=2026${String(1 + Math.floor(random() * 12)).padStart(2, "0")}15T235959Z`);
  return parts.join(";");
}

/** A start anywhere in the `years` before the range, often on a day not every month has. */
function calendarStart(random: () => number, rangeStart: number, years: number): number {
  const back = new Date((rangeStart - Math.floor(random() * years * 365 * DAY)) * 1000);
  const day = random() < 0.4 ? pick(random, [29, 30, 31]) : 1 + Math.floor(random() * 28);
  const leap = random() < 0.1;
  return Date.UTC(leap ? 2016 : back.getUTCFullYear(), leap ? 1 : back.getUTCMonth(), leap ? 29 : day, 7 + Math.floor(random() * 12), 30) / 1000;
}

const CASES = [
  {
    kind: "weekly and daily",
    seed: 160,
    rule,
    start: (random: () => number, rangeStart: number) => rangeStart - Math.floor(random() * 1500 * DAY),
    days: 40,
    landed: 200,
  },
  { kind: "monthly and yearly", seed: 161, rule: calendarRule, start: (random: () => number, rangeStart: number) => calendarStart(random, rangeStart, 8), days: 400, landed: 200 },
];

describe("expanding periodic series from near the range", () => {
  useTimeZone("America/Los_Angeles");

  // Each case walks 400 series from their start, which takes a few seconds on a busy machine.
  it.each(CASES)("$kind: the same occurrences as walking from the series' start, for 400 random series", { timeout: 60_000 }, ({ seed, rule: draw, start, days, landed }) => {
    const random = seededRandom(seed);
    const differing: unknown[] = [];
    let withOccurrences = 0;
    for (let i = 0; i < 400; i += 1) {
      const rangeStart = Date.UTC(2026, Math.floor(random() * 12), 1 + Math.floor(random() * 28)) / 1000;
      const rangeEnd = rangeStart + (1 + Math.floor(random() * days)) * DAY;
      const text = draw(random);
      const m = master(random, text, start(random, rangeStart));
      const walked = expandSeries({ ...m, rrule: `${text};COUNT=100000` }, [], rangeStart, rangeEnd).map((o) => o.startTime);
      const near = expandSeries(m, [], rangeStart, rangeEnd).map((o) => o.startTime);
      if (walked.join() !== near.join()) differing.push([text, m.start_time, rangeStart, walked, near]);
      if (near.length > 0) withOccurrences += 1;
    }
    expect(differing).toEqual([]);
    // Most draws land occurrences in their range, so the comparison is not between empty lists.
    expect(withOccurrences).toBeGreaterThan(landed);
  });
});
