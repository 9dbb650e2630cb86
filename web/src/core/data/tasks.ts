/**
 * The local tasks of the `tasks` table: per mail account (or of no account), optionally linked to a
 * thread, with subtasks under a parent. Times are UNIX seconds. These are not the shared tasks the
 * cloud service keeps; those have a mirror of their own.
 */
import { buildDynamicUpdate, getDb, selectFirstBy } from "../db/database";
import type { UpdatableColumn } from "../db/updatableColumns";

/** A row of the local `tasks` table. */
export interface TaskRow {
  id: string;
  account_id: string | null;
  title: string;
  description: string | null;
  priority: string | null;
  is_completed: number | boolean;
  completed_at: number | null;
  due_date: number | null;
  parent_id: string | null;
  thread_id: string | null;
  thread_account_id: string | null;
  sort_order: number;
  recurrence_rule: string | null;
  next_recurrence_at: number | null;
  tags_json: string | null;
  created_at: number;
  updated_at: number;
}

export interface NewTask {
  accountId: string | null;
  title: string;
  description?: string | null;
  priority?: string;
  /** UNIX seconds. */
  dueDate?: number | null;
  parentId?: string | null;
  threadId?: string | null;
  threadAccountId?: string | null;
  sortOrder?: number;
  recurrenceRule?: string | null;
  tagsJson?: string;
  id?: string;
}

export interface TaskChanges {
  title?: string;
  description?: string | null;
  priority?: string;
  dueDate?: number | null;
  sortOrder?: number;
  recurrenceRule?: string | null;
  nextRecurrenceAt?: number | null;
  tagsJson?: string;
}

const CHANGE_COLUMNS: ReadonlyArray<readonly [keyof TaskChanges, UpdatableColumn<"tasks">]> = [
  ["title", "title"],
  ["description", "description"],
  ["priority", "priority"],
  ["dueDate", "due_date"],
  ["sortOrder", "sort_order"],
  ["recurrenceRule", "recurrence_rule"],
  ["nextRecurrenceAt", "next_recurrence_at"],
  ["tagsJson", "tags_json"],
];

/** Inserts the task and answers its id. */
export async function insertTask(task: NewTask): Promise<string> {
  const id = task.id ?? crypto.randomUUID();
  const db = await getDb();
  await db.execute(
    `INSERT INTO tasks (id, account_id, title, description, priority, due_date, parent_id, thread_id, thread_account_id, sort_order, recurrence_rule, tags_json)
     VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)`,
    [
      id,
      task.accountId ?? null,
      task.title,
      task.description ?? null,
      task.priority ?? "none",
      task.dueDate ?? null,
      task.parentId ?? null,
      task.threadId ?? null,
      task.threadAccountId ?? null,
      task.sortOrder ?? 0,
      task.recurrenceRule ?? null,
      task.tagsJson ?? "[]",
    ],
  );
  return id;
}

export function getTaskById(id: string): Promise<TaskRow | null> {
  return selectFirstBy<TaskRow>("SELECT * FROM tasks WHERE id = $1", [id]);
}

/** The thread's tasks, subtasks included: open ones first, then by sort order, newest first. */
export async function getTasksForThread(accountId: string, threadId: string): Promise<TaskRow[]> {
  const db = await getDb();
  return db.select<TaskRow>(
    `SELECT * FROM tasks WHERE thread_account_id = $1 AND thread_id = $2
     ORDER BY is_completed ASC, sort_order ASC, created_at DESC`,
    [accountId, threadId],
  );
}

/** The task's subtasks by sort order, oldest first. */
export async function getSubtasks(parentId: string): Promise<TaskRow[]> {
  const db = await getDb();
  return db.select<TaskRow>("SELECT * FROM tasks WHERE parent_id = $1 ORDER BY sort_order ASC, created_at ASC", [parentId]);
}

const nowSeconds = () => Math.floor(Date.now() / 1000);

export async function completeTask(id: string): Promise<void> {
  const db = await getDb();
  await db.execute("UPDATE tasks SET is_completed = 1, completed_at = $1, updated_at = $1 WHERE id = $2", [nowSeconds(), id]);
}

export async function uncompleteTask(id: string): Promise<void> {
  const db = await getDb();
  await db.execute("UPDATE tasks SET is_completed = 0, completed_at = NULL, updated_at = $1 WHERE id = $2", [nowSeconds(), id]);
}

/** Changes only the fields given (null clears one); nothing is written when none is given. */
export async function updateTask(id: string, changes: TaskChanges): Promise<void> {
  const pairs: Array<readonly [UpdatableColumn<"tasks">, unknown]> = [];
  for (const [field, column] of CHANGE_COLUMNS) {
    if (changes[field] !== undefined) pairs.push([column, changes[field]]);
  }
  if (pairs.length === 0) return;
  const update = buildDynamicUpdate("tasks", "id", id, [...pairs, ["updated_at", nowSeconds()]]);
  if (!update) return;
  const db = await getDb();
  await db.execute(update.sql, update.params);
}

/** Deletes the task's own row. */
export async function deleteTask(id: string): Promise<void> {
  const db = await getDb();
  await db.execute("DELETE FROM tasks WHERE id = $1", [id]);
}

/** Open tasks of the account and of no account: the number beside "Tasks". */
export async function getIncompleteTaskCount(accountId: string): Promise<number> {
  const row = await selectFirstBy<{ count: number }>(
    "SELECT COUNT(*) AS count FROM tasks WHERE (account_id = $1 OR account_id IS NULL) AND is_completed = 0",
    [accountId],
  );
  return row?.count ?? 0;
}
