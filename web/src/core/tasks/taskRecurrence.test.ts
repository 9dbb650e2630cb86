import { describe, expect, it } from "vitest";
import { useTimeZone } from "../../testing/timeZone";
import { rollForward, rruleToTaskState, taskStateToRrule, type TaskRecurrenceState } from "./taskRecurrence";

// Stockholm moves its clocks on 29 March 2026; Auckland, whose noon is the previous day in UTC,
// on 5 April 2026.
describe.each(["Europe/Stockholm", "Pacific/Auckland"])("task recurrence in %s", (zone) => {
  useTimeZone(zone);

  describe("rruleToTaskState", () => {
    const defaults = {
      freq: "weekly",
      interval: 1,
      weekdaysOnly: false,
      monthlyMode: "monthday",
      yearlyMode: "monthday",
      end: "never",
      count: 10,
      untilDate: "",
    } as const;

    it.each([
      ["no rule", null, "2026-03-02", { byday: ["MO"], weekday: "MO", ordinal: 1, monthday: 2, month: 3 }],
      ["an empty rule", "", "2026-12-29T10:00:00Z", { byday: ["TU"], weekday: "TU", ordinal: -1, monthday: 29, month: 12 }],
      ["text that is no rule", "garbage", "2026-01-31", { byday: ["SA"], weekday: "SA", ordinal: -1, monthday: 31, month: 1 }],
      ["an unknown weekday", "FREQ=WEEKLY;BYDAY=XX", "2026-02-28", { byday: ["SA"], weekday: "SA", ordinal: 4, monthday: 28, month: 2 }],
      ["a frequency the dialog lacks", "FREQ=HOURLY", "2026-05-08", { byday: ["FR"], weekday: "FR", ordinal: 2, monthday: 8, month: 5 }],
      ["a count that is no number", "FREQ=DAILY;COUNT=abc", "2026-05-15", { byday: ["FR"], weekday: "FR", ordinal: 3, monthday: 15, month: 5 }],
    ])("gives the anchor's defaults for %s", (_, rule, anchor, expected) => {
      expect(rruleToTaskState(rule, anchor)).toEqual({ ...defaults, ...expected });
    });

    it.each([
      ["weekly Monday to Friday", "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR", { freq: "daily", weekdaysOnly: true, interval: 1, byday: ["MO", "TU", "WE", "TH", "FR"] }],
      ["the work week in any order", "FREQ=WEEKLY;BYDAY=FR,MO,WE,TU,TH", { freq: "daily", weekdaysOnly: true }],
      ["the work week every other week", "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TU,WE,TH,FR", { freq: "weekly", weekdaysOnly: false, interval: 2, byday: ["MO", "TU", "WE", "TH", "FR"] }],
      ["weekly days out of order", "FREQ=WEEKLY;BYDAY=SU,MO", { freq: "weekly", byday: ["MO", "SU"], weekday: "MO" }],
      ["the last weekday of the month", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", { freq: "monthly", monthlyMode: "lastweekday" }],
      ["the first weekday of the month", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=1", { freq: "monthly", monthlyMode: "weekday", weekday: "MO", ordinal: 1 }],
      ["a fifth Thursday", "FREQ=MONTHLY;BYDAY=TH;BYSETPOS=5", { monthlyMode: "weekday", weekday: "TH", ordinal: 4 }],
      ["a second-to-last Friday", "FREQ=MONTHLY;BYDAY=FR;BYSETPOS=-2", { monthlyMode: "weekday", weekday: "FR", ordinal: -1 }],
      ["an ordinal written before the day", "FREQ=MONTHLY;BYDAY=2TU", { monthlyMode: "weekday", weekday: "TU", ordinal: 2 }],
      ["a negative ordinal before the day", "FREQ=MONTHLY;BYDAY=-3FR", { monthlyMode: "weekday", weekday: "FR", ordinal: -1 }],
      ["a month day every quarter", "FREQ=MONTHLY;BYMONTHDAY=15;INTERVAL=3", { freq: "monthly", monthlyMode: "monthday", monthday: 15, interval: 3 }],
      ["a yearly weekday", "FREQ=YEARLY;BYMONTH=7;BYDAY=SU;BYSETPOS=-1", { freq: "yearly", yearlyMode: "weekday", month: 7, weekday: "SU", ordinal: -1 }],
      ["a yearly date", "FREQ=YEARLY;BYMONTH=12;BYMONTHDAY=24", { freq: "yearly", yearlyMode: "monthday", month: 12, monthday: 24 }],
      ["a count above the dialog's limit", "FREQ=DAILY;COUNT=1500", { freq: "daily", end: "count", count: 999 }],
      ["an end date", "FREQ=DAILY;UNTIL=20261231T235959Z", { end: "until", untilDate: "2026-12-31", count: 10 }],
      ["the prefix of a calendar file", "RRULE:FREQ=DAILY;INTERVAL=4", { freq: "daily", interval: 4 }],
    ])("reads %s", (_, rule, expected) => {
      expect(rruleToTaskState(rule, "2026-03-02")).toMatchObject(expected);
    });

    it("takes what the rule leaves open from the anchor", () => {
      expect(rruleToTaskState("FREQ=MONTHLY;BYDAY=WE;BYSETPOS=3", "2026-08-14")).toMatchObject({ monthday: 14, month: 8, byday: ["FR"] });
    });
  });

  describe("taskStateToRrule", () => {
    it.each([
      "FREQ=DAILY",
      "FREQ=DAILY;INTERVAL=3",
      "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR",
      "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;INTERVAL=2",
      "FREQ=WEEKLY;BYDAY=TU,TH;INTERVAL=2",
      "FREQ=MONTHLY;BYMONTHDAY=31",
      "FREQ=MONTHLY;BYDAY=WE;BYSETPOS=3;INTERVAL=6",
      "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
      "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29",
      "FREQ=YEARLY;BYMONTH=11;BYDAY=TH;BYSETPOS=4;INTERVAL=2",
      "FREQ=WEEKLY;BYDAY=SA;UNTIL=20261231T235959Z",
      "FREQ=DAILY;COUNT=5",
    ])("round-trips %s", (rule) => {
      expect(taskStateToRrule(rruleToTaskState(rule, "2026-03-02"))).toBe(rule);
    });

    const base = rruleToTaskState(null, "2026-03-02");
    it.each<[string, Partial<TaskRecurrenceState>, string]>([
      ["the defaults", {}, "FREQ=WEEKLY;BYDAY=MO"],
      ["weekly without a day", { byday: [] }, "FREQ=WEEKLY;BYDAY=MO"],
      ["weekly days chosen out of order", { byday: ["SU", "WE"] }, "FREQ=WEEKLY;BYDAY=WE,SU"],
      ["weekdays only with a stale interval", { freq: "daily", weekdaysOnly: true, interval: 3 }, "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR"],
      ["a weekday choice left over on a weekly rule", { weekdaysOnly: true, interval: 2, byday: ["FR"] }, "FREQ=WEEKLY;BYDAY=FR;INTERVAL=2"],
      ["a fractional interval", { freq: "daily", interval: 2.7 }, "FREQ=DAILY;INTERVAL=2"],
      ["the first weekday of a month", { freq: "monthly", monthlyMode: "weekday", weekday: "TU", ordinal: 1 }, "FREQ=MONTHLY;BYDAY=TU;BYSETPOS=1"],
      ["a yearly date from the anchor", { freq: "yearly" }, "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=2"],
      ["an end date not yet chosen", { end: "until", untilDate: "" }, "FREQ=WEEKLY;BYDAY=MO"],
      ["an end date that does not exist", { end: "until", untilDate: "2026-02-30" }, "FREQ=WEEKLY;BYDAY=MO"],
      ["an end date kept while the end is a count", { end: "count", count: 3, untilDate: "2026-05-01" }, "FREQ=WEEKLY;BYDAY=MO;COUNT=3"],
      ["a count of none", { end: "count", count: 0 }, "FREQ=WEEKLY;BYDAY=MO"],
      ["a count kept while the series never ends", { end: "never", count: 4 }, "FREQ=WEEKLY;BYDAY=MO"],
    ])("writes %s", (_, change, rule) => {
      expect(taskStateToRrule({ ...base, ...change })).toBe(rule);
    });
  });

  describe("rollForward", () => {
    it.each<[string, string, string, string]>([
      ["a weekly task with a count", "FREQ=WEEKLY;BYDAY=MO;COUNT=3", "2026-03-02", "2026-03-09|FREQ=WEEKLY;BYDAY=MO;COUNT=2"],
      ["a daily task across Stockholm's clock change", "FREQ=DAILY", "2026-03-28", "2026-03-29|FREQ=DAILY"],
      ["a weekly task across Stockholm's clock change", "FREQ=WEEKLY;BYDAY=FR", "2026-03-27", "2026-04-03|FREQ=WEEKLY;BYDAY=FR"],
      ["a daily task across Auckland's clock change", "FREQ=DAILY", "2026-04-04", "2026-04-05|FREQ=DAILY"],
      ["a weekly task across Auckland's clock change", "FREQ=WEEKLY;BYDAY=SA", "2026-04-04", "2026-04-11|FREQ=WEEKLY;BYDAY=SA"],
      ["the work week from a Friday", "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR", "2026-03-06", "2026-03-09|FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR"],
      ["the last weekday of the month", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", "2026-03-31", "2026-04-30|FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1"],
      ["the 31st past a short month", "FREQ=MONTHLY;BYMONTHDAY=31", "2026-01-31", "2026-03-31|FREQ=MONTHLY;BYMONTHDAY=31"],
      ["a leap day", "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29", "2024-02-29", "2028-02-29|FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29"],
      ["every other day", "FREQ=DAILY;INTERVAL=2", "2026-03-02", "2026-03-04|FREQ=DAILY;INTERVAL=2"],
      ["a due date off the rule", "FREQ=MONTHLY;BYMONTHDAY=30", "2026-03-15", "2026-03-30|FREQ=MONTHLY;BYMONTHDAY=30"],
      ["a next date on the end date", "FREQ=WEEKLY;BYDAY=MO;UNTIL=20260309T235959Z", "2026-03-02", "2026-03-09|FREQ=WEEKLY;BYDAY=MO;UNTIL=20260309T235959Z"],
      ["a rule with the calendar prefix", "RRULE:FREQ=DAILY;COUNT=4", "2026-03-02", "2026-03-03|RRULE:FREQ=DAILY;COUNT=3"],
      ["the second-to-last occurrence", "FREQ=DAILY;COUNT=2", "2026-03-02", "2026-03-03|FREQ=DAILY;COUNT=1"],
      ["a fifth Monday", "FREQ=MONTHLY;BYDAY=MO;BYSETPOS=5", "2026-03-02", "2026-03-30|FREQ=MONTHLY;BYDAY=MO;BYSETPOS=5"],
      ["the last day of every month", "FREQ=MONTHLY;BYMONTHDAY=-1", "2026-02-28", "2026-03-31|FREQ=MONTHLY;BYMONTHDAY=-1"],
      ["a week starting on Sunday", "FREQ=WEEKLY;INTERVAL=2;BYDAY=SU;WKST=SU", "2026-03-01", "2026-03-15|FREQ=WEEKLY;INTERVAL=2;BYDAY=SU;WKST=SU"],
    ])("moves %s to its next date", (_, rule, due, expected) => {
      const [nextDue, nextRrule] = expected.split("|");
      expect(rollForward(rule, due)).toEqual({ nextDue, nextRrule });
    });

    it.each([
      ["the last occurrence", "FREQ=WEEKLY;BYDAY=MO;COUNT=1", "2026-03-02"],
      ["a count of none", "FREQ=WEEKLY;BYDAY=MO;COUNT=0", "2026-03-02"],
      ["a next date past the end date", "FREQ=WEEKLY;BYDAY=MO;UNTIL=20260308T120000Z", "2026-03-02"],
      ["a yearly date that never comes", "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30", "2026-03-02"],
      ["a daily rule on a date that never comes", "FREQ=DAILY;BYMONTH=4;BYMONTHDAY=31", "2026-03-02"],
      ["a sixth Monday", "FREQ=MONTHLY;BYDAY=MO;BYSETPOS=6", "2026-03-02"],
      ["a rule part the dialog never writes", "FREQ=YEARLY;BYYEARDAY=400", "2026-03-02"],
      ["text that is no rule", "garbage", "2026-03-02"],
      ["an empty rule", "", "2026-03-02"],
      ["an unknown weekday", "FREQ=WEEKLY;BYDAY=XX", "2026-03-02"],
      ["an interval of none", "FREQ=DAILY;INTERVAL=0", "2026-03-02"],
      ["a day that does not exist", "FREQ=DAILY", "2026-02-30"],
      ["no due date", "FREQ=DAILY", ""],
    ])("ends the series for %s", (_, rule, due) => {
      expect(rollForward(rule, due)).toBe("completed");
    });
  });
});
