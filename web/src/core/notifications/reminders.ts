/**
 * The job "Reminder": a desktop notification for each calendar reminder that fell due in the
 * last five minutes, once per reminder (the fired keys outlive the process). A reminder missed
 * while the computer slept longer than that is not shown late.
 */
import { getExpandedEventsInRange } from "../calendar/calendarEvents";
import { getVisibleCalendars } from "../calendar/calendars";
import { replaceableClock } from "../clock";
import { getDb } from "../db/database";
import { jobSwitch } from "../jobs/periodicJob";
import { notifyCalendarReminder } from "./notifier";

export const FIRED_REMINDERS_KEY = "dariv_fired_reminders";
const LOOK_AHEAD_MS = 90_000_000;
const DUE_WINDOW_MS = 300_000;
const KEEP_FIRED_MS = 604_800_000;

export interface ReminderStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export const reminderClock = replaceableClock();
let storage: ReminderStorage | null = null;
const pageStorage = (): ReminderStorage | null => storage ?? (globalThis.localStorage as ReminderStorage | undefined) ?? null;

function loadFired(): Record<string, number> {
  try {
    const parsed: unknown = JSON.parse(pageStorage()?.getItem(FIRED_REMINDERS_KEY) ?? "{}");
    if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return {};
    return Object.fromEntries(Object.entries(parsed).filter(([, v]) => typeof v === "number")) as Record<string, number>;
  } catch {
    return {};
  }
}

function saveFired(fired: Record<string, number>): void {
  try {
    pageStorage()?.setItem(FIRED_REMINDERS_KEY, JSON.stringify(fired));
  } catch {
    // A refused write may show a reminder twice; it never loses one.
  }
}

function reminderMinutes(json: string | null): number[] {
  try {
    const parsed: unknown = JSON.parse(json ?? "[]");
    return Array.isArray(parsed) ? parsed.filter((m): m is number => typeof m === "number" && m >= 0) : [];
  } catch {
    return [];
  }
}

const twoDigits = (n: number) => String(n).padStart(2, "0");

/** "Börjar nu", or "Börjar om {n} min ({HH:MM})" with the start in local time; the place after " · ". */
export function reminderText(startSeconds: number, nowMs: number, location: string | null): string {
  const left = Math.max(0, Math.round((startSeconds * 1000 - nowMs) / 60_000));
  const start = new Date(startSeconds * 1000);
  const text = left === 0 ? "Börjar nu" : `Börjar om ${left} min (${twoDigits(start.getHours())}:${twoDigits(start.getMinutes())})`;
  return location ? `${text} · ${location}` : text;
}

/** One run of the job "Reminder". */
export async function runReminderCheck(): Promise<void> {
  const now = reminderClock.now();
  const rangeStart = Math.floor((now - DUE_WINDOW_MS) / 1000);
  const rangeEnd = Math.floor((now + LOOK_AHEAD_MS) / 1000);
  const db = await getDb();
  const accounts = await db.select<{ id: string }>("SELECT id FROM accounts");
  if (accounts.length === 0) return;
  const fired = loadFired();
  let changed = false;
  for (const { id: accountId } of accounts) {
    let occurrences;
    try {
      const calendars = await getVisibleCalendars(accountId);
      occurrences = await getExpandedEventsInRange(accountId, calendars.map((c) => c.id), rangeStart, rangeEnd);
    } catch (e) {
      console.warn("[Reminder] calendar read failed for", accountId, e);
      continue;
    }
    for (const occurrence of occurrences) {
      const event = occurrence.source;
      if ((event.status ?? "").toLowerCase() === "cancelled") continue;
      for (const minutes of reminderMinutes(event.reminders_json)) {
        const remindAt = occurrence.startTime * 1000 - minutes * 60_000;
        if (remindAt > now || remindAt <= now - DUE_WINDOW_MS) continue;
        const key = `${event.id}:${occurrence.occurrenceStart}:${minutes}`;
        if (fired[key] !== undefined) continue;
        const title = (event.summary ?? "").trim() || "Kalenderhändelse";
        notifyCalendarReminder(title, reminderText(occurrence.startTime, now, event.location));
        fired[key] = now;
        changed = true;
      }
    }
  }
  for (const [key, at] of Object.entries(fired)) {
    if (now - at > KEEP_FIRED_MS) {
      delete fired[key];
      changed = true;
    }
  }
  if (changed) saveFired(fired);
}

const job = jobSwitch("Reminder", runReminderCheck, 30_000);
export const startReminderChecker = (): void => job.start();
/** Stops the job; settles when a run under way has finished. */
export const stopReminderChecker = (): Promise<void> => job.stop();

/** Test seam: the storage the fired keys live in; null puts the page's back. */
export function setReminderStorageForTests(replacement: ReminderStorage | null): void {
  storage = replacement;
}
