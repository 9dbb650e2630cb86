/**
 * The shared helpers as tables. Everything that reads the clock or the calendar runs once per
 * time zone: east of UTC with a European daylight-saving change, west of UTC, and far east with
 * the southern-hemisphere change, since day arithmetic done in milliseconds passes in one and
 * fails in another.
 */
import { afterEach, describe, expect, it } from "vitest";
import { activateCatalogue } from "../../locales";
import {
  accountLabel,
  avatarColor,
  avatarInitials,
  capitalizeFirst,
  categoryForView,
  currentLocale,
  endOfDay,
  folderDisplayName,
  formatFullDate,
  formatHourMinute,
  formatListDate,
  formatMonthYear,
  isHumanAddress,
  isoWeekDays,
  isoWeekNumber,
  isSameDay,
  isSystemLabelId,
  minutesSinceMidnight,
  monthNameLong,
  monthNameShort,
  parseThreadDragPayload,
  plusDays,
  relativeDayName,
  startOfDay,
  startOfIsoWeek,
  stripSubjectPrefixes,
  THREAD_DRAG_TYPE,
  weekdayNameLong,
  weekdayNameOf,
  writeThreadDragData,
} from "./helpers";
import { useTimeZone } from "../../testing/timeZone";

afterEach(() => {
  activateCatalogue("en");
});

describe("stripSubjectPrefixes", () => {
  it.each([
    ["SV: Re[2]: VB: Offert", "Offert"],
    ["RE:  SV[3] : fwd:Hej", "Hej"],
    ["  Aw: WG: Tr: Enc: ANT: Vs: Vf: Fw: möte", "möte"],
    ["Re [ 12 ] : status", "status"],
    ["Resume", "Resume"],
    ["Svar om offert", "Svar om offert"],
    ["Re: Antwort: offen", "Antwort: offen"],
    ["Fråga: Re: x", "Fråga: Re: x"],
    ["Re: Re:", ""],
    ["  Hej  ", "Hej"],
    ["", ""],
    [null, ""],
    [undefined, ""],
  ])("%j → %j", (subject, expected) => {
    expect(stripSubjectPrefixes(subject)).toBe(expected);
  });
});

describe("isHumanAddress", () => {
  it.each([
    ["info.team@firma.se", false],
    ["no_reply@bank.se", false],
    ["no-reply@x.se", false],
    ["No.Reply@x.se", false],
    ["no reply@x.se", false],
    ["noreply@x.se", false],
    ["DoNotReply@x.se", false],
    ["MAILER-DAEMON@mx.se", false],
    ["notifications@github.com", false],
    ["alert@x.se", false],
    ["support@x.se", false],
    ["newsletter@x.se", false],
    ["campaigns@x.se", false],
    ["digest@x.se", false],
    ["anna@em.sendgrid.net", false],
    ["anna@bounce.HubSpot.com", false],
    ["anna@notifications.example.se", false],
    ["information@firma.se", true],
    ["info2@firma.se", true],
    ["noah@x.se", true],
    ["anna@sendgrid", true],
    ["anna.berg@firma.se", true],
    ["", true],
  ])("%s → %s", (address, human) => {
    expect(isHumanAddress(address)).toBe(human);
  });
});

describe("accountLabel", () => {
  it.each([
    ["team@gmail.com", "Mail Team", "Mail @ Gmail"],
    ["anna.berg@firma.se", null, "Anna @ Firma"],
    ["anna.berg@firma.se", "  ", "Anna @ Firma"],
    [".hidden@x.se", "", ".hidden @ X"],
    ["nobody", "", "Nobody @ "],
    ["åsa@ö.se", "", "Åsa @ Ö"],
  ])("%s with %j → %j", (email, name, label) => {
    expect(accountLabel(email, name)).toBe(label);
  });
});

