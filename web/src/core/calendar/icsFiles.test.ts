/**
 * Time zones and calendar files, in three environment zones: one with European daylight saving,
 * one west of UTC with American rules, and one fourteen hours east of UTC without any.
 */
import { DateTime } from "luxon";
import { describe, expect, it } from "vitest";
import { useTimeZone } from "../../testing/timeZone";
import { buildIcs, escapeIcsText, getIcsParam, parseIcs, unescapeIcsText, unfoldIcsLines } from "./icsFiles";
import {
  WINDOWS_TIME_ZONES,
  epochToWallClock,
  getLocalTimeZone,
  normalizeTimeZone,
  wallClockToEpoch,
} from "./timeZones";

const utc = (y: number, m: number, d: number, h = 0, min = 0, s = 0) => Date.UTC(y, m - 1, d, h, min, s) / 1000;
// Local times are built when a case runs, once its zone is in force.
const local = (y: number, m: number, d: number, h = 0) => new Date(y, m - 1, d, h).getTime() / 1000;

function ics(...events: string[][]): string {
  return ["BEGIN:VCALENDAR", "VERSION:2.0", ...events.flatMap((e) => ["BEGIN:VEVENT", ...e, "END:VEVENT"]), "END:VCALENDAR"].join(
    "\r\n",
  );
}

const master = ["UID:series-1", "SUMMARY:Master", "DTSTART;TZID=Europe/Stockholm:20260610T100000", "RRULE:FREQ=WEEKLY"];
const exception = [
  "UID:series-1",
  "SUMMARY:Moved",
  "RECURRENCE-ID;TZID=Europe/Stockholm:20260617T100000",
  "DTSTART;TZID=Europe/Stockholm:20260617T120000",
];
const awkward = "Plan; budget, \\share\nnext line";

type Case = [string, () => unknown, () => unknown];

