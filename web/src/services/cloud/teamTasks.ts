/**
 * Team tasks: the tasks the cloud service keeps and shares between its users, mirrored in
 * `dariv_tasks` so the task views read and change them at once, offline too.
 *
 * Every change is written locally first and then sent; what cannot be sent waits in a localStorage
 * outbox until the next "connected". The mirror catches up from a cursor on the service's
 * `updated_at`. Teams, members, comments, activity and followers are plain requests; only comments
 * have an outbox of their own.
 */
import { startedInBackground } from "../../core/backgroundWork";
import { createBatch, getDb } from "../../core/db/database";
import { rollForward } from "../../core/tasks/taskRecurrence";
import {
  CloudRequestError,
  ensureConnected,
  getConnectionState,
  onConnectionChange,
  onPush,
  request,
  type CloudFrame,
} from "./cloudSocket";

export interface TeamSubtask {
  id: string;
  title: string;
  done: boolean;
  assigneeUserId: string | null;
  dueDate: string | null;
}

export interface TeamTaskFollower {
  userId: string;
  email: string | null;
  displayName: string | null;
}

export interface TeamTask {
  id: string;
  teamId: string | null;
  creatorUserId: string | null;
  assigneeUserId: string | null;
  title: string;
  notes: string | null;
  /** "YYYY-MM-DD". */
  dueDate: string | null;
  /** "HH:MM" on the due date. */
  dueTime: string | null;
  priority: "low" | "med" | "high";
  tags: string[];
  done: boolean;
  doneAt: string | null;
  doneByUserId: string | null;
  /** RRULE text of a repeating task. */
  recurring: string | null;
  sourceAccountId: string | null;
  sourceThreadId: string | null;
  sourceSubject: string | null;
  subtasks: TeamSubtask[];
  position: number | null;
  createdAt: string | null;
  updatedAt: string | null;
  attachmentCount: number;
  assigneeEmail: string | null;
  assigneeName: string | null;
  creatorEmail: string | null;
  creatorName: string | null;
  cc: TeamTaskFollower[];
}

/** A task as `task_upsert` sends it: what the service does not set itself. */
export interface WireTask {
  id: string;
  team_id: string | null;
  assignee_user_id: string | null;
  title: string;
  notes: string | null;
  due_date: string | null;
  due_time: string | null;
  priority: string;
  tags_json: string;
  done: boolean;
  recurring: string | null;
  source_account_id: string | null;
  source_thread_id: string | null;
  source_subject: string | null;
  subtasks_json: string;
  position: number | null;
}

export interface Team {
  id: string;
  name: string;
  ownerUserId: string | null;
  role: "owner" | "member";
}

export interface TeamMember {
  userId: string;
  role: string;
  email: string | null;
  displayName: string | null;
}

export interface TaskComment {
  id: string;
  authorUserId: string | null;
  authorName: string | null;
  authorEmail: string | null;
  body: string;
  createdAt: string | null;
  editedAt: string | null;
}

export interface TaskActivity {
  id: string;
  actorUserId: string | null;
  actorName: string | null;
  kind: string;
  detail: string | null;
  createdAt: string | null;
}

export interface PendingTaskComment {
  id: string;
  taskId: string;
  body: string;
  createdAt: string;
  authorUserId: string | null;
}

export type TaskOutboxEntry = { kind: "upsert"; task: WireTask } | { kind: "delete"; taskId: string };

export type CommentSendResult = "saved" | "rejected" | "pending";

export type TeamInviteResult =
  | { status: "linked"; member: TeamMember }
  | { status: "invited"; email: string }
  | { status: "error"; message: string };

export type TeamDeleteResult = { status: "deleted" } | { status: "open_tasks"; count: number } | { status: "error" };

export interface ResolvedAssignee {
  status: "invited" | "linked";
  userId: string;
  email: string | null;
  displayName: string | null;
}