describe("avatars", () => {
  it.each([
    ["", "", "•"],
    [null, null, "•"],
    ["", "ab@x.se", "AX"],
    ["   ", "ab@x.se", "AX"],
    ["anna", "ab@x.se", "A"],
    ["anna berg lind", "ab@x.se", "AB"],
    ["  örjan   ek ", "", "ÖE"],
    ["😀 smile", "", "😀S"],
  ])("initials of %j and %j are %j", (name, email, initials) => {
    expect(avatarInitials(name, email)).toBe(initials);
  });

  // Expected colours from the Java string hash (a well-known 31-multiplier hash over UTF-16 code
  // units): "polygenelubricants" hashes to exactly −2^31, the one value whose absolute value
  // overflows 32 bits.
  it.each([
    ["a", "#5C7A4F"],
    ["hello", "#6B7A8F"],
    ["polygenelubricants", "#B4522A"],
    ["😀", "#A67C52"],
    ["", "#B4522A"],
  ])("%j is drawn in %s", (seed, color) => {
    expect(avatarColor(seed)).toBe(color);
  });
});

describe("folders and views", () => {
  it.each([
    ["INBOX", "Inkorg"],
    ["SENT", "Skickat"],
    ["ARCHIVE", "Arkiv"],
    ["archive", "Arkiv"],
    ["TRASH", "Papperskorg"],
    ["SPAM", "Skräppost"],
    ["DRAFT", "Utkast"],
    ["graph-AAMkADk", "Annan mapp"],
    ["Label_12", "Label_12"],
    ["folder-Kunder", "folder-Kunder"],
    ["constructor", "constructor"],
  ])("folder %s is shown as %j", (id, name) => {
    expect(folderDisplayName(id)).toBe(name);
  });

  it.each([
    ["inbox", "Primary"],
    ["updates", "Updates"],
    ["social", "Social"],
    ["promotions", "Promotions"],
    ["all", null],
    ["folder:Label_1", null],
    ["filter:abc", null],
    ["sent", null],
    ["toString", null],
  ])("view %s has category %j", (view, category) => {
    expect(categoryForView(view)).toBe(category);
  });

  it("counts every provider's system labels as system, and user labels as folders", () => {
    const system = ["INBOX", "ARCHIVE", "archive", "all-mail", "IMPORTANT", "OUTBOX", "CHAT", "UNREAD", "SNOOZED", "CATEGORY_FORUMS", "CATEGORY_NEW"];
    const user = ["Label_1", "folder-Arkiv", "graph-AAMk", "inbox-old"];
    expect(system.filter((id) => !isSystemLabelId(id))).toEqual([]);
    expect(user.filter(isSystemLabelId)).toEqual([]);
  });
});

describe("thread drag data", () => {
  it("carries the payload under its own type and the subject as plain text, as a move", () => {
    const entries = new Map<string, string>();
    const data = { setData: (type: string, value: string) => entries.set(type, value), effectAllowed: "all" };
    writeThreadDragData(data as unknown as DataTransfer, { threadId: "t1", fromAddress: "a@x.se", subject: "Offert" });
    expect(THREAD_DRAG_TYPE).toBe("application/x-dariv-thread");
    expect(JSON.parse(entries.get(THREAD_DRAG_TYPE) ?? "")).toEqual({ threadId: "t1", fromAddress: "a@x.se", subject: "Offert" });
    expect(entries.get("text/plain")).toBe("Offert");
    expect(data.effectAllowed).toBe("move");
  });

  it("reads back a payload and refuses what is not one", () => {
    expect(parseThreadDragPayload('{"threadId":"t1","fromAddress":7}')).toEqual({ threadId: "t1", fromAddress: "", subject: "" });
    for (const bad of ["", "not json", "null", '"t1"', '{"threadId":""}', '{"subject":"x"}']) {
      expect(() => parseThreadDragPayload(bad), bad).toThrow();
    }
  });
});

