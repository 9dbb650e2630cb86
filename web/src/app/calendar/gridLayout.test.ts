import { describe, expect, it } from "vitest";
import { useTimeZone } from "../../testing/timeZone";
import { blockGeometry, eventsOfDay, layoutLanes, monthCellEvents, monthGridDays, slotAt } from "./gridLayout";
import type { CalendarViewEvent } from "./calendarData";

// The week of 27 October 2025 holds Europe's change back to winter time (Sunday 26 October is the
// day before) and America's one week later; both zones are checked across such a week.
const WEEK: Array<[string, number, number]> = [
  ["Europe/Stockholm", 9, 26],
  ["America/Los_Angeles", 10, 2],
];

function ev(id: string, start: Date, end: Date): CalendarViewEvent {
  return { id, start, end } as CalendarViewEvent;
}

describe.each(WEEK)("the grids in %s", (zone, month, changeDay) => {
  useTimeZone(zone);
  const at = (day: number, h: number, m = 0) => new Date(2025, month - 1, day, h, m);

  it("puts overlapping events in lanes, touching ones in separate clusters, and equal starts longest first", () => {
    const d = changeDay;
    const lanes = layoutLanes([ev("a", at(d, 10), at(d, 11)), ev("b", at(d, 10, 30), at(d, 11, 30)), ev("c", at(d, 11), at(d, 12))]);
    expect(lanes.map((l) => [l.event.id, l.lane, l.lanes])).toEqual([["a", 0, 2], ["b", 1, 2], ["c", 0, 2]]);
    const touching = layoutLanes([ev("x", at(d, 9), at(d, 10)), ev("y", at(d, 10), at(d, 11))]);
    expect(touching.map((l) => [l.event.id, l.lane, l.lanes])).toEqual([["x", 0, 1], ["y", 0, 1]]);
    const same = layoutLanes([ev("short", at(d, 9), at(d, 10)), ev("long", at(d, 9), at(d, 12)), ev("mid", at(d, 9), at(d, 11))]);
    expect(same.map((l) => [l.event.id, l.lane])).toEqual([["long", 0], ["mid", 1], ["short", 2]]);
    const geometry = blockGeometry(lanes[1]!.event, at(d, 0), 1, 2, 44);
    expect([geometry.leftPercent, geometry.widthPercent, geometry.leftPx, geometry.widthPx]).toEqual([50, 50, 3, -5]);
  });

  it("draws a 5-minute event at the least height without its time line", () => {
    const g = blockGeometry(ev("s", at(changeDay, 9), at(changeDay, 9, 5)), at(changeDay, 0), 0, 1, 44);
    expect([g.top, g.height, g.showTime, g.paddingY]).toEqual([9 * 44, 18, false, 2]);
    const hour = blockGeometry(ev("h", at(changeDay, 9), at(changeDay, 10)), at(changeDay, 0), 0, 1, 44);
    expect([hour.height, hour.showTime, hour.paddingY]).toEqual([41, true, 4]);
  });

  it("splits an event over midnight, keeps one ending at 00:00 on its day, across the clock change", () => {
    // From the evening before the change into the changed day, and from it into the next.
    for (const d of [changeDay - 1, changeDay]) {
      const night = ev("n", at(d, 22), at(d + 1, 2));
      const first = blockGeometry(night, at(d, 0), 0, 1, 44);
      const second = blockGeometry(night, at(d + 1, 0), 0, 1, 44);
      expect([first.top, first.top + first.height + 3]).toEqual([22 * 44, 24 * 44]);
      expect([second.top, second.height]).toEqual([0, 2 * 44 - 3]);
      expect([eventsOfDay([night], at(d, 0)).length, eventsOfDay([night], at(d + 1, 0)).length]).toEqual([1, 1]);
      const toMidnight = ev("m", at(d, 23), at(d + 1, 0));
      expect([eventsOfDay([toMidnight], at(d, 0)).length, eventsOfDay([toMidnight], at(d + 1, 0)).length]).toEqual([1, 0]);
    }
  });

  it("proposes a quarter-hour slot for a double click and no start past 23:45", () => {
    for (const d of [changeDay - 1, changeDay, changeDay + 1]) {
      const late = slotAt(at(d, 0), (23 * 60 + 58) / 60 * 44, 44);
      expect([late.start.getHours(), late.start.getMinutes(), late.end.getDate(), late.end.getHours(), late.end.getMinutes()]).toEqual([23, 45, at(d + 1, 0).getDate(), 0, 45]);
      const morning = slotAt(at(d, 0), 9.1 * 44, 44);
      expect([morning.start.getHours(), morning.start.getMinutes(), morning.end.getHours()]).toEqual([9, 0, 10]);
      expect(slotAt(at(d, 0), -20, 44).start.getHours()).toBe(0);
    }
  });

  it("lays a month page of 42 days from a Monday, three chips a day and the rest counted", () => {
    const days = monthGridDays(at(15, 12));
    expect(days.length).toBe(42);
    expect(days[0]!.getDay()).toBe(1);
    expect(days.every((day, i) => i === 0 || day.getTime() > days[i - 1]!.getTime())).toBe(true);
    expect(days.every((day) => day.getHours() === 0)).toBe(true);
    const five = [9, 10, 11, 12, 13].map((h) => ev(`e${h}`, at(changeDay, h), at(changeDay, h, 30)));
    const cell = monthCellEvents(five, at(changeDay, 0));
    expect([cell.chips.map((c) => c.id), cell.overflow]).toEqual([["e9", "e10", "e11"], 2]);
  });
});

describe("a month whose 1st is a Monday", () => {
  useTimeZone("Europe/Stockholm");
  it("starts on that 1st", () => {
    const days = monthGridDays(new Date(2025, 8, 20));
    expect([days[0]!.getMonth(), days[0]!.getDate(), days[41]!.getMonth(), days[41]!.getDate()]).toEqual([8, 1, 9, 12]);
  });
});