const TASKS_CHANGED = "dariv-tasks-changed";
const TASK_OUTBOX_KEY = "dariv_tasks_outbox";
const COMMENT_OUTBOX_KEY = "dariv_task_comment_outbox";
const REQUEST_TIMEOUT_MS = 15_000;
// Failure texts of an invitation the view shows as they are; anything else means the request
// never reached the service.
const INVITE_ERRORS = new Set(["already_invited", "already_member", "forbidden", "bad_email", "not_member", "not_found", "unauthenticated", "internal"]);

type Row = Record<string, unknown>;

const isRecord = (value: unknown): value is Row => typeof value === "object" && value !== null && !Array.isArray(value);
const text = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);
const nowIso = () => new Date().toISOString();

function changed(): void {
  if (typeof window !== "undefined") window.dispatchEvent(new Event(TASKS_CHANGED));
}

/** A JSON array held as text (or already a list); anything unreadable is empty. */
function jsonList(value: unknown): unknown[] {
  if (Array.isArray(value)) return value;
  try {
    const parsed: unknown = JSON.parse(typeof value === "string" ? value : "[]");
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}

const records = (value: unknown): Row[] => (Array.isArray(value) ? value.filter(isRecord) : []);

/** Every request of this module gives the service 15 s. */
const ask = (type: string, payload: Row = {}) => request(type, payload, REQUEST_TIMEOUT_MS);

/** Whether the service answered with `answerType`. */
const askIs = async (type: string, payload: Row, answerType: string) => (await ask(type, payload)).type === answerType;

/** The records under `field` of an answer of type `answerType`; an empty list for any other answer. */
async function askList<T>(type: string, payload: Row, answerType: string, field: string, convert: (record: Row) => T): Promise<T[]> {
  const answer = await ask(type, payload);
  return answer.type === answerType ? records(answer[field]).map(convert) : [];
}

// ---- the mirror's rows ----

/** A table row, or a task as the service sends it (the same names), as a `TeamTask`. */
export function rowToTeamTask(row: Row): TeamTask {
  const subtasks = jsonList(row.subtasks_json).flatMap((s): TeamSubtask[] =>
    isRecord(s) && typeof s.id === "string" && typeof s.title === "string"
      ? [{ id: s.id, title: s.title, done: Boolean(s.done), assigneeUserId: text(s.assignee_user_id ?? s.assigneeUserId), dueDate: text(s.due_date ?? s.dueDate) }]
      : [],
  );
  const cc = (Array.isArray(row.cc) ? row.cc : jsonList(row.cc_json)).flatMap((c): TeamTaskFollower[] =>
    isRecord(c) && typeof c.user_id === "string" ? [{ userId: c.user_id, email: text(c.email), displayName: text(c.display_name) }] : [],
  );
  return {
    id: row.id as string,
    teamId: text(row.team_id),
    creatorUserId: text(row.creator_user_id),
    assigneeUserId: text(row.assignee_user_id),
    title: typeof row.title === "string" ? row.title : "",
    notes: text(row.notes),
    dueDate: text(row.due_date),
    dueTime: text(row.due_time),
    priority: row.priority === "high" || row.priority === "med" ? row.priority : "low",
    tags: jsonList(row.tags_json).filter((t): t is string => typeof t === "string"),
    done: row.done === 1 || row.done === true,
    doneAt: text(row.done_at),
    doneByUserId: text(row.done_by_user_id),
    recurring: text(row.recurring),
    sourceAccountId: text(row.source_account_id),
    sourceThreadId: text(row.source_thread_id),
    sourceSubject: text(row.source_subject),
    subtasks,
    position: typeof row.position === "number" ? row.position : null,
    createdAt: text(row.created_at),
    updatedAt: text(row.updated_at),
    attachmentCount: typeof row.attachment_count === "number" ? row.attachment_count : 0,
    assigneeEmail: text(row.assignee_email),
    assigneeName: text(row.assignee_name),
    creatorEmail: text(row.creator_email),
    creatorName: text(row.creator_name),
    cc,
  };
}

const subtasksJson = (task: TeamTask) =>
  JSON.stringify(
    (task.subtasks ?? []).map((s) => ({ id: s.id, title: s.title, done: s.done, assignee_user_id: s.assigneeUserId ?? null, due_date: s.dueDate ?? null })),
  );

/** The task as sent with `task_upsert`; creator, completion, times, names and followers are the service's. */
export function toWireTask(task: TeamTask): WireTask {
  return {
    id: task.id,
    team_id: task.teamId ?? null,
    assignee_user_id: task.assigneeUserId ?? null,
    title: task.title,
    notes: task.notes ?? null,
    due_date: task.dueDate ?? null,
    due_time: task.dueTime ?? null,
    priority: task.priority,
    tags_json: JSON.stringify(task.tags ?? []),
    done: task.done,
    recurring: task.recurring ?? null,
    source_account_id: task.sourceAccountId ?? null,
    source_thread_id: task.sourceThreadId ?? null,
    source_subject: task.sourceSubject ?? null,
    subtasks_json: subtasksJson(task),
    position: task.position ?? null,
  };
}

const TASK_COLUMNS = [
  "id", "team_id", "creator_user_id", "assignee_user_id", "title", "notes", "due_date", "priority", "tags_json", "done",
  "done_at", "done_by_user_id", "recurring", "source_account_id", "source_thread_id", "source_subject", "subtasks_json",
  "position", "deleted", "created_at", "updated_at", "due_time", "attachment_count", "assignee_email", "assignee_name",
  "creator_email", "creator_name", "cc_json",
] as const;

const WRITE_TASK_SQL = `INSERT INTO dariv_tasks (${TASK_COLUMNS.join(", ")})
VALUES (${TASK_COLUMNS.map((_, i) => `$${i + 1}`).join(", ")})
ON CONFLICT(id) DO UPDATE SET ${TASK_COLUMNS.slice(1).map((c) => `${c} = excluded.${c}`).join(", ")}`;

function writeTaskStatement(task: TeamTask, deleted: boolean): { sql: string; params: unknown[] } {
  const cc = (task.cc ?? []).map((c) => ({ user_id: c.userId, email: c.email ?? null, display_name: c.displayName ?? null }));
  return {
    sql: WRITE_TASK_SQL,
    params: [
      task.id,
      task.teamId ?? null,
      task.creatorUserId ?? null,
      task.assigneeUserId ?? null,
      task.title,
      task.notes ?? null,
      task.dueDate ?? null,
      task.priority,
      JSON.stringify(task.tags ?? []),
      task.done ? 1 : 0,
      task.doneAt ?? null,
      task.doneByUserId ?? null,
      task.recurring ?? null,
      task.sourceAccountId ?? null,
      task.sourceThreadId ?? null,
      task.sourceSubject ?? null,
      subtasksJson(task),
      task.position ?? null,
      deleted ? 1 : 0,
      task.createdAt ?? null,
      task.updatedAt ?? null,
      task.dueTime ?? null,
      task.attachmentCount ?? 0,
      task.assigneeEmail ?? null,
      task.assigneeName ?? null,
      task.creatorEmail ?? null,
      task.creatorName ?? null,
      JSON.stringify(cc),
    ],
  };
}

/** Inserts or replaces the task's row; `deleted` makes it a tombstone. */
export async function writeTeamTask(task: TeamTask, deleted: boolean): Promise<void> {
  const { sql, params } = writeTaskStatement(task, deleted);
  const db = await getDb();
  await db.execute(sql, params);
}

async function readMeta(key: string): Promise<string | null> {
  const db = await getDb();
  const rows = await db.select<{ value: string | null }>("SELECT value FROM dariv_task_meta WHERE key = $1", [key]);
  return rows[0]?.value ?? null;
}

const WRITE_META_SQL = "INSERT INTO dariv_task_meta (key, value) VALUES ($1, $2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";

// ---- the local mirror ----

/** A new task id: a random UUID without its dashes. */
export function newTaskId(): string {
  return crypto.randomUUID().replaceAll("-", "");
}

export async function listLocalTasks(): Promise<TeamTask[]> {
  const db = await getDb();
  return (await db.select<Row>("SELECT * FROM dariv_tasks WHERE deleted = 0")).map(rowToTeamTask);
}

/**
 * The first open task made from the thread, in the mirror's row order: one row read where the view
 * follows the open thread, instead of every task on each move.
 */
export async function linkedTaskIdOf(threadId: string): Promise<string | null> {
  const db = await getDb();
  const rows = await db.select<{ id: string }>(
    "SELECT id FROM dariv_tasks WHERE deleted = 0 AND done <> 1 AND source_thread_id = $1 ORDER BY rowid LIMIT 1",
    [threadId],
  );
  return rows[0]?.id ?? null;
}

export async function getLocalTask(id: string): Promise<TeamTask | null> {
  const db = await getDb();
  const rows = await db.select<Row>("SELECT * FROM dariv_tasks WHERE id = $1 AND deleted = 0", [id]);
  return rows[0] ? rowToTeamTask(rows[0]) : null;
}

/**
 * Writes the task locally (stamped now, its completion time kept or set), tells the views, and
 * sends it in the background: the caller never waits for the network.
 */
export async function upsertTask(task: TeamTask): Promise<TeamTask> {
  const now = nowIso();
  const record: TeamTask = { ...task, createdAt: task.createdAt ?? now, updatedAt: now, doneAt: task.done ? (task.doneAt ?? now) : null };
  await writeTeamTask(record, false);
  changed();
  startedInBackground(sendOrQueueTask({ kind: "upsert", task: toWireTask(record) }));
  return record;
}

/** Leaves a tombstone of a live task, and tells the service in every case. */
export async function deleteTask(id: string): Promise<void> {
  const stored = await getLocalTask(id);
  if (stored) await writeTeamTask({ ...stored, updatedAt: nowIso() }, true);
  changed();
  startedInBackground(sendOrQueueTask({ kind: "delete", taskId: id }));
}

/**
 * Marks a task done or not. Completing a repeating task with a due date moves it to its next
 * date, open again with its subtasks unchecked; only the series' last occurrence ends done.
 */
export async function setTaskDone(id: string, done: boolean): Promise<void> {
  const stored = await getLocalTask(id);
  if (!stored) return;
  if (done && stored.recurring && stored.dueDate) {
    const next = rollForward(stored.recurring, stored.dueDate);
    if (next !== "completed") {
      await upsertTask({
        ...stored,
        done: false,
        dueDate: next.nextDue,
        recurring: next.nextRrule,
        subtasks: stored.subtasks.map((s) => ({ ...s, done: false })),
      });
      return;
    }
  }
  await upsertTask({ ...stored, done });
}

// ---- the task outbox ----

function readList(key: string): unknown[] {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(key) ?? "[]");
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}