describe("locale texts", () => {
  it("follows the active catalogue", () => {
    expect(currentLocale()).toBe("en");
    activateCatalogue("sv");
    expect(currentLocale()).toBe("sv");
  });

  it.each([
    ["", ""],
    [null, null],
    [undefined, undefined],
    ["ärende", "Ärende"],
    ["Redan", "Redan"],
    ["😀x", "😀x"],
  ])("capitalizeFirst(%j) is %j", (text, expected) => {
    expect(capitalizeFirst(text)).toBe(expected);
  });

  it.each([
    ["sv", ["I förrgår", "Igår", "Idag", "Imorgon"]],
    ["en", ["2 days ago", "Yesterday", "Today", "Tomorrow"]],
    ["da", ["I forgårs", "I går", "I dag", "I morgen"]],
    ["de", ["Vorgestern", "Gestern", "Heute", "Morgen"]],
  ])("relative day names in %s (only Swedish joins the two words)", (locale, names) => {
    activateCatalogue(locale);
    expect([-2, -1, 0, 1].map(relativeDayName)).toEqual(names);
  });
});

const ZONES: Array<{ zone: string; januaryOffset: number; springForward: [number, number, number] }> = [
  // Offsets in January as getTimezoneOffset gives them; the Sunday on which the clocks go forward in 2026.
  { zone: "Europe/Stockholm", januaryOffset: -60, springForward: [2026, 2, 29] },
  { zone: "America/Los_Angeles", januaryOffset: 480, springForward: [2026, 2, 8] },
  { zone: "Pacific/Auckland", januaryOffset: -780, springForward: [2026, 8, 27] },
];

