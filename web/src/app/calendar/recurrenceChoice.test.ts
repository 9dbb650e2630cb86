import { describe, expect, it } from "vitest";
import { useTimeZone } from "../../testing/timeZone";
import {
  countFromInput,
  defaultRecurrenceChoice,
  intervalOptions,
  recurrenceChoiceToRrule,
  rruleToRecurrenceChoice,
  type RecurrenceChoice,
} from "./recurrenceChoice";

describe.each(["Europe/Stockholm", "America/Los_Angeles"])("repetition choices in %s", (zone) => {
  useTimeZone(zone);

  it.each<[string, string, string, Partial<RecurrenceChoice>]>([
    ["workdays every other week round-trip", "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;INTERVAL=2", "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;INTERVAL=2", { preset: "weekdays", interval: 2 }],
    ["chosen weekdays stay whatever the date", "FREQ=WEEKLY;BYDAY=MO,WE", "FREQ=WEEKLY;BYDAY=MO,WE", { preset: "weekly", byday: ["MO", "WE"] }],
    ["an ordinal month rule becomes the day of the month", "FREQ=MONTHLY;BYDAY=1MO", "FREQ=MONTHLY;BYMONTHDAY=15", { preset: "monthly" }],
    ["both ends read as until", "FREQ=DAILY;UNTIL=20240630T235959Z;COUNT=4", "FREQ=DAILY;UNTIL=20240630T235959Z", { end: "until", untilDate: "2024-06-30" }],
    ["a count", "FREQ=YEARLY;COUNT=3", "FREQ=YEARLY;COUNT=3", { preset: "yearly", end: "count", count: 3 }],
    ["the prefix", "RRULE:FREQ=DAILY;INTERVAL=3", "FREQ=DAILY;INTERVAL=3", { preset: "daily", interval: 3 }],
  ])("%s", (_name, stored, rebuilt, fields) => {
    const choice = rruleToRecurrenceChoice(stored);
    expect(choice).toMatchObject(fields);
    // 2024-05-15 is a Wednesday.
    expect(recurrenceChoiceToRrule(choice, "2024-05-15")).toBe(rebuilt);
  });

  it.each([["FREQ=HOURLY"], ["not a rule"], [""], [null]])("%j reads as no repetition", (text) => {
    expect(rruleToRecurrenceChoice(text)).toEqual(defaultRecurrenceChoice());
  });

  it.each<[Partial<RecurrenceChoice>, string | null]>([
    [{ preset: "weekly", interval: 2 }, "FREQ=WEEKLY;BYDAY=WE;INTERVAL=2"],
    [{ preset: "monthly", end: "count", count: 6 }, "FREQ=MONTHLY;BYMONTHDAY=15;COUNT=6"],
    [{ preset: "daily", end: "until", untilDate: "2024-06-30" }, "FREQ=DAILY;UNTIL=20240630T235959Z"],
    [{ preset: "daily", end: "until", untilDate: "" }, "FREQ=DAILY"],
    [{ preset: "daily", end: "count", count: 0 }, "FREQ=DAILY"],
    [{ preset: "none", interval: 4 }, null],
  ])("%j on 2024-05-15 builds %s", (fields, rule) => {
    expect(recurrenceChoiceToRrule({ ...defaultRecurrenceChoice(), ...fields }, "2024-05-15")).toBe(rule);
  });

  it("offers the interval steps with the current one, and keeps counts within 1 to 999", () => {
    expect(intervalOptions(1)).toEqual([1, 2, 3, 4, 6]);
    expect(intervalOptions(5)).toEqual([1, 2, 3, 4, 5, 6]);
    expect(intervalOptions(12)).toEqual([1, 2, 3, 4, 6, 12]);
    expect(["", "abc", "0", "-3", "7", "2000"].map(countFromInput)).toEqual([1, 1, 1, 1, 7, 999]);
  });
});