function writeList(key: string, list: readonly unknown[]): void {
  try {
    localStorage.setItem(key, JSON.stringify(list));
  } catch {
    // A full or refused storage loses the queue entry; the next edit of the task queues it again.
  }
}

const readTaskOutbox = () => readList(TASK_OUTBOX_KEY) as TaskOutboxEntry[];

/** The queue rule: a new "upsert" replaces every waiting one of its task; a "delete" only joins. */
function withQueued(list: readonly TaskOutboxEntry[], entry: TaskOutboxEntry): TaskOutboxEntry[] {
  const kept = entry.kind === "upsert" ? list.filter((e) => !(e.kind === "upsert" && entryTaskId(e) === entry.task.id)) : [...list];
  return [...kept, entry];
}

// Entries queued while a drain runs; the drain writes them back behind what it kept.
let queuedDuringDrain: TaskOutboxEntry[] | null = null;
let runningDrain: Promise<boolean> | null = null;

function queueTaskEntry(entry: TaskOutboxEntry): void {
  queuedDuringDrain?.push(entry);
  writeList(TASK_OUTBOX_KEY, withQueued(readTaskOutbox(), entry));
}

async function sendTaskEntry(entry: TaskOutboxEntry): Promise<boolean> {
  try {
    if (entry.kind === "upsert") return await askIs("task_upsert", { task: entry.task }, "task_saved");
    return await askIs("task_delete", { task_id: entry.taskId }, "task_deleted");
  } catch {
    return false;
  }
}

