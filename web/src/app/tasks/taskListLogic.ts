/**
 * What the task list derives from the mirror: which tab a task shows on, the order inside a group,
 * the groups themselves and the counts. Pure: the view hands in the tasks, the user and the clock.
 */
import { newTaskId, type Team, type TeamMember, type TeamTask } from "../../services/cloud/teamTasks";
import { TASK_BUCKETS, taskBucket, toIsoDate, type TaskBucket } from "./taskDates";

export const TASK_TABS = ["mine", "team", "delegated"] as const;
export type TaskTab = (typeof TASK_TABS)[number];

export const SORT_KEYS = ["smart", "priority", "due", "updated", "assignee", "title"] as const;
export type TaskSortKey = (typeof SORT_KEYS)[number];

export const DEFAULT_DETAIL_WIDTH = 588;
export const MIN_DETAIL_WIDTH = 320;
export const MAX_DETAIL_WIDTH = 900;

export const TEAM_FILTER_KEY = "v2-tasks-team-filter";
export const SORT_KEY = "v2-tasks-sort";
export const DETAIL_WIDTH_KEY = "v2-tasks-detail-width";

const WEEK_MS = 604_800_000;

/** Rank of a priority: high first; a value the service invented sorts after low. */
export const PRIORITY_RANK: Readonly<Record<string, number>> = { high: 0, med: 1, low: 2 };
const rankOf = (priority: string) => PRIORITY_RANK[priority] ?? 3;

const swedish = new Intl.Collator("sv");
/** Sorts an unassigned task after every name. */
const UNASSIGNED = "\uFFFF";

export function parseSortKey(stored: string | null): TaskSortKey {
  return (SORT_KEYS as readonly string[]).includes(stored ?? "") && stored !== "smart" ? (stored as TaskSortKey) : "smart";
}

export function parseDetailWidth(stored: string | null): number {
  const width = stored === null ? Number.NaN : Number.parseFloat(stored);
  return Number.isFinite(width) && width >= MIN_DETAIL_WIDTH && width <= MAX_DETAIL_WIDTH ? width : DEFAULT_DETAIL_WIDTH;
}

export const clampDetailWidth = (width: number) => Math.min(MAX_DETAIL_WIDTH, Math.max(MIN_DETAIL_WIDTH, width));

/** The due text the list compares: an untimed task after every timed one of its day, undated last. */
export function dueKey(task: Pick<TeamTask, "dueDate" | "dueTime">): string {
  return task.dueDate ? `${task.dueDate} ${task.dueTime ?? "99:99"}` : "9999-99-99";
}

const textOrder = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export function assigneeKey(task: Pick<TeamTask, "assigneeUserId">, members: readonly TeamMember[]): string {
  if (!task.assigneeUserId) return UNASSIGNED;
  const member = members.find((m) => m.userId === task.assigneeUserId);
  return member?.displayName || member?.email || task.assigneeUserId;
}

type Compare = (a: TeamTask, b: TeamTask) => number;

export function taskComparator(sort: TaskSortKey, members: readonly TeamMember[]): Compare {
  const title: Compare = (a, b) => swedish.compare(a.title, b.title);
  const due: Compare = (a, b) => textOrder(dueKey(a), dueKey(b));
  const priority: Compare = (a, b) => rankOf(a.priority) - rankOf(b.priority);
  const chain =
    (...steps: Compare[]): Compare =>
    (a, b) => {
      for (const step of steps) {
        const order = step(a, b);
        if (order !== 0) return order;
      }
      return 0;
    };
  switch (sort) {
    case "priority":
      return chain(priority, due, title);
    case "due":
      return chain(due, title);
    case "updated":
      return chain((a, b) => textOrder(b.updatedAt ?? "", a.updatedAt ?? ""), title);
    case "assignee": {
      // A key per task, read once: a long list compares each task many times.
      const keys = new Map<string, string>();
      const key = (t: TeamTask) => keys.get(t.id) ?? keys.set(t.id, assigneeKey(t, members)).get(t.id)!;
      return chain((a, b) => swedish.compare(key(a), key(b)), due, title);
    }
    case "title":
      return title;
    default:
      return chain(due, priority, title);
  }
}

/** Whether the task shows on the tab for the user `me`. */
export function onTab(task: TeamTask, tab: TaskTab, me: string, teamFilter: string | null): boolean {
  switch (tab) {
    case "mine":
      return task.assigneeUserId === me || (!task.teamId && !task.assigneeUserId && task.creatorUserId === me);
    case "team":
      return Boolean(task.teamId) && (teamFilter === null || task.teamId === teamFilter);
    case "delegated":
      return (
        (task.creatorUserId === me && task.assigneeUserId !== null && task.assigneeUserId !== me) ||
        (task.cc.some((c) => c.userId === me) && task.assigneeUserId !== me && task.creatorUserId !== me)
      );
  }
}

export function matchesSearch(task: TeamTask, search: string): boolean {
  const needle = search.trim().toLowerCase();
  if (needle === "") return true;
  return task.title.toLowerCase().includes(needle) || task.tags.some((tag) => tag.toLowerCase().includes(needle));
}

