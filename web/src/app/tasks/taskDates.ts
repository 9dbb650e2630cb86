/**
 * Calendar-day arithmetic of task due dates, the groups of the task list, the short due labels and
 * the quick-add line's parser. Due dates are local calendar days written "YYYY-MM-DD"; nothing here
 * touches storage.
 */
import type { TeamMember, TeamTask } from "../../services/cloud/teamTasks";
import { cachedDateFormat, capitalizeFirst, relativeDayNameIn } from "../shared/locale";

/** The list's groups, in the order they are shown. */
export const TASK_BUCKETS = ["late", "today", "week", "later", "nodate", "done"] as const;
export type TaskBucket = (typeof TASK_BUCKETS)[number];

export type DueTone = "plain" | "late" | "today";

const DAY_MS = 86_400_000;
const two = (n: number) => String(n).padStart(2, "0");

/** The date's local calendar day as "YYYY-MM-DD". */
export function toIsoDate(date: Date): string {
  return `${String(date.getFullYear()).padStart(4, "0")}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

/** The same local time `days` calendar days later: a day of 23 or 25 hours still moves one date. */
export function addDays(date: Date, days: number): Date {
  const result = new Date(date.getTime());
  result.setDate(result.getDate() + days);
  return result;
}

/** Local midnight of a due text; a missing month or day counts as 1. */
function dueMidnight(due: string): Date {
  const [year, month, day] = due.split("-").map((piece) => Number(piece));
  return new Date(year ?? Number.NaN, (month || 1) - 1, day || 1);
}

/**
 * Whole days from today to the due date. Rounded rather than floored: across a daylight-saving
 * change two local midnights are 23 or 25 hours apart.
 */
export function taskDayOffset(due: string, now: Date): number {
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  return Math.round((dueMidnight(due).getTime() - today.getTime()) / DAY_MS);
}

export function taskBucket(task: Pick<TeamTask, "done" | "dueDate">, now: Date): TaskBucket {
  if (task.done) return "done";
  if (!task.dueDate) return "nodate";
  const days = taskDayOffset(task.dueDate, now);
  if (days < 0) return "late";
  if (days === 0) return "today";
  return days <= 7 ? "week" : "later";
}

export function dueTone(task: Pick<TeamTask, "done" | "dueDate">, now: Date): DueTone {
  if (task.done || !task.dueDate) return "plain";
  const days = taskDayOffset(task.dueDate, now);
  if (days < 0) return "late";
  return days === 0 ? "today" : "plain";
}

/** "Tomorrow", a weekday within the week, else day and month (with the year when not this year's). */
export function dueLabel(due: string | null | undefined, now: Date, locale: string): string | null {
  if (!due) return null;
  const days = taskDayOffset(due, now);
  if (days >= -1 && days <= 1) return capitalizeFirst(relativeDayNameIn(locale, days));
  const date = dueMidnight(due);
  if (days >= 2 && days <= 6) return cachedDateFormat(locale, { weekday: "long" }).format(date);
  const options: Intl.DateTimeFormatOptions =
    date.getFullYear() === now.getFullYear() ? { day: "numeric", month: "short" } : { day: "numeric", month: "short", year: "numeric" };
  return cachedDateFormat(locale, options).format(date);
}

export interface QuickAddResult {
  title: string;
  assigneeUserId: string | null;
  /** As typed, in order, duplicates kept. */
  tags: string[];
  priority: "med" | "high" | null;
  dueDate: string | null;
}

const WEEKDAYS: Readonly<Record<string, number>> = {
  måndag: 1,
  tisdag: 2,
  onsdag: 3,
  torsdag: 4,
  fredag: 5,
  lördag: 6,
  söndag: 0,
};

// Marks need white space before them; the text is padded so one at the very start counts too.
const MENTION = /(?<=\s)@([A-Za-zÅÄÖåäö0-9._-]+)/g;
const TAG = /(?<=\s)#([A-Za-zÅÄÖåäö0-9-]+)/g;
const HIGH = /(?<=\s)!!(?=\s|$)/;
const MEDIUM = /(?<=\s)!(?=\s|$)/;
// Only Swedish date words, whatever the interface language; "på" takes exactly one space.
const DATE_WORD = new RegExp(`(?<=\\s)(idag|imorgon|nästa vecka|(?:på )?(${Object.keys(WEEKDAYS).join("|")}))(?=\\s|$)`, "i");

const firstWord = (text: string | null | undefined) => (text ?? "").trim().toLowerCase().split(/\s+/)[0] ?? "";
const localPart = (email: string | null | undefined) => (email ?? "").toLowerCase().split("@")[0] ?? "";

function memberFor(word: string, members: readonly TeamMember[]): TeamMember | undefined {
  const wanted = word.toLowerCase();
  return members.find((m) => (firstWord(m.displayName) !== "" && firstWord(m.displayName) === wanted) || (localPart(m.email) !== "" && localPart(m.email) === wanted));
}

function dateFor(word: string, weekday: string | undefined, now: Date): string {
  const lower = word.toLowerCase();
  if (lower === "idag") return toIsoDate(now);
  if (lower === "imorgon") return toIsoDate(addDays(now, 1));
  const todayFromMonday = (now.getDay() + 6) % 7;
  if (lower === "nästa vecka") return toIsoDate(addDays(now, 7 - todayFromMonday));
  const target = WEEKDAYS[(weekday ?? "").toLowerCase()] ?? 0;
  // Today's own weekday means the same day next week.
  const ahead = ((target - now.getDay() + 6) % 7) + 1;
  return toIsoDate(addDays(now, ahead));
}

/** A typed line such as "Ring Eva @per #sälj !! fredag" as the fields of a new task. */
export function parseQuickAdd(input: string, members: readonly TeamMember[], now: Date): QuickAddResult {
  let text = ` ${input} `;
  let assigneeUserId: string | null = null;
  text = text.replace(MENTION, (whole, word: string) => {
    const member = memberFor(word, members);
    if (!member) return whole;
    // The last matching mention decides.
    assigneeUserId = member.userId;
    return " ";
  });
  const tags: string[] = [];
  text = text.replace(TAG, (_, word: string) => {
    tags.push(word);
    return " ";
  });
  let priority: QuickAddResult["priority"] = null;
  if (HIGH.test(text)) {
    priority = "high";
    text = text.replace(HIGH, " ");
  }
  if (MEDIUM.test(text)) {
    priority ??= "med";
    text = text.replace(MEDIUM, " ");
  }
  let dueDate: string | null = null;
  const date = DATE_WORD.exec(text);
  if (date) {
    dueDate = dateFor(date[1] as string, date[2], now);
    text = `${text.slice(0, date.index)} ${text.slice(date.index + date[0].length)}`;
  }
  return { title: text.replace(/\s+/g, " ").trim(), assigneeUserId, tags, priority, dueDate };
}