const entryTaskId = (entry: TaskOutboxEntry) => (entry.kind === "upsert" ? entry.task?.id : entry.taskId);

/** Drops the waiting upserts of a task the service has just taken a newer change of. */
function dropSuperseded(sent: TaskOutboxEntry): void {
  const waiting = readTaskOutbox();
  const left = waiting.filter((e) => !(e.kind === "upsert" && entryTaskId(e) === entryTaskId(sent)));
  if (left.length !== waiting.length) writeList(TASK_OUTBOX_KEY, left);
}

async function sendOrQueueTask(entry: TaskOutboxEntry): Promise<void> {
  // Behind a running drain, so that no change overtakes an older one of the same task.
  if (runningDrain) await runningDrain;
  // Without a session the entry goes straight to the outbox, in the order of the changes, and the
  // "connected" that follows drains it. Sends that each waited for the connection would go out in
  // whatever order their waits ended (a delete ahead of the edit before it brings the task back),
  // and a window closed meanwhile would lose them.
  if (getConnectionState() !== "connected") {
    queueTaskEntry(entry);
    ensureConnected().catch(() => undefined);
    return;
  }
  // An older upsert still waiting would otherwise reach the service later and undo this change.
  if (await sendTaskEntry(entry)) dropSuperseded(entry);
  else queueTaskEntry(entry);
}

