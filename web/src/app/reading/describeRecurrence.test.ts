import { afterEach, describe, expect, it } from "vitest";
import { activateCatalogue, i18n } from "../../locales";
import { describeRecurrence, type RecurrenceInput } from "./describeRecurrence";

// 09:00–09:30 in Stockholm on a winter Monday.
const NINE = Date.UTC(2025, 0, 6, 8, 0) / 1000;
const timed = (rrule: string): RecurrenceInput => ({ rrule, startTime: NINE, endTime: NINE + 1800, isAllDay: false, timeZone: "Europe/Stockholm" });
const allDay = (rrule: string): RecurrenceInput => ({ rrule, startTime: NINE, endTime: NINE + 86_400, isAllDay: true });

afterEach(() => {
  activateCatalogue("en");
});

describe("describeRecurrence", () => {
  it.each([
    [timed("FREQ=WEEKLY;BYDAY=MO,WE"), "Occurs every Monday and Wednesday 09:00 AM to 09:30 AM", "Inträffar varje måndag och onsdag 09:00 till 09:30"],
    [timed("RRULE:FREQ=WEEKLY;BYDAY=TU,TH,FR"), "Occurs every Tuesday, Thursday, and Friday 09:00 AM to 09:30 AM", "Inträffar varje tisdag, torsdag och fredag 09:00 till 09:30"],
    [allDay("FREQ=MONTHLY;BYDAY=-1FR"), "Occurs on the last Friday of the month", "Inträffar den sista fredagen i månaden"],
    [allDay("FREQ=MONTHLY;BYDAY=2TU"), "Occurs on the second Tuesday of the month", "Inträffar den andra tisdagen i månaden"],
    [timed("FREQ=MONTHLY;INTERVAL=2;BYDAY=1MO"), "Occurs every other month 09:00 AM to 09:30 AM", "Inträffar varannan månad 09:00 till 09:30"],
    [timed("FREQ=MONTHLY;INTERVAL=3;BYDAY=1MO"), "Occurs every 3 months 09:00 AM to 09:30 AM", "Inträffar var 3:e månad 09:00 till 09:30"],
    [allDay("FREQ=MONTHLY;BYDAY=5MO"), "Occurs every month", "Inträffar varje månad"],
    [allDay("FREQ=MONTHLY;BYMONTHDAY=15,20"), "Occurs every month on day 15", "Inträffar varje månad den 15:e"],
    [allDay("FREQ=DAILY;COUNT=5"), "Occurs every day, 5 times", "Inträffar varje dag, 5 gånger"],
    [allDay("FREQ=WEEKLY;INTERVAL=2;UNTIL=20250630T000000Z"), "Occurs every other week, until June 30, 2025", "Inträffar varannan vecka, till och med 30 juni 2025"],
    [allDay("FREQ=YEARLY;COUNT=3;UNTIL=20301231T235959Z"), "Occurs every year, until December 31, 2030", "Inträffar varje år, till och med 31 december 2030"],
  ])("%j reads %j in English and %j in Swedish", (input, english, swedish) => {
    activateCatalogue("en");
    expect(describeRecurrence(input, i18n)).toBe(english);
    activateCatalogue("sv");
    expect(describeRecurrence(input, i18n)).toBe(swedish);
  });

  it("shows the times in the event's zone, and in the machine's own when the zone is unknown", () => {
    activateCatalogue("sv");
    const newYork = { ...timed("FREQ=DAILY"), timeZone: "America/New_York" };
    expect(describeRecurrence(newYork, i18n)).toBe("Inträffar varje dag 03:00 till 03:30");
    const unknown = { ...timed("FREQ=DAILY"), timeZone: "Not/A_Zone" };
    const local = new Intl.DateTimeFormat("sv", { hour: "2-digit", minute: "2-digit" }).format(new Date(NINE * 1000));
    expect(describeRecurrence(unknown, i18n)).toMatch(new RegExp(`^Inträffar varje dag ${local} till `));
  });

  it("falls back to Swedish names when the i18n object has no language", () => {
    activateCatalogue("sv");
    expect(describeRecurrence(allDay("FREQ=WEEKLY;BYDAY=SU"), { _: (id, values) => i18n._(id, values), locale: "" })).toBe("Inträffar varje söndag");
  });

  it.each(["FREQ=HOURLY;INTERVAL=2", "FREQ=MINUTELY", "FREQ=SECONDLY", "not a rule", ""])("has nothing to say for %j", (rrule) => {
    expect(describeRecurrence(allDay(rrule), i18n)).toBeNull();
    expect(describeRecurrence(timed(rrule), i18n)).toBeNull();
  });
});