const CASES: Case[] = [
  ["a quoted Windows name becomes its IANA zone", () => normalizeTimeZone('  "W. Europe Standard Time" '), () => "Europe/Berlin"],
  ["a valid zone that is also a Windows key stays as it is", () => normalizeTimeZone("UTC"), () => "UTC"],
  ["an IANA name stays as it is", () => normalizeTimeZone("Europe/Stockholm"), () => "Europe/Stockholm"],
  ["an unknown Windows name and no text give null", () => [normalizeTimeZone("Mars Standard Time"), normalizeTimeZone(""), normalizeTimeZone(undefined)], () => [null, null, null]],
  ["the Windows table has its 28 rows", () => Object.keys(WINDOWS_TIME_ZONES).length, () => 28],
  ["the environment's zone is the one in force", () => getLocalTimeZone(), () => process.env.TZ],
  [
    "an unknown zone computes in Stockholm, not the environment's zone",
    () => [wallClockToEpoch({ year: 2026, month: 1, day: 15, hour: 12, minute: 0 }, "Nowhere/Else"), epochToWallClock(utc(2026, 1, 15, 11), "Nowhere/Else").hour],
    () => [utc(2026, 1, 15, 11), 12],
  ],
  [
    "02:30 on the spring-forward day in Stockholm moves forward to 01:30 UTC",
    () => wallClockToEpoch({ year: 2026, month: 3, day: 29, hour: 2, minute: 30 }, "Europe/Stockholm"),
    () => utc(2026, 3, 29, 1, 30),
  ],
  [
    "2026 reads as the date library reads it, every quarter hour of a day the clocks change, and converts back",
    () => {
      const zones = ["Europe/Stockholm", "America/St_Johns", "Australia/Lord_Howe", "Asia/Kathmandu", "America/Santiago"];
      const wrong: unknown[] = [];
      const check = (zone: string, t: number) => {
        const wall = epochToWallClock(t, zone);
        const d = DateTime.fromMillis(t * 1000, { zone });
        const fields = Object.values(wall).join();
        if ([d.year, d.month, d.day, d.hour, d.minute, d.second].join() !== fields) wrong.push([zone, t, "read"]);
        else if (Object.values(epochToWallClock(wallClockToEpoch(wall, zone), zone)).join() !== fields) wrong.push([zone, t, "back"]);
      };
      for (const zone of zones) {
        for (let day = utc(2026, 1, 1); day < utc(2027, 1, 1); day += 86_400) {
          const changes = DateTime.fromMillis(day * 1000, { zone }).offset !== DateTime.fromMillis((day + 86_399) * 1000, { zone }).offset;
          if (changes) for (let t = day; t < day + 86_400; t += 900) check(zone, t);
          else check(zone, day + ((day / 86_400) % 96) * 900);
        }
      }
      return wrong;
    },
    () => [],
  ],
  [
    "wall clock and epoch convert both ways",
    () => epochToWallClock(utc(2026, 7, 1, 22, 15, 9), "Asia/Tokyo"),
    () => ({ year: 2026, month: 7, day: 2, hour: 7, minute: 15, second: 9 }),
  ],
  [
    "10:00 in June with TZID Europe/Stockholm is 08:00 UTC",
    () => parseIcs(ics(["DTSTART;TZID=Europe/Stockholm:20260610T100000", "DTEND;TZID=Europe/Stockholm:20260610T110000"])),
    () => expect.objectContaining({ startTime: utc(2026, 6, 10, 8), endTime: utc(2026, 6, 10, 9), startTz: "Europe/Stockholm", endTz: "Europe/Stockholm", isAllDay: false }),
  ],
  [
    "the same value with Z is 10:00 UTC",
    () => parseIcs(ics(["DTSTART;TZID=Europe/Stockholm:20260610T100000Z"])).startTime,
    () => utc(2026, 6, 10, 10),
  ],
  [
    "a value without Z and zone is wall-clock time here",
    () => parseIcs(ics(["DTSTART:20260610T100000"])).startTime,
    () => local(2026, 6, 10, 10),
  ],
  [
    "VALUE=DATE is local midnight and all-day, one hour long without DTEND",
    () => parseIcs(ics(["DTSTART;VALUE=DATE:20261231"])),
    () => expect.objectContaining({ startTime: local(2026, 12, 31), endTime: local(2026, 12, 31) + 3600, isAllDay: true, startTz: null }),
  ],
  [
    "VALUE=DATE-TIME is not all-day",
    () => parseIcs(ics(["DTSTART;VALUE=DATE-TIME:20261231T090000Z"])).isAllDay,
    () => false,
  ],
  [
    "a timed event without DTEND lasts one hour",
    () => parseIcs(ics(["DTSTART:20260610T100000Z"])).endTime,
    () => utc(2026, 6, 10, 11),
  ],
  [
    "a master and its exception, in either order, give the master",
    () => [parseIcs(ics(master, exception)), parseIcs(ics(exception, master))].map((e) => [e.summary, e.recurrenceId, e.rrule]),
    () => [["Master", null, "FREQ=WEEKLY"], ["Master", null, "FREQ=WEEKLY"]],
  ],
  [
    "an exception alone is read with its recurrence id",
    () => parseIcs(ics(exception), "/cal/x.ics"),
    () => expect.objectContaining({ summary: "Moved", recurrenceId: utc(2026, 6, 17, 8), startTime: utc(2026, 6, 17, 10), remoteEventId: "/cal/x.ics" }),
  ],
  [
    "folded lines are joined; a bare line feed is no fold",
    () => [
      parseIcs(ics(["SUMMARY:Long\r\n  title\r\n\tgoes on"])).summary,
      parseIcs("BEGIN:VEVENT\nSUMMARY:Cut\n short\nEND:VEVENT").summary,
      unfoldIcsLines("A:1\r\n\r\nB:2\rC:3"),
    ],
    () => ["Long titlegoes on", "Cut", ["A:1", "B:2", "C:3"]],
  ],
  [
    "EXDATE values add up across lines, each with its line's zone and date flag",
    () =>
      parseIcs(
        ics([
          ...master,
          "EXDATE;TZID=Europe/Stockholm:20260617T100000, 20260624T100000",
          'EXDATE;TZID="Pacific Standard Time":20260701T010000',
          "EXDATE;VALUE=DATE:20260708",
        ]),
      ).exdate,
    () => [utc(2026, 6, 17, 8), utc(2026, 6, 24, 8), utc(2026, 7, 1, 8), local(2026, 7, 8)],
  ],
  [
    "a summary with ; , \\ and a line feed is escaped and reads back unchanged",
    () => {
      const text = buildIcs({ summary: awkward, startTime: "2026-06-10T08:00:00Z", endTime: "2026-06-10T09:00:00Z" }, "u-1");
      return [text.split("\r\n").find((l) => l.startsWith("SUMMARY:")), parseIcs(text).summary];
    },
    () => ["SUMMARY:Plan\\; budget\\, \\\\share\\nnext line", awkward],
  ],
  [
    "an escaped backslash before n stays a backslash and an n",
    () => [unescapeIcsText("a\\\\nb\\Nc"), escapeIcsText("one\r\ntwo\rthree")],
    () => ["a\\nb\nc", "one\\ntwo\\nthree"],
  ],
  [
    "a start without an end writes neither DTSTART nor DTEND",
    () => buildIcs({ summary: "S", startTime: "2026-06-10T08:00:00Z", endTime: "" }, "u-1").split("\r\n").filter((l) => l.startsWith("DT")).map((l) => l.slice(0, 7)),
    () => ["DTSTAMP"],
  ],
  [
    "a timed event is written in UTC, its lines in order without a final break",
    () => buildIcs({ summary: "", startTime: "2026-06-10T10:00:00", endTime: "2026-06-10T11:00:00+02:00", location: "Rum 1", attendees: [{ email: "a@example.test" }] }, "u-2").split("\r\n").map((l) => (l.startsWith("DTSTAMP:") ? "DTSTAMP" : l)),
    () => {
      const start = new Date(2026, 5, 10, 10).toISOString().replace(/[-:]/g, "").replace(".000", "");
      return ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Dariv Mail//CalDAV Client//EN", "BEGIN:VEVENT", "UID:u-2", "DTSTAMP", `DTSTART:${start}`, "DTEND:20260610T090000Z", "LOCATION:Rum 1", "ATTENDEE;RSVP=TRUE:mailto:a@example.test", "END:VEVENT", "END:VCALENDAR"];
    },
  ],
  [
    "an all-day event is written as local dates",
    () => buildIcs({ summary: "Day", startTime: "2026-12-31T00:00:00", endTime: "2027-01-01T00:00:00", isAllDay: true }).split("\r\n").filter((l) => l.startsWith("DTSTART") || l.startsWith("DTEND")),
    () => ["DTSTART;VALUE=DATE:20261231", "DTEND;VALUE=DATE:20270101"],
  ],
  [
    "an attendee address that could start a property or parameter is left out",
    () => buildIcs({ summary: "S", startTime: "", endTime: "", attendees: ["ok@example.test", "x@example.test\r\nX-EVIL:1", "y@example.test\rZ", "a;b@example.test", "c:d@example.test", "e,f@example.test"].map((email) => ({ email })) }).split("\r\n").filter((l) => l.includes("example.test")),
    () => ["ATTENDEE;RSVP=TRUE:mailto:ok@example.test"],
  ],
  [
    "a description with CR LF and a lone CR stays one property",
    () => {
      const text = buildIcs({ summary: "S", startTime: "", endTime: "", description: "a\r\nb\rEND:VEVENT" });
      return [unfoldIcsLines(text).filter((l) => l === "END:VEVENT").length, parseIcs(text).description];
    },
    () => [1, "a\nb\nEND:VEVENT"],
  ],
  [
    "organiser and attendees: quotes off, PARTSTAT in lower case, no name or answer unless given",
    () => {
      const e = parseIcs(ics(["ORGANIZER;CN=Org:MAILTO:org@example.test", 'ATTENDEE;CN="Bo Berg";PARTSTAT=ACCEPTED:mailto:bo@example.test', "ATTENDEE:mailto:plain@example.test", "ATTENDEE:no-address", "X-IGNORED:1"]));
      return [e.organizerEmail, JSON.parse(e.attendeesJson ?? "null"), e.status, e.etag, e.htmlLink];
    },
    () => ["org@example.test", [{ email: "bo@example.test", displayName: "Bo Berg", responseStatus: "accepted" }, { email: "plain@example.test" }], "confirmed", null, null],
  ],
  [
    "a nested alarm's lines are not the event's, and the last single value wins",
    () => {
      const e = parseIcs(ics(["SUMMARY:First", "STATUS:TENTATIVE", "BEGIN:VALARM", "DESCRIPTION:Alarm", "END:VALARM", "SUMMARY:Second"]));
      return [e.summary, e.description, e.status];
    },
    () => ["Second", null, "tentative"],
  ],
  [
    "a text without VEVENT is read as one event; without DTSTART the start is 0",
    () => {
      const e = parseIcs("UID:loose\r\nSUMMARY:Loose\r\nRRULE:  ");
      return [e.remoteEventId, e.summary, e.startTime, e.endTime, e.rrule, e.exdate, e.attendeesJson];
    },
    () => ["loose", "Loose", 0, 3600, null, null, null],
  ],
  [
    "parameters are found in any case, quoted or not, up to ; or :",
    () => [getIcsParam('DTSTART;tzid="A;B":x', "TZID"), getIcsParam("DTSTART;X=1;TZID=Europe/Oslo:x", "tzid"), getIcsParam("DTSTART:x", "TZID")],
    () => ["A;B", "Europe/Oslo", null],
  ],
];

describe.each(["Europe/Stockholm", "America/Los_Angeles", "Pacific/Kiritimati"])("time zones and calendar files in %s", (zone) => {
  useTimeZone(zone);

  it.each(CASES)("%s", (_name, actual, expected) => {
    expect(actual()).toEqual(expected());
  });
});