async function drainOnce(): Promise<boolean> {
  const entries = readTaskOutbox();
  if (entries.length === 0) return true;
  const meanwhile: TaskOutboxEntry[] = [];
  queuedDuringDrain = meanwhile;
  const kept: TaskOutboxEntry[] = [];
  for (const entry of entries) {
    // Order matters (an upsert before the delete of the same task): after the first failure
    // nothing behind it is tried.
    if (kept.length === 0 && (await sendTaskEntry(entry))) continue;
    kept.push(entry);
  }
  queuedDuringDrain = null;
  const left = meanwhile.reduce(withQueued, kept);
  writeList(TASK_OUTBOX_KEY, left);
  return left.length === 0;
}

/** Sends the waiting entries in order; true when the outbox is empty afterwards. One drain at a time. */
export function drainTaskOutbox(): Promise<boolean> {
  runningDrain ??= drainOnce().finally(() => {
    runningDrain = null;
  });
  return runningDrain;
}

// ---- catching up ----

let hydrating = false;

/** Fetches what changed since the cursor and writes it, keeping live local changes still on their way. */
export async function hydrateTasks(): Promise<void> {
  if (hydrating) return;
  hydrating = true;
  try {
    const since = (await readMeta("since")) ?? "";
    const answer = await ask("task_list", { since });
    if (answer.type !== "task_list" || !Array.isArray(answer.tasks)) return;
    const db = await getDb();
    const live = new Map(
      (await db.select<{ id: string; updated_at: string | null }>("SELECT id, updated_at FROM dariv_tasks WHERE deleted = 0")).map((r) => [r.id, r.updated_at ?? ""]),
    );
    const batch = createBatch();
    let cursor = since;
    for (const item of answer.tasks as unknown[]) {
      if (!isRecord(item)) continue;
      const copy = rowToTeamTask(item);
      const deleted = item.deleted === 1 || item.deleted === true;
      const copyUpdated = copy.updatedAt ?? "";
      const local = live.get(copy.id);
      // A newer live local copy is a change still on its way to the service; leaving the cursor
      // where it was makes the next hydrate ask for this task again.
      if (!deleted && local !== undefined && local > copyUpdated) continue;
      const write = writeTaskStatement(copy, deleted);
      batch.add(write.sql, write.params);
      if (copyUpdated > cursor) cursor = copyUpdated;
    }
    if (cursor !== since) batch.add(WRITE_META_SQL, ["since", cursor]);
    await batch.flush();
    if (answer.tasks.length > 0) changed();
  } catch (err) {
    console.warn("[tasks] hydrate failed:", err);
  } finally {
    hydrating = false;
  }
}