describe.each(ZONES)("in $zone", ({ zone, januaryOffset, springForward: springDay }) => {
  useTimeZone(zone);

  // The dates of the table are built inside the tests, once the zone is in force.
  const at = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m, d, h, min);
  const springForward = () => at(...springDay);

  it("runs in that zone, on a day of 23 hours", () => {
    expect(new Date(2021, 0, 1).getTimezoneOffset()).toBe(januaryOffset);
    const day = springForward();
    expect(plusDays(day, 1).getTime() - day.getTime()).toBe(23 * 3_600_000);
  });

  describe("formatListDate", () => {
    const now = () => at(2026, 2, 15, 14, 0).getTime();
    it.each([
      ["later today", () => at(2026, 2, 15, 18, 30), "18:30", "06:30 PM"],
      ["earlier today", () => at(2026, 2, 15, 0, 5), "00:05", "12:05 AM"],
      ["tomorrow", () => at(2026, 2, 16, 9, 0), "Imorgon 09:00", "Tomorrow 09:00 AM"],
      ["yesterday", () => at(2026, 2, 14, 23, 59), "Igår", "Yesterday"],
      ["the day after tomorrow", () => at(2026, 2, 17, 9, 0), "17 mars", "Mar 17"],
      ["last week", () => at(2026, 2, 5, 9, 0), "5 mars", "Mar 5"],
      ["another year", () => at(2025, 11, 31, 23, 0), "31 dec. 2025", "Dec 31, 2025"],
      ["a later year", () => at(2027, 0, 2, 8, 0), "2 jan. 2027", "Jan 2, 2027"],
    ])("%s", (_case, when, sv, en) => {
      activateCatalogue("sv");
      expect(formatListDate(when().getTime(), now())).toBe(sv);
      activateCatalogue("en");
      expect(formatListDate(when().getTime(), now())).toBe(en);
    });

    it("finds yesterday and tomorrow by calendar date across the spring change", () => {
      activateCatalogue("sv");
      const day = springForward();
      const dayAfter = plusDays(day, 1);
      // 00:30 the day after: 24 hours back is already two calendar days back.
      expect(formatListDate(day.getTime() + 60_000, dayAfter.getTime() + 30 * 60_000)).toBe("Igår");
      // 23:30 the day before: 24 hours on is already two calendar days on.
      const dayBefore = plusDays(day, -1);
      const lateEvening = plusDays(day, 0);
      lateEvening.setHours(23, 0);
      expect(formatListDate(lateEvening.getTime(), dayBefore.getTime() + 23.5 * 3_600_000)).toBe("Imorgon 23:00");
    });

    it("gives an empty text for a time that is no date", () => {
      expect(formatListDate(Number.NaN, now())).toBe("");
      expect(formatListDate(9e15, now())).toBe("");
      expect(formatFullDate(Number.NaN)).toBe("");
    });
  });

  it("formatFullDate writes weekday, date, year and time", () => {
    const when = at(2026, 2, 15, 14, 5).getTime();
    activateCatalogue("sv");
    expect(formatFullDate(when)).toBe("sön 15 mars 2026 14:05");
    activateCatalogue("en");
    expect(formatFullDate(when)).toBe("Sun, Mar 15, 2026, 02:05 PM");
  });

  describe("date helpers", () => {
    it.each([
      [2021, 0, 1, 53],
      [2021, 0, 3, 53],
      [2021, 0, 4, 1],
      [2025, 11, 29, 1],
      [2026, 11, 31, 53],
      [2024, 11, 30, 1],
      [2026, 2, 29, 13],
    ])("isoWeekNumber of %i-%i-%i is %i at any hour", (y, m, d, week) => {
      for (const [h, min] of [
        [0, 0],
        [0, 30],
        [12, 0],
        [23, 59],
      ] as const) {
        expect(isoWeekNumber(at(y, m, d, h, min)), `${h}:${min}`).toBe(week);
      }
    });

    it("plusDays keeps the time of day across the spring change and leaves its argument alone", () => {
      const before = plusDays(springForward(), -1);
      before.setHours(9, 0);
      const kept = before.getTime();
      for (const [days, date] of [
        [1, springForward().getDate()],
        [2, plusDays(springForward(), 1).getDate()],
      ] as const) {
        const later = plusDays(before, days);
        expect([later.getDate(), later.getHours(), later.getMinutes()]).toEqual([date, 9, 0]);
        expect(plusDays(later, -days).getTime()).toBe(kept);
      }
      expect(before.getTime()).toBe(kept);
    });

    it("weeks start on Monday; a Sunday belongs to the week before", () => {
      const sunday = at(2026, 2, 15, 18, 45);
      expect(startOfIsoWeek(sunday)).toEqual(at(2026, 2, 9));
      expect(startOfIsoWeek(at(2026, 2, 9, 0, 0))).toEqual(at(2026, 2, 9));
      expect(sunday.getHours()).toBe(18);
    });

    it("a week of the spring change still has seven midnights, Monday to Sunday", () => {
      const days = isoWeekDays(springForward());
      expect(days).toHaveLength(7);
      expect(days.map((d) => [d.getDay(), d.getHours(), d.getMinutes()])).toEqual(
        [1, 2, 3, 4, 5, 6, 0].map((weekday) => [weekday, 0, 0]),
      );
      expect(isSameDay(days[6] as Date, springForward())).toBe(true);
    });

    it("day bounds, same-day test, times of day", () => {
      const when = at(2026, 2, 15, 9, 5);
      when.setSeconds(59);
      expect(startOfDay(when)).toEqual(at(2026, 2, 15));
      expect(endOfDay(when).getTime()).toBe(at(2026, 2, 16).getTime() - 1);
      expect(isSameDay(at(2026, 2, 15, 0, 0), at(2026, 2, 15, 23, 59))).toBe(true);
      expect(isSameDay(at(2026, 2, 15, 23, 59), at(2026, 2, 16, 0, 0))).toBe(false);
      expect(isSameDay(at(2026, 2, 15), at(2025, 2, 15))).toBe(false);
      expect(formatHourMinute(when)).toBe("09:05");
      expect(formatHourMinute(at(2026, 2, 15, 23, 0))).toBe("23:00");
      expect(minutesSinceMidnight(when)).toBe(545);
    });

    it("names months and weekdays in the interface language", () => {
      activateCatalogue("sv");
      expect(formatMonthYear(at(2026, 2, 10))).toBe("Mars 2026");
      expect([weekdayNameLong(0), weekdayNameLong(6), weekdayNameOf(at(2026, 2, 15))]).toEqual(["måndag", "söndag", "söndag"]);
      expect([monthNameLong(0), monthNameShort(11)]).toEqual(["januari", "dec."]);
      activateCatalogue("en");
      expect(formatMonthYear(at(2026, 2, 10))).toBe("March 2026");
      expect([weekdayNameLong(0), monthNameShort(0)]).toEqual(["Monday", "Jan"]);
    });
  });
});
