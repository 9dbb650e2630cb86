/**
 * The calendar reminder job on a migrated database in a fixed zone and clock, with the notifier
 * showing through a recording notification service.
 */
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../../host";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { NotificationRecorder } from "../../testing/notificationRecorder";
import { useTimeZone } from "../../testing/timeZone";
import { upsertCalendarEvent, type CalendarEventFields } from "../calendar/calendarEvents";
import { upsertCalendar } from "../calendar/calendars";
import { batchExecute } from "../db/batchExecute";
import { resetNotifierForTests } from "./notifier";
import { FIRED_REMINDERS_KEY, reminderClock, runReminderCheck } from "./reminders";

useTimeZone("Europe/Stockholm");
const host = useSqliteHost({ migrated: true });
captureConsole();

/** Wall-clock time in Stockholm (UTC+2 in June 2026), in ms. */
const local = (day: number, hour: number, minute: number, second = 0) =>
  Date.parse(`2026-06-${String(day).padStart(2, "0")}T${String(hour).padStart(2, "0")}:${String(minute).padStart(2, "0")}:${String(second).padStart(2, "0")}+02:00`);
const START = local(10, 14, 30) / 1000;

let service: NotificationRecorder;
let now = 0;
let calendarId = "";

beforeEach(async () => {
  resetNotifierForTests();
  service = new NotificationRecorder(host());
  setBridgeForTests(service);
  reminderClock.replace({ now: () => now });
  localStorage.clear();
  await batchExecute([{ sql: "INSERT INTO accounts (id, email) VALUES ('acc', 'me@dariv.se')", params: [] }]);
  calendarId = await upsertCalendar({ accountId: "acc", provider: "caldav", remoteId: "cal", displayName: "Jobb", color: null, isPrimary: true });
});

afterEach(() => {
  reminderClock.replace(null);
  resetNotifierForTests();
  localStorage.clear();
});

async function event(id: string, fields: Partial<CalendarEventFields> = {}): Promise<void> {
  await upsertCalendarEvent({
    accountId: "acc",
    googleEventId: id,
    calendarId,
    summary: "Styrelsemöte",
    description: null,
    location: null,
    startTime: START,
    endTime: START + 3600,
    isAllDay: false,
    status: "confirmed",
    organizerEmail: null,
    attendeesJson: null,
    htmlLink: null,
    remindersJson: "[10]",
    ...fields,
  });
}

async function runAt(...times: number[]): Promise<Array<{ title: string; body?: string }>> {
  for (const t of times) {
    now = t;
    await runReminderCheck();
  }
  return service.shown.map(({ title, body }) => ({ title, body }));
}

describe("calendar reminders", () => {
  it("fires 10 minutes before a 14:30 event once, at the first run after 14:20", async () => {
    await event("e1", { location: "Rum 3" });
    expect(await runAt(local(10, 14, 19, 45))).toEqual([]);
    expect(await runAt(local(10, 14, 20, 15), local(10, 14, 20, 45), local(10, 14, 24))).toEqual([
      { title: "Styrelsemöte", body: "Börjar om 10 min (14:30) · Rum 3" },
    ]);
    expect(service.shown[0]!.actionTypeId).toBe("default");
  });

  it.each([
    { what: "a reminder at the start", fields: { remindersJson: "[0]" }, at: local(10, 14, 30, 10), shown: [{ title: "Styrelsemöte", body: "Börjar nu" }] },
    { what: "an empty summary", fields: { summary: "  " }, at: local(10, 14, 20, 10), shown: [{ title: "Kalenderhändelse", body: "Börjar om 10 min (14:30)" }] },
    { what: "a cancelled event", fields: { status: "CANCELLED" }, at: local(10, 14, 20, 10), shown: [] },
    { what: "reminders that do not parse", fields: { remindersJson: "{x" }, at: local(10, 14, 20, 10), shown: [] },
    { what: "a reminder missed while asleep", fields: {}, at: local(10, 14, 26), shown: [] },
  ])("$what", async ({ fields, at, shown }) => {
    await event("e1", fields);
    expect(await runAt(at)).toEqual(shown);
  });

  it("fires again for the next day's occurrence of a series", async () => {
    await event("daily", { rrule: "FREQ=DAILY;COUNT=3", startTz: "Europe/Stockholm" });
    expect(await runAt(local(10, 14, 21), local(11, 14, 21), local(11, 14, 22))).toEqual([
      { title: "Styrelsemöte", body: "Börjar om 9 min (14:30)" },
      { title: "Styrelsemöte", body: "Börjar om 9 min (14:30)" },
    ]);
    const fired = JSON.parse(localStorage.getItem(FIRED_REMINDERS_KEY) ?? "{}") as Record<string, number>;
    expect(Object.keys(fired).map((k) => k.split(":").slice(1).join(":"))).toEqual([`${START}:10`, `${START + 86_400}:10`]);
  });

  it("forgets fired keys after 168 hours and keeps newer ones", async () => {
    localStorage.setItem(FIRED_REMINDERS_KEY, JSON.stringify({ old: local(1, 12, 0), recent: local(9, 12, 0) }));
    await runAt(local(10, 12, 0, 1));
    expect(Object.keys(JSON.parse(localStorage.getItem(FIRED_REMINDERS_KEY)!) as object)).toEqual(["recent"]);
  });
});