// ---- teams ----

function toTeam(t: Row, role: Team["role"]): Team {
  return { id: String(t.id), name: typeof t.name === "string" ? t.name : "", ownerUserId: text(t.owner_user_id), role };
}

function toMember(m: Row): TeamMember {
  return { userId: String(m.user_id), role: text(m.role) ?? "member", email: text(m.email), displayName: text(m.display_name) };
}

/** The service's team list, stored for `cachedTeams`; null for an answer that is not one. */
async function fetchTeamList(): Promise<Team[] | null> {
  const answer = await ask("team_list");
  if (answer.type !== "team_list" || !Array.isArray(answer.teams)) return null;
  const teams = records(answer.teams).map((t) => toTeam(t, t.role === "owner" ? "owner" : "member"));
  try {
    const db = await getDb();
    await db.execute(WRITE_META_SQL, ["teams", JSON.stringify(teams)]);
  } catch {
    // The stored list only seeds the views until the next answer.
  }
  return teams;
}

export async function teamList(): Promise<Team[]> {
  return (await fetchTeamList()) ?? [];
}

/** The team list of the last `teamList`, or an empty list. */
export async function cachedTeams(): Promise<Team[]> {
  try {
    const stored = jsonList(await readMeta("teams"));
    return stored.filter(isRecord) as unknown as Team[];
  } catch {
    return [];
  }
}

export async function teamCreate(name: string): Promise<Team | null> {
  const answer = await ask("team_create", { name });
  return answer.type === "team_saved" && isRecord(answer.team) ? toTeam(answer.team, "owner") : null;
}

export function teamRename(teamId: string, name: string): Promise<boolean> {
  return askIs("team_rename", { team_id: teamId, name }, "team_renamed");
}

export function teamMembers(teamId: string): Promise<TeamMember[]> {
  return askList("team_members", { team_id: teamId }, "team_members", "members", toMember);
}

export async function teamInvite(teamId: string, email: string): Promise<TeamInviteResult> {
  let answer: CloudFrame;
  try {
    answer = await ask("team_invite", { team_id: teamId, email });
  } catch (err) {
    const message = err instanceof Error ? err.message : String(err);
    return { status: "error", message: INVITE_ERRORS.has(message) ? message : "offline" };
  }
  if (answer.type === "team_invited" && answer.status === "linked" && isRecord(answer.member)) {
    return { status: "linked", member: { ...toMember(answer.member), role: "member" } };
  }
  if (answer.type === "team_invited" && answer.status === "invited") {
    return { status: "invited", email: text(answer.email) ?? email };
  }
  return { status: "error", message: text(answer.message) ?? "unknown" };
}

export async function teamInviteRemind(teamId: string, email: string): Promise<boolean> {
  try {
    return await askIs("team_invite_remind", { team_id: teamId, email }, "team_invite_reminded");
  } catch {
    return false;
  }
}

export function teamRemoveMember(teamId: string, userId: string): Promise<boolean> {
  return askIs("team_member_remove", { team_id: teamId, user_id: userId }, "team_member_removed");
}

/** A team with open tasks is not deleted; the answer says how many keep it. */
export async function teamDelete(teamId: string): Promise<TeamDeleteResult> {
  try {
    const answer = await ask("team_delete", { team_id: teamId });
    return answer.type === "team_deleted" ? { status: "deleted" } : { status: "error" };
  } catch (err) {
    if (err instanceof CloudRequestError && err.message === "open_tasks") {
      return { status: "open_tasks", count: typeof err.frame.count === "number" ? err.frame.count : 0 };
    }
    return { status: "error" };
  }
}

export function teamLeave(teamId: string): Promise<boolean> {
  return askIs("team_leave", { team_id: teamId }, "team_left");
}

// ---- comments and activity ----

