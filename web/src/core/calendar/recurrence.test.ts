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

describe("expanding periodic series from near the range", () => {
  useTimeZone("America/Los_Angeles");

  it("gives the same occurrences as walking from the series' start, for 400 random series", () => {
    const random = seededRandom(160);
    const differing: unknown[] = [];
    let withOccurrences = 0;
    for (let i = 0; i < 400; i += 1) {
      const rangeStart = Date.UTC(2026, Math.floor(random() * 12), 1 + Math.floor(random() * 28)) / 1000;
      const rangeEnd = rangeStart + (1 + Math.floor(random() * 40)) * DAY;
      const text = rule(random);
      const m = master(random, text, rangeStart - Math.floor(random() * 1500 * DAY));
      const walked = expandSeries({ ...m, rrule: `${text};COUNT=100000` }, [], rangeStart, rangeEnd).map((o) => o.startTime);
      const near = expandSeries(m, [], rangeStart, rangeEnd).map((o) => o.startTime);
      if (walked.join() !== near.join()) differing.push([text, m.start_time, rangeStart, walked, near]);
      if (near.length > 0) withOccurrences += 1;
    }
    expect(differing).toEqual([]);
    // Most draws land occurrences in their range, so the comparison is not between empty lists.
    expect(withOccurrences).toBeGreaterThan(200);
  });
});
