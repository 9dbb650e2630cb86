import { describe, expect, it } from "vitest";
import { renderMessage } from "../../locales";
import { formatWhenHint, nextWeekday, parseTimePhrase, snoozeOptionsFor, type TimeOption, type Translate } from "./timePhrases";
import { useTimeZone } from "../../testing/timeZone";

const t: Translate = (id, values) => renderMessage(id, values);

useTimeZone("Europe/Stockholm");

// Dates are built inside the tests, once the zone is in force. Months count from 1 here.
const at = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi);
const pad = (n: number) => String(n).padStart(2, "0");
const local = (d: Date) =>
  `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
const shown = (options: TimeOption[]) => options.map((o) => `${o.label} | ${o.hint} | ${local(o.at)}`);

/** Wednesday 10 June 2026, 14:30: a 30-day month. */
const WEDNESDAY: [number, number, number, number, number] = [2026, 6, 10, 14, 30];

const STANDARD_AFTERNOON = [
  "Later today | 17:00 | 2026-06-10 17:00",
  "This evening | 18:00 | 2026-06-10 18:00",
  "Tomorrow | tmrw 08:00 | 2026-06-11 08:00",
  "Next week | mån 15 juni 08:00 | 2026-06-15 08:00",
  "In 2 weeks | ons 24 juni 08:00 | 2026-06-24 08:00",
  "Next month | ons 1 juli 08:00 | 2026-07-01 08:00",
];

describe("the palette's rows for a typed text", () => {
  // now, typed text, rows
  const CASES: [string, [number, number, number, number, number], string, string[]][] = [
    ["the standard list", WEDNESDAY, "", STANDARD_AFTERNOON],
    ["at 17:30 no evening, later today at 20:00", [2026, 6, 10, 17, 30], " ", [
      "Later today | 20:00 | 2026-06-10 20:00",
      ...STANDARD_AFTERNOON.slice(2),
    ]],
    ["at 20:00 neither", [2026, 6, 10, 20, 0], "", STANDARD_AFTERNOON.slice(2)],
    ["on Monday next week is seven days ahead", [2026, 6, 15, 10, 0], "next week", [
      "Next week | mån 22 juni 08:00 | 2026-06-22 08:00",
    ]],
    ["an hour already past: tomorrow, and the day in the next month", WEDNESDAY, "9", [
      "Tomorrow 09:00 | tmrw 09:00 | 2026-06-11 09:00",
      "9 juli | 08:00 | 2026-07-09 08:00",
    ]],
    ["a day still ahead this month", [2026, 6, 3, 14, 30], "9", [
      "Tomorrow 09:00 | tmrw 09:00 | 2026-06-04 09:00",
      "9 juni | 08:00 | 2026-06-09 08:00",
    ]],
    ["an hour still ahead: today, tomorrow and the day", WEDNESDAY, "15", [
      "Today 15:00 | today | 2026-06-10 15:00",
      "Tomorrow 15:00 | tmrw 15:00 | 2026-06-11 15:00",
      "15 juni | 08:00 | 2026-06-15 08:00",
    ]],
    ["minutes typed: no day of the month", WEDNESDAY, "9:30", ["Tomorrow 09:30 | tmrw 09:30 | 2026-06-11 09:30"]],
    ["minutes past 59 are no time", WEDNESDAY, "9:75", []],
    ["31 in a 30-day month: the 31st of July", WEDNESDAY, "31", ["31 juli | 08:00 | 2026-07-31 08:00"]],
    ["31 on the last of May: June lacks it", [2026, 5, 31, 14, 30], "31", ["31 juli | 08:00 | 2026-07-31 08:00"]],
    ["30 after January's: February lacks it", [2026, 1, 31, 14, 30], "30", ["30 mars | 08:00 | 2026-03-30 08:00"]],
    ["nästa alone", WEDNESDAY, "Nästa", [
      "Next Söndag | sön 14 juni 08:00 | 2026-06-14 08:00",
      "Next Måndag | mån 15 juni 08:00 | 2026-06-15 08:00",
      "Next Tisdag | tis 16 juni 08:00 | 2026-06-16 08:00",
      "Next Onsdag | ons 17 juni 08:00 | 2026-06-17 08:00",
      "Next Torsdag | tmrw 08:00 | 2026-06-11 08:00",
      "Next Fredag | fre 12 juni 08:00 | 2026-06-12 08:00",
      "Next Lördag | lör 13 juni 08:00 | 2026-06-13 08:00",
      "Next day | tmrw 08:00 | 2026-06-11 08:00",
      "Next week | mån 15 juni 08:00 | 2026-06-15 08:00",
      "Next month | ons 1 juli 08:00 | 2026-07-01 08:00",
    ]],
    ["nästa t", WEDNESDAY, "nästa t", [
      "Next Tisdag | tis 16 juni 08:00 | 2026-06-16 08:00",
      "Next Torsdag | tmrw 08:00 | 2026-06-11 08:00",
    ]],
    ["nasta man: the month, not Monday", WEDNESDAY, "nasta man", ["Next month | ons 1 juli 08:00 | 2026-07-01 08:00"]],
    ["a word still being typed falls back to the search words", WEDNESDAY, "nä", [
      "Next week | mån 15 juni 08:00 | 2026-06-15 08:00",
      "Next month | ons 1 juli 08:00 | 2026-07-01 08:00",
    ]],
    ["today's weekday is a week ahead", WEDNESDAY, "ons", ["Onsdag 08:00 | ons 17 juni 08:00 | 2026-06-17 08:00"]],
    ["om 2 tim", WEDNESDAY, "om 2 tim", ["In 2 hours | 16:30 | 2026-06-10 16:30"]],
    ["om 2h", WEDNESDAY, "om 2h", ["In 2 hours | 16:30 | 2026-06-10 16:30"]],
    ["om 45 minuter", WEDNESDAY, "om 45 minuter", ["In 45 minutes | 15:15 | 2026-06-10 15:15"]],
    ["om 3 dagar", WEDNESDAY, "om 3 dagar", ["In 3 days | lör 13 juni 08:00 | 2026-06-13 08:00"]],
    ["om 1 vecka", WEDNESDAY, "om 1 vecka", ["In 1 weeks | ons 17 juni 08:00 | 2026-06-17 08:00"]],
    ["two hours across the spring clock change", [2026, 3, 29, 1, 30], "om 2 tim", ["In 2 hours | 04:30 | 2026-03-29 04:30"]],
    ["a number of days no date can hold", WEDNESDAY, "om 999999999 dagar", []],
    ["om 2 without a unit: the search word", WEDNESDAY, "om 2", ["In 2 weeks | ons 24 juni 08:00 | 2026-06-24 08:00"]],
    ["i", WEDNESDAY, "i", ["Tomorrow 08:00 | tmrw 08:00 | 2026-06-11 08:00"]],
    ["a label's beginning", WEDNESDAY, "this", ["This evening | 18:00 | 2026-06-10 18:00"]],
    ["nothing", WEDNESDAY, "xyz", []],
  ];

  it.each(CASES)("%s", (_name, now, typed, rows) => {
    expect(shown(snoozeOptionsFor(typed, at(...now), t))).toEqual(rows);
  });

  it("English words are no phrase: the standard rows come from their search words only", () => {
    expect(parseTimePhrase("next week", at(...WEDNESDAY), t)).toEqual([]);
  });
});

describe("nextWeekday and formatWhenHint", () => {
  it("goes one to seven days ahead, at 08:00", () => {
    const wednesday = at(2026, 6, 10, 23, 59);
    expect([0, 1, 2, 3, 4, 5, 6].map((day) => local(nextWeekday(wednesday, day)))).toEqual([
      "2026-06-14 08:00",
      "2026-06-15 08:00",
      "2026-06-16 08:00",
      "2026-06-17 08:00",
      "2026-06-11 08:00",
      "2026-06-12 08:00",
      "2026-06-13 08:00",
    ]);
  });

  it("says tomorrow across a month's end, and names the platform's short month", () => {
    const now = at(2026, 1, 31, 9);
    expect(formatWhenHint(at(2026, 2, 1, 7, 5), now, t)).toBe("tmrw 07:05");
    expect(formatWhenHint(at(2026, 2, 2, 7, 5), now, t)).toBe("mån 2 feb. 07:05");
    expect(formatWhenHint(at(2027, 1, 31, 7, 5), now, t)).toBe("sön 31 jan. 07:05");
  });
});