export type TaskGroups = Record<TaskBucket, TeamTask[]>;

export function groupTasks(tasks: readonly TeamTask[], sort: TaskSortKey, members: readonly TeamMember[], now: Date): TaskGroups {
  const groups = Object.fromEntries(TASK_BUCKETS.map((b) => [b, [] as TeamTask[]])) as TaskGroups;
  for (const task of tasks) groups[taskBucket(task, now)].push(task);
  const compare = taskComparator(sort, members);
  for (const bucket of TASK_BUCKETS) groups[bucket].sort(compare);
  return groups;
}

export function flatOrder(groups: TaskGroups, collapsed: ReadonlySet<string>): TeamTask[] {
  return TASK_BUCKETS.flatMap((bucket) => (collapsed.has(bucket) ? [] : groups[bucket]));
}

/** One line of the drawn list: a group's header, or a task under an open header. */
export type TaskListLine = { kind: "group"; bucket: TaskBucket; count: number } | { kind: "task"; task: TeamTask };

/**
 * The list as the lines it draws, in order: each non-empty group's header (a folded group keeps its
 * header and count) followed by its tasks while it is open. Only the lines near the visible area are
 * drawn, so the whole list has to be known as one sequence.
 */
export function listLines(groups: TaskGroups, collapsed: ReadonlySet<string>): TaskListLine[] {
  const lines: TaskListLine[] = [];
  for (const bucket of TASK_BUCKETS) {
    const items = groups[bucket];
    if (items.length === 0) continue;
    lines.push({ kind: "group", bucket, count: items.length });
    if (!collapsed.has(bucket)) for (const task of items) lines.push({ kind: "task", task });
  }
  return lines;
}

/** The next selection for a step through the flat order, wrapping at both ends. */
export function stepSelection(order: readonly TeamTask[], selected: string | null, step: 1 | -1): string | null {
  if (order.length === 0) return null;
  const at = selected === null ? -1 : order.findIndex((t) => t.id === selected);
  if (at < 0) return (step === 1 ? order[0] : order[order.length - 1])!.id;
  return order[(at + step + order.length) % order.length]!.id;
}

export function tabCounts(tasks: readonly TeamTask[], me: string, teamFilter: string | null): Record<TaskTab, number> {
  const counts = { mine: 0, team: 0, delegated: 0 };
  for (const task of tasks) {
    if (task.done) continue;
    for (const tab of TASK_TABS) if (onTab(task, tab, me, teamFilter)) counts[tab] += 1;
  }
  return counts;
}

export function openTasksPerTeam(tasks: readonly TeamTask[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const task of tasks) if (task.teamId && !task.done) counts.set(task.teamId, (counts.get(task.teamId) ?? 0) + 1);
  return counts;
}

export function doneThisWeek(tasks: readonly TeamTask[], now: Date): number {
  const since = new Date(now.getTime() - WEEK_MS).toISOString();
  return tasks.filter((t) => t.done && (t.doneAt ?? "") > since).length;
}

/** The members of every team, one entry a user; a later team's entry wins. */
export function unionMembers(lists: readonly TeamMember[][]): TeamMember[] {
  const byId = new Map<string, TeamMember>();
  for (const list of lists) for (const m of list) byId.set(m.userId, m);
  return [...byId.values()];
}

/** The first tab the task shows on, or null when it shows on none. */
export function firstTabOf(task: TeamTask, me: string, teamFilter: string | null): TaskTab | null {
  return TASK_TABS.find((tab) => onTab(task, tab, me, teamFilter)) ?? null;
}

/** The team a task made on the team tab goes to: the filtered team, else the first, else none. */
export function newTaskTeam(tab: TaskTab, teamFilter: string | null, teams: readonly Team[]): string | null {
  if (tab !== "team") return null;
  return teamFilter ?? teams[0]?.id ?? null;
}

/**
 * Whether a local calendar day (a due date, a reminder's day) is today or earlier. Compared as
 * local dates: a UTC date would put a morning reminder east of UTC on the day before.
 */
export function notAfterToday(isoDate: string, now: Date): boolean {
  return isoDate <= toIsoDate(now);
}

/** A new task with a fresh id: open, low priority, nothing set beyond `fields`. */
export function newTaskRecord(fields: Pick<TeamTask, "title"> & Partial<TeamTask>): TeamTask {
  return {
    id: newTaskId(),
    teamId: null,
    creatorUserId: null,
    assigneeUserId: null,
    notes: null,
    dueDate: null,
    dueTime: null,
    priority: "low",
    tags: [],
    done: false,
    doneAt: null,
    doneByUserId: null,
    recurring: null,
    sourceAccountId: null,
    sourceThreadId: null,
    sourceSubject: null,
    subtasks: [],
    position: null,
    createdAt: null,
    updatedAt: null,
    attachmentCount: 0,
    assigneeEmail: null,
    assigneeName: null,
    creatorEmail: null,
    creatorName: null,
    cc: [],
    ...fields,
  };
}
