/**
 * What the task rows, the thread's task panel and the tasks page share: how a due date reads and
 * is coloured, completing a repeating task (which makes its next occurrence), and the task a
 * language model proposes for a thread.
 */
import type { DbMessage } from "../../core/data/messages";
import { completeTask, getTaskById, insertTask, updateTask, type TaskRow } from "../../core/data/tasks";
import { extractTaskFromThread } from "../../services/ai/assistants";

export type TaskPriority = "none" | "low" | "medium" | "high" | "urgent";
export const TASK_PRIORITIES: readonly TaskPriority[] = ["none", "low", "medium", "high", "urgent"];

/** Check circle (text colour) and dot (background, none for "none") of each priority. */
export const PRIORITY_LOOK: Record<TaskPriority, { check: string; dot: string | null }> = {
  none: { check: "text-text-tertiary", dot: null },
  low: { check: "text-blue-400", dot: "bg-blue-400" },
  medium: { check: "text-amber-400", dot: "bg-amber-400" },
  high: { check: "text-orange-500", dot: "bg-orange-500" },
  urgent: { check: "text-red-500", dot: "bg-red-500" },
};

export const priorityOf = (value: string | null | undefined): TaskPriority =>
  TASK_PRIORITIES.includes(value as TaskPriority) ? (value as TaskPriority) : "none";

const DAY_MS = 86_400_000;

/** Whole calendar days between two local days, unaffected by a daylight-saving change between them. */
function calendarDays(from: Date, to: Date): number {
  const day = (d: Date) => Date.UTC(d.getFullYear(), d.getMonth(), d.getDate());
  return Math.round((day(to) - day(from)) / DAY_MS);
}

/** "3d overdue", "Today", "Tomorrow", "3d", or "Mar 5" beyond a week. */
export function dueText(dueSeconds: number, now: Date = new Date()): string {
  const due = new Date(dueSeconds * 1000);
  const days = calendarDays(now, due);
  if (days < 0) return `${-days}d overdue`;
  if (days === 0) return "Today";
  if (days === 1) return "Tomorrow";
  if (days <= 7) return `${days}d`;
  return due.toLocaleDateString("en-US", { month: "short", day: "numeric" });
}

/** Red once past, amber inside the last 24 hours, else neutral. */
export function dueTone(dueSeconds: number, now: Date = new Date()): string {
  const left = dueSeconds - now.getTime() / 1000;
  if (left < 0) return "text-red-500 bg-red-500/10";
  if (left < 86_400) return "text-amber-500 bg-amber-500/10";
  return "text-text-tertiary bg-bg-tertiary";
}

export interface TaskRepeatRule {
  type: string;
  interval: number;
}

export function readRepeatRule(text: string | null | undefined): TaskRepeatRule | null {
  if (!text) return null;
  try {
    const parsed: unknown = JSON.parse(text);
    if (!parsed || typeof parsed !== "object") return null;
    const { type, interval } = parsed as { type?: unknown; interval?: unknown };
    if (typeof type !== "string") return null;
    // A rule without a usable count repeats every period rather than never or backwards.
    return { type, interval: Number.isInteger(interval) && (interval as number) > 0 ? (interval as number) : 1 };
  } catch {
    return null;
  }
}

/**
 * The next occurrence in local time: a day of the month the target month lacks runs over into the
 * following one (31 January plus a month is 3 March, 2 March in a leap year).
 */
export function nextOccurrence(from: Date, rule: TaskRepeatRule): Date {
  const next = new Date(from.getTime());
  switch (rule.type) {
    case "daily":
      next.setDate(next.getDate() + rule.interval);
      break;
    case "weekly":
      next.setDate(next.getDate() + 7 * rule.interval);
      break;
    case "monthly":
      next.setMonth(next.getMonth() + rule.interval);
      break;
    case "yearly":
      next.setFullYear(next.getFullYear() + rule.interval);
      break;
    default:
      break;
  }
  return next;
}

/**
 * Completes the task; one with a readable repeat rule gets its next occurrence, counted from its due
 * date or, without one, from now. Answers the new task's id, or null. Subtasks are not copied.
 */
export async function completeRecurringTask(taskId: string, now: Date = new Date()): Promise<string | null> {
  const task = await getTaskById(taskId);
  if (!task) return null;
  await completeTask(taskId);
  const rule = readRepeatRule(task.recurrence_rule);
  if (!rule) return null;
  const from = task.due_date != null ? new Date(task.due_date * 1000) : now;
  const due = Math.floor(nextOccurrence(from, rule).getTime() / 1000);
  const id = await insertTask({
    accountId: task.account_id,
    title: task.title,
    description: task.description,
    priority: task.priority ?? "none",
    dueDate: due,
    parentId: task.parent_id,
    threadId: task.thread_id,
    threadAccountId: task.thread_account_id,
    sortOrder: task.sort_order,
    recurrenceRule: task.recurrence_rule,
    ...(task.tags_json != null ? { tagsJson: task.tags_json } : {}),
  });
  await updateTask(id, { nextRecurrenceAt: due });
  return id;
}

export const isCompleted = (task: Pick<TaskRow, "is_completed">) => Boolean(task.is_completed);

export function tagsOf(task: Pick<TaskRow, "tags_json">): string[] {
  if (!task.tags_json) return [];
  try {
    const parsed: unknown = JSON.parse(task.tags_json);
    return Array.isArray(parsed) ? parsed.filter((t): t is string => typeof t === "string") : [];
  } catch {
    return [];
  }
}

export interface TaskSuggestion {
  title: string;
  description: string | null;
  /** UNIX seconds. */
  dueDate: number | null;
  priority: TaskPriority;
}

/**
 * The task in a model's answer: the span from its first "{" to its last "}" read as JSON, each
 * field checked; an answer without one gives a follow-up task named after the first subject.
 */
export function taskSuggestionFrom(answer: string, messages: readonly Pick<DbMessage, "subject">[]): TaskSuggestion {
  const fallbackTitle = `Follow up on: ${messages[0]?.subject || "Email task"}`;
  const fallback: TaskSuggestion = { title: fallbackTitle, description: null, dueDate: null, priority: "medium" };
  const start = answer.indexOf("{");
  const end = answer.lastIndexOf("}");
  if (start < 0 || end <= start) return fallback;
  let parsed: unknown;
  try {
    parsed = JSON.parse(answer.slice(start, end + 1));
  } catch {
    return fallback;
  }
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return fallback;
  const o = parsed as Record<string, unknown>;
  return {
    title: typeof o.title === "string" && o.title.trim() !== "" ? o.title.trim() : fallbackTitle,
    description: typeof o.description === "string" ? o.description : null,
    dueDate: typeof o.dueDate === "number" && Number.isFinite(o.dueDate) ? o.dueDate : null,
    priority: TASK_PRIORITIES.includes(o.priority as TaskPriority) ? (o.priority as TaskPriority) : "medium",
  };
}

/** Asks the language model for the thread's task; fails only when the model call fails. */
export async function suggestTaskFromThread(threadId: string, accountId: string, messages: readonly DbMessage[]): Promise<TaskSuggestion> {
  return taskSuggestionFrom(await extractTaskFromThread(threadId, accountId, messages), messages);
}