const toComment = (c: Row): TaskComment => ({
  id: String(c.id),
  authorUserId: text(c.author_user_id),
  authorName: text(c.author_name),
  authorEmail: text(c.author_email),
  body: typeof c.body === "string" ? c.body : "",
  createdAt: text(c.created_at),
  editedAt: text(c.edited_at),
});

const toActivity = (a: Row): TaskActivity => ({
  id: String(a.id),
  actorUserId: text(a.actor_user_id),
  actorName: text(a.actor_name),
  kind: String(a.kind ?? ""),
  detail: text(a.detail),
  createdAt: text(a.created_at),
});

export function taskComments(taskId: string): Promise<TaskComment[]> {
  return askList("task_comment_list", { task_id: taskId }, "task_comment_list", "comments", toComment);
}

export async function addTaskComment(taskId: string, body: string): Promise<"saved" | "rejected"> {
  return (await askIs("task_comment_add", { task_id: taskId, body }, "task_comment_saved")) ? "saved" : "rejected";
}

const readCommentOutbox = () => readList(COMMENT_OUTBOX_KEY).filter(isRecord) as unknown as PendingTaskComment[];

function dropComment(id: string): void {
  writeList(COMMENT_OUTBOX_KEY, readCommentOutbox().filter((c) => c.id !== id));
}

/**
 * Sends a waiting comment with its own id, so a resend after a lost answer is the same comment.
 * An answer settles it either way (a refused comment is not tried again); only a request that
 * never got an answer leaves it waiting.
 */
async function sendComment(entry: PendingTaskComment): Promise<CommentSendResult> {
  let saved: boolean;
  try {
    saved = await askIs("task_comment_add", { task_id: entry.taskId, body: entry.body, id: entry.id }, "task_comment_saved");
  } catch (err) {
    // An "error" frame is the service's answer: a refusal that would hold back every comment
    // behind it if it were kept.
    if (!(err instanceof CloudRequestError)) return "pending";
    saved = false;
  }
  dropComment(entry.id);
  return saved ? "saved" : "rejected";
}

/** Queues the comment, then tries to send it; "pending" when it has to wait for the connection. */
export async function postTaskComment(taskId: string, body: string, authorUserId: string | null): Promise<CommentSendResult> {
  const entry: PendingTaskComment = { id: newTaskId(), taskId, body, createdAt: nowIso(), authorUserId };
  writeList(COMMENT_OUTBOX_KEY, [...readCommentOutbox(), entry]);
  const result = await sendComment(entry);
  changed();
  return result;
}

/** Resends the waiting comments in order, stopping at the first that still cannot go. */
export async function flushCommentOutbox(): Promise<void> {
  const entries = readCommentOutbox();
  if (entries.length === 0) return;
  let settled = 0;
  for (const entry of entries) {
    if ((await sendComment(entry)) === "pending") break;
    settled += 1;
  }
  if (settled > 0) changed();
}

export function pendingCommentsFor(taskId: string): PendingTaskComment[] {
  return readCommentOutbox().filter((c) => c.taskId === taskId);
}

export function editTaskComment(commentId: string, body: string): Promise<boolean> {
  return askIs("task_comment_edit", { comment_id: commentId, body }, "task_comment_edited");
}

export function deleteTaskComment(commentId: string): Promise<boolean> {
  return askIs("task_comment_delete", { comment_id: commentId }, "task_comment_deleted");
}

export function taskActivity(taskId: string): Promise<TaskActivity[]> {
  return askList("task_activity_list", { task_id: taskId }, "task_activity_list", "activity", toActivity);
}

// ---- assignees and followers ----

const linkStatus = (answer: CloudFrame): "invited" | "linked" => (answer.status === "invited" ? "invited" : "linked");

export async function resolveAssignee(email: string): Promise<ResolvedAssignee | null> {
  const answer = await ask("task_assignee_resolve", { email });
  const user = answer.user;
  if (answer.type !== "assignee_resolved" || !isRecord(user) || typeof user.user_id !== "string") return null;
  return { status: linkStatus(answer), userId: user.user_id, email: text(user.email), displayName: text(user.display_name) };
}

/** Writes the task the service answered with, when it sent one. */
async function storeAnsweredTask(answer: CloudFrame): Promise<void> {
  if (!isRecord(answer.task)) return;
  await writeTeamTask(rowToTeamTask(answer.task), false);
  changed();
}

export async function taskCcAdd(taskId: string, email: string): Promise<{ status: "invited" | "linked" } | null> {
  const answer = await ask("task_cc_add", { task_id: taskId, email });
  if (answer.type !== "task_cc_saved") return null;
  await storeAnsweredTask(answer);
  return { status: linkStatus(answer) };
}

export async function taskCcRemove(taskId: string, userId: string): Promise<boolean> {
  const answer = await ask("task_cc_remove", { task_id: taskId, user_id: userId });
  if (answer.type !== "task_cc_removed") return false;
  await storeAnsweredTask(answer);
  return true;
}

// ---- pushes and start-up ----

// The signed-in cloud user's id. The user's store lives on a floor above this one and plugs its
// reader in as it loads; until then nobody is signed in, and nothing is pruned.
let readCloudUserId: () => string | null = () => null;

export function setTeamTasksUserReader(reader: () => string | null): void {
  readCloudUserId = reader;
}

/**
 * Deletes the team tasks of teams the user is no longer in, unless the user created them or is
 * their assignee. Personal tasks and rows without a creator stay.
 */
export async function pruneForeignTeamTasks(teams: readonly Team[]): Promise<void> {
  const me = readCloudUserId();
  if (!me) return;
  const teamIds = teams.map((t) => t.id);
  const outsideTeams = teamIds.length > 0 ? ` AND team_id NOT IN (${teamIds.map((_, i) => `$${i + 2}`).join(", ")})` : "";
  const db = await getDb();
  await db.execute(
    // $1 comes first in the text: the host binds values in the order their placeholders first appear.
    `DELETE FROM dariv_tasks WHERE creator_user_id <> $1 AND (assignee_user_id IS NULL OR assignee_user_id <> $1) AND team_id IS NOT NULL${outsideTeams}`,
    [me, ...teamIds],
  );
}

async function onConnected(): Promise<void> {
  try {
    const emptied = await drainTaskOutbox();
    await flushCommentOutbox();
    if (emptied) await hydrateTasks();
  } catch (err) {
    console.warn("[tasks] catching up after connecting failed:", err);
  }
}

async function onTaskAccessLost(frame: CloudFrame): Promise<void> {
  if (typeof frame.task_id !== "string") return;
  try {
    const db = await getDb();
    await db.execute("DELETE FROM dariv_tasks WHERE id = $1", [frame.task_id]);
    changed();
  } catch (err) {
    console.warn("[tasks] removing a task out of reach failed:", err);
  }
}

async function onTeamChanged(): Promise<void> {
  let teams: Team[] | null;
  try {
    teams = await fetchTeamList();
  } catch {
    return;
  }
  // Pruning with the empty list of an unexpected answer would delete every team task the user
  // neither created nor is assigned to, and the cursor has moved past them.
  if (teams) {
    try {
      await pruneForeignTeamTasks(teams);
    } catch {
      // The next team change prunes again.
    }
  }
  changed();
}

let unregister: Array<() => void> | null = null;

/** Once per page: catch up on every "connected", and follow the service's pushes. */
export function initTasksSync(): void {
  if (unregister) return;
  unregister = [
    onConnectionChange((state) => {
      if (state === "connected") startedInBackground(onConnected());
    }),
    onPush("task_changed", () => startedInBackground(hydrateTasks())),
    onPush("task_access_lost", (frame) => startedInBackground(onTaskAccessLost(frame))),
    onPush("team_changed", () => startedInBackground(onTeamChanged())),
  ];
}

/** Test seam: the module as a fresh page has it (the user reader stays as its owner plugged it in). */
export function resetTeamTasksForTests(): void {
  for (const off of unregister ?? []) off();
  unregister = null;
  hydrating = false;
  runningDrain = null;
  queuedDuringDrain = null;
}
