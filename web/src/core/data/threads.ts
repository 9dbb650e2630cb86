/**
 * Conversations: what the sync engines write, and the thread lists every mail view reads.
 */
import { boolToInt, getDb } from "../db/database";
import { chunked, executeTogether, numberedPlaceholders, writeHandle, type BatchStatement, type SqlHandle } from "./statements";

/** One row of `threads`, as stored. */
export interface DbThread {
  id: string;
  account_id: string;
  subject: string | null;
  snippet: string | null;
  last_message_at: number | null;
  message_count: number;
  is_read: number;
  is_starred: number;
  is_important: number;
  has_attachments: number;
  is_snoozed: number;
  snooze_until: number | null;
  is_pinned: number;
  is_muted: number;
  snooze_returned_at: number | null;
  threat_level: string | null;
  threat_signals: string | null;
  snoozed_at: number | null;
}

/** A thread as every list query answers it: the stored row plus its representative sender. */
export interface ThreadListRow extends DbThread {
  from_name: string | null;
  from_address: string | null;
}

/**
 * A row of the sent list. Its sender columns show the recipient of the own message instead, so
 * the list reads "to whom"; both are "" when that message had no recipients.
 */
export interface SentThreadListRow extends ThreadListRow {
  sent_date: number;
  sent_to: string | null;
}

/** The record the mail lists render. */
export interface Thread {
  id: string;
  accountId: string;
  subject: string | null;
  snippet: string | null;
  lastMessageAt: number;
  messageCount: number;
  isRead: boolean;
  isStarred: boolean;
  isPinned: boolean;
  isMuted: boolean;
  hasAttachments: boolean;
  labelIds: string[];
  fromName: string | null;
  fromAddress: string | null;
}

/** What a sync engine knows of a thread; the local-only columns are not part of it. */
export interface ThreadUpsert {
  id: string;
  accountId: string;
  subject: string | null;
  snippet: string | null;
  /** ms since the epoch */
  lastMessageAt: number | null;
  messageCount: number;
  isRead: boolean;
  isStarred: boolean;
  isImportant: boolean;
  hasAttachments: boolean;
}

// 300 rows of three values: 900 parameters, within SQLite's oldest variable limit (999).
const LABEL_ROWS_PER_INSERT = 300;

// ---------------------------------------------------------------------------------------------
// The thread list shape, shared by every list query.
//
// The sender shown is that of the message at the thread's last activity time (`m`), or failing
// that the thread's latest message (`mf`, for a thread whose last_message_at no message carries).
// A thread without a time or without messages has nothing to show and is never listed.
// Several messages may share the last activity time, so every list groups by thread.

const LIST_COLUMNS =
  "t.*, COALESCE(m.from_name, mf.from_name) as from_name, COALESCE(m.from_address, mf.from_address) as from_address";

const SENDER_JOINS = `LEFT JOIN messages m ON m.account_id = t.account_id AND m.thread_id = t.id AND m.date = t.last_message_at
LEFT JOIN messages mf ON mf.account_id = t.account_id AND mf.thread_id = t.id
  AND mf.rowid = (SELECT rowid FROM messages WHERE account_id = t.account_id AND thread_id = t.id ORDER BY date DESC LIMIT 1)`;

const LISTABLE = "t.last_message_at IS NOT NULL AND t.last_message_at > 0 AND t.message_count > 0";

const BY_THREAD = "GROUP BY t.account_id, t.id";

// A thread back from snooze sorts by its return when that is later than its last message.
const PINNED_THEN_ACTIVITY = "ORDER BY t.is_pinned DESC, MAX(t.last_message_at, COALESCE(t.snooze_returned_at, 0)) DESC";

interface ListQuery {
  /** FROM clause with its own joins, the sender joins follow */
  from: string;
  where: string;
  order: string;
  tail: string;
}

function threadListQuery(q: ListQuery): string {
  return `SELECT ${LIST_COLUMNS}
${q.from}
${SENDER_JOINS}
WHERE ${q.where} AND ${LISTABLE}
${BY_THREAD}
${q.order}
${q.tail}`;
}

// The pinned-then-activity lists read their page from idx_threads_listed, which holds an
// account's listable threads in list order; the thread id settles equal times, so pages never
// overlap. Only the page's rows are then joined to their senders.
const LISTED_ORDER = `${PINNED_THEN_ACTIVITY}, t.id`;
const LISTED = `FROM threads t INDEXED BY idx_threads_listed WHERE t.account_id = $1 AND ${LISTABLE}`;

/** The page (a CTE named `page` of thread rows) with its senders, in list order. */
const withSenders = (ctes: string) => `WITH ${ctes}
SELECT ${LIST_COLUMNS}
FROM page t
${SENDER_JOINS}
${BY_THREAD}
${LISTED_ORDER}`;

interface MemberList {
  /** the label, as SQL: a parameter or a literal */
  label: string;
  /** further conditions on a thread row `x` that has at least `id` and `is_snoozed` */
  extra?: (x: string) => string;
  limit: string;
  offset: string;
}

// How many of the account's threads, per thread of the page and the pages before it, the walk
// in list order reads before it gives way to the label's own index.
const WALK_PER_ROW = 10;

/**
 * A page of the threads of a label. A label that holds a fair share of the account's threads
 * (the inbox) is answered by walking the account's threads in list order until the page is full;
 * a sparser one, where that walk comes up short, by its memberships, sorted. Both give the same
 * rows: the walk's answer is only taken when it found the whole page.
 */
function memberListQuery(list: MemberList): string {
  // The memberships are only read when the walk came up short: as a join after a row that is
  // there only then, since a condition that names no table of the loop is tested in it.
  const need = `(${list.limit} + ${list.offset})`;
  const extra = (x: string) => (list.extra ? ` AND ${list.extra(x)}` : "");
  const enough = `(SELECT COUNT(*) FROM found) >= ${need}`;
  return withSenders(`found AS MATERIALIZED (
  SELECT w.id FROM (SELECT t.id, t.is_snoozed ${LISTED} ${LISTED_ORDER} LIMIT ${WALK_PER_ROW} * ${need}) w
  WHERE EXISTS (SELECT 1 FROM thread_labels tl WHERE tl.account_id = $1 AND tl.thread_id = w.id AND tl.label_id = ${list.label})${extra("w")}
  LIMIT ${need}
),
chosen AS (
  SELECT id FROM found WHERE ${enough}
  UNION ALL
  SELECT tl.thread_id FROM (SELECT 1 WHERE NOT ${enough}) short
  CROSS JOIN thread_labels tl INDEXED BY idx_thread_labels_account_label_thread
  WHERE tl.account_id = $1 AND tl.label_id = ${list.label}
),
page AS (
  SELECT t.* FROM chosen c CROSS JOIN threads t ON t.account_id = $1 AND t.id = c.id
  WHERE ${LISTABLE}${extra("t")}
  ${LISTED_ORDER}
  LIMIT ${list.limit} OFFSET ${list.offset}
)`);
}

// ---------------------------------------------------------------------------------------------

export async function upsertThread(thread: ThreadUpsert, db?: SqlHandle): Promise<void> {
  const handle = await writeHandle(db);
  // is_pinned, is_muted, the snooze columns and threat_level are the user's and this device's:
  // a sync never overwrites them.
  await handle.execute(
    `INSERT INTO threads (id, account_id, subject, snippet, last_message_at, message_count, is_read, is_starred, is_important, has_attachments)
     VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)
     ON CONFLICT(account_id, id) DO UPDATE SET
       subject = $3, snippet = $4, last_message_at = $5, message_count = $6,
       is_read = $7, is_starred = $8, is_important = $9, has_attachments = $10`,
    [
      thread.id,
      thread.accountId,
      thread.subject,
      thread.snippet,
      thread.lastMessageAt,
      thread.messageCount,
      boolToInt(thread.isRead),
      boolToInt(thread.isStarred),
      boolToInt(thread.isImportant),
      boolToInt(thread.hasAttachments),
    ],
  );
}

/**
 * Replaces the thread's label memberships. The delete and the inserts reach the host as one
 * batch: a crash or a failing insert between them would leave the thread without labels, and so
 * gone from every list. Repeated ids are ignored by the insert.
 */
export async function setThreadLabels(
  accountId: string,
  threadId: string,
  labelIds: readonly string[],
  db?: SqlHandle,
): Promise<void> {
  const statements: BatchStatement[] = [
    { sql: "DELETE FROM thread_labels WHERE account_id = $1 AND thread_id = $2", params: [accountId, threadId] },
  ];
  for (const group of chunked(labelIds, LABEL_ROWS_PER_INSERT)) {
    const rows = group.map((_, i) => `(${numberedPlaceholders(3 * i + 1, 3)})`).join(", ");
    statements.push({
      sql: `INSERT OR IGNORE INTO thread_labels (account_id, thread_id, label_id) VALUES ${rows}`,
      params: group.flatMap((labelId) => [accountId, threadId, labelId]),
    });
  }
  await executeTogether(statements, db);
}

export async function getThreadLabelIds(accountId: string, threadId: string): Promise<string[]> {
  const db = await getDb();
  const rows = await db.select<{ label_id: string }>(
    "SELECT label_id FROM thread_labels WHERE account_id = $1 AND thread_id = $2",
    [accountId, threadId],
  );
  return rows.map((r) => r.label_id);
}

/** The threads of a label, or all the account's threads; pinned first, then by activity. */
export async function getThreadsForAccount(
  accountId: string,
  labelId?: string | null,
  limit = 50,
  offset = 0,
): Promise<ThreadListRow[]> {
  const db = await getDb();
  if (labelId != null) {
    return db.select<ThreadListRow>(memberListQuery({ label: "$2", limit: "$3", offset: "$4" }), [accountId, labelId, limit, offset]);
  }
  return db.select<ThreadListRow>(
    withSenders(`page AS (SELECT t.* ${LISTED} ${LISTED_ORDER} LIMIT $2 OFFSET $3)`),
    [accountId, limit, offset],
  );
}

/**
 * The inbox threads of one category, snoozed ones left out. An inbox thread the categoriser has
 * not reached yet has no category row and counts as "Primary".
 */
export async function getThreadsForCategory(
  accountId: string,
  category: string,
  limit = 50,
  offset = 0,
): Promise<ThreadListRow[]> {
  const db = await getDb();
  if (category === "Primary") {
    const primary = (x: string) =>
      `${x}.is_snoozed = 0 AND COALESCE((SELECT tc.category FROM thread_categories tc WHERE tc.account_id = $1 AND tc.thread_id = ${x}.id), 'Primary') = 'Primary'`;
    return db.select<ThreadListRow>(memberListQuery({ label: "'INBOX'", extra: primary, limit: "$2", offset: "$3" }), [
      accountId,
      limit,
      offset,
    ]);
  }
  const inCategory = (x: string) =>
    `${x}.is_snoozed = 0 AND EXISTS (SELECT 1 FROM thread_categories tc WHERE tc.account_id = $1 AND tc.thread_id = ${x}.id AND tc.category = $2)`;
  return db.select<ThreadListRow>(memberListQuery({ label: "'INBOX'", extra: inCategory, limit: "$3", offset: "$4" }), [
    accountId,
    category,
    limit,
    offset,
  ]);
}

/** Threads in none of inbox, trash, spam and drafts; by date alone, pins do not count here. */
export async function getArchivedThreads(accountId: string, limit = 500, offset = 0): Promise<ThreadListRow[]> {
  const db = await getDb();
  return db.select<ThreadListRow>(
    threadListQuery({
      from: "FROM threads t",
      where: `t.account_id = $1 AND t.is_snoozed = 0
  AND NOT EXISTS (SELECT 1 FROM thread_labels tl WHERE tl.account_id = t.account_id AND tl.thread_id = t.id
    AND tl.label_id IN ('INBOX', 'TRASH', 'SPAM', 'DRAFT'))`,
      order: "ORDER BY t.last_message_at DESC",
      tail: "LIMIT $2 OFFSET $3",
    }),
    [accountId, limit, offset],
  );
}

/** Snoozed threads, the soonest to wake first. */
export async function getSnoozedThreads(accountId: string, limit = 200, offset = 0): Promise<ThreadListRow[]> {
  const db = await getDb();
  return db.select<ThreadListRow>(
    threadListQuery({
      from: "FROM threads t",
      where: "t.account_id = $1 AND t.is_snoozed = 1",
      order: "ORDER BY t.snooze_until ASC",
      tail: "LIMIT $2 OFFSET $3",
    }),
    [accountId, limit, offset],
  );
}

// Three steps, so the expensive recipient lookup runs for one page only: the own messages'
// latest date per thread (from the sender index), the page of valid threads by that date, then
// per page row the recipients of the own message at that date.
const THREADS_SENT = `WITH latest AS (
  SELECT m.thread_id, MAX(m.date) AS sent_date
  FROM messages m INDEXED BY idx_messages_sent_thread
  WHERE m.account_id = $1 AND m.from_address = $2 COLLATE NOCASE
  GROUP BY m.thread_id
),
page AS (
  SELECT t.*, l.sent_date
  FROM latest l
  CROSS JOIN threads t ON t.account_id = $1 AND t.id = l.thread_id
  WHERE ${LISTABLE}
  ORDER BY l.sent_date DESC
  LIMIT $3 OFFSET $4
),
detailed AS (
  SELECT page.*,
    (SELECT m2.to_addresses FROM messages m2 INDEXED BY idx_messages_thread_date_desc
     WHERE m2.account_id = $1 AND m2.thread_id = page.id AND m2.date IS page.sent_date
       AND m2.from_address = $2 COLLATE NOCASE
     LIMIT 1) AS sent_to
  FROM page
)
SELECT detailed.*,
  CASE WHEN sent_to LIKE '%<%' THEN TRIM(SUBSTR(sent_to, 1, INSTR(sent_to, '<') - 1))
       ELSE COALESCE(sent_to, '') END AS from_name,
  CASE WHEN sent_to LIKE '%<%>%'
       THEN SUBSTR(SUBSTR(sent_to, INSTR(sent_to, '<') + 1), 1, INSTR(SUBSTR(sent_to, INSTR(sent_to, '<') + 1), '>') - 1)
       ELSE COALESCE(sent_to, '') END AS from_address
FROM detailed
ORDER BY sent_date DESC`;

/**
 * Threads the own address wrote in, newest own message first, showing the first recipient of
 * that message as the party.
 */
export async function getThreadsSent(
  accountId: string,
  ownAddress: string,
  limit = 500,
  offset = 0,
): Promise<SentThreadListRow[]> {
  const db = await getDb();
  return db.select<SentThreadListRow>(THREADS_SENT, [accountId, ownAddress, limit, offset]);
}

export async function getThreadById(accountId: string, threadId: string): Promise<ThreadListRow | null> {
  const db = await getDb();
  const rows = await db.select<ThreadListRow>(
    threadListQuery({ from: "FROM threads t", where: "t.account_id = $1 AND t.id = $2", order: "", tail: "LIMIT 1" }),
    [accountId, threadId],
  );
  return rows[0] ?? null;
}

/**
 * The thread's row with the sender of its latest message, listable or not: a window opened on a
 * thread shows it even when its messages are gone, where the lists leave such a thread out.
 */
export async function getThreadRowForWindow(accountId: string, threadId: string): Promise<ThreadListRow | null> {
  const db = await getDb();
  const rows = await db.select<ThreadListRow>(
    `SELECT ${LIST_COLUMNS}
FROM threads t
${SENDER_JOINS}
WHERE t.account_id = $1 AND t.id = $2
${BY_THREAD}
LIMIT 1`,
    [accountId, threadId],
  );
  return rows[0] ?? null;
}

export async function getThreadsByIds(accountId: string, threadIds: readonly string[]): Promise<ThreadListRow[]> {
  if (threadIds.length === 0) return [];
  const db = await getDb();
  return db.select<ThreadListRow>(
    threadListQuery({
      from: "FROM threads t",
      where: `t.account_id = $1 AND t.id IN (${numberedPlaceholders(2, threadIds.length)})`,
      order: "ORDER BY t.last_message_at DESC",
      tail: "",
    }),
    [accountId, ...threadIds],
  );
}

/**
 * Which of the given threads are no longer stored: a sync removed them because every message of
 * theirs left the server.
 */
export async function missingThreadIds(accountId: string, threadIds: readonly string[]): Promise<Set<string>> {
  const missing = new Set(threadIds);
  if (missing.size === 0) return missing;
  const db = await getDb();
  for (const group of chunked([...missing], 500)) {
    const rows = await db.select<{ id: string }>(
      `SELECT id FROM threads WHERE account_id = $1 AND id IN (${numberedPlaceholders(2, group.length)})`,
      [accountId, ...group],
    );
    for (const r of rows) missing.delete(r.id);
  }
  return missing;
}

export async function getThreadCount(accountId: string): Promise<number> {
  const db = await getDb();
  const rows = await db.select<{ count: number }>("SELECT COUNT(*) AS count FROM threads WHERE account_id = $1", [accountId]);
  return rows[0]?.count ?? 0;
}

/** Unread inbox threads over all accounts (the badge), from the index of unread threads. */
export async function getUnreadInboxCount(): Promise<number> {
  const db = await getDb();
  const rows = await db.select<{ count: number }>(
    `SELECT COUNT(*) AS count FROM threads t INDEXED BY idx_threads_unread
     WHERE t.is_read = 0
       AND EXISTS (SELECT 1 FROM thread_labels tl WHERE tl.account_id = t.account_id AND tl.thread_id = t.id AND tl.label_id = 'INBOX')`,
  );
  return rows[0]?.count ?? 0;
}

/** Deletes the thread row only; its messages and memberships are the caller's to handle. */
export async function deleteLocalThread(accountId: string, threadId: string, db?: SqlHandle): Promise<void> {
  const handle = await writeHandle(db);
  await handle.execute("DELETE FROM threads WHERE account_id = $1 AND id = $2", [accountId, threadId]);
}

const hasNoMessage = (table: string, threadColumn: string) =>
  `NOT EXISTS (SELECT 1 FROM messages m WHERE m.account_id = ${table}.account_id AND m.thread_id = ${table}.${threadColumn})`;

/** Removes the account's threads that have no message left, with their memberships and categories. */
export async function deleteOrphanThreads(accountId: string, db?: SqlHandle): Promise<number> {
  const reader = await getDb();
  const orphans = await reader.select<{ id: string }>(
    `SELECT t.id FROM threads t WHERE t.account_id = $1 AND ${hasNoMessage("t", "id")}`,
    [accountId],
  );
  if (orphans.length === 0) return 0;
  const handle = await writeHandle(db);
  await handle.execute(`DELETE FROM thread_labels WHERE account_id = $1 AND ${hasNoMessage("thread_labels", "thread_id")}`, [accountId]);
  try {
    await handle.execute(`DELETE FROM thread_categories WHERE account_id = $1 AND ${hasNoMessage("thread_categories", "thread_id")}`, [
      accountId,
    ]);
  } catch {
    // Stale categories of deleted threads are harmless; they must not keep the threads alive.
  }
  await handle.execute(`DELETE FROM threads WHERE account_id = $1 AND ${hasNoMessage("threads", "id")}`, [accountId]);
  return orphans.length;
}

export async function deleteAllThreadsForAccount(accountId: string, db?: SqlHandle): Promise<void> {
  const handle = await writeHandle(db);
  await handle.execute("DELETE FROM threads WHERE account_id = $1", [accountId]);
}

async function setThreadFlag(column: "is_pinned" | "is_muted", value: 0 | 1, accountId: string, threadId: string, db?: SqlHandle) {
  const handle = await writeHandle(db);
  await handle.execute(`UPDATE threads SET ${column} = $1 WHERE account_id = $2 AND id = $3`, [value, accountId, threadId]);
}

export const pinThread = (accountId: string, threadId: string, db?: SqlHandle) => setThreadFlag("is_pinned", 1, accountId, threadId, db);
export const unpinThread = (accountId: string, threadId: string, db?: SqlHandle) => setThreadFlag("is_pinned", 0, accountId, threadId, db);
export const muteThread = (accountId: string, threadId: string, db?: SqlHandle) => setThreadFlag("is_muted", 1, accountId, threadId, db);
export const unmuteThread = (accountId: string, threadId: string, db?: SqlHandle) => setThreadFlag("is_muted", 0, accountId, threadId, db);

export async function getMutedThreadIds(accountId: string): Promise<Set<string>> {
  const db = await getDb();
  const rows = await db.select<{ id: string }>("SELECT id FROM threads WHERE account_id = $1 AND is_muted = 1", [accountId]);
  return new Set(rows.map((r) => r.id));
}

/** The list record of a row with the given label ids. */
function threadOfRow(row: ThreadListRow, labelIds: string[]): Thread {
  return {
    id: row.id,
    accountId: row.account_id,
    subject: row.subject,
    snippet: row.snippet,
    lastMessageAt: row.last_message_at ?? 0,
    messageCount: row.message_count,
    isRead: row.is_read === 1,
    isStarred: row.is_starred === 1,
    isPinned: row.is_pinned === 1,
    isMuted: row.is_muted === 1,
    hasAttachments: row.has_attachments === 1,
    labelIds,
    fromName: row.from_name,
    fromAddress: row.from_address,
  };
}

/** The list record of a row; reads the thread's labels. */
export async function toThread(row: ThreadListRow): Promise<Thread> {
  return threadOfRow(row, await getThreadLabelIds(row.account_id, row.id));
}

/**
 * The list records of a page of one account's rows, in their order, with the labels of all of
 * them read in one query: a query per row would cost a page of 50 fifty round trips to the host.
 */
export async function toThreads(accountId: string, rows: readonly ThreadListRow[]): Promise<Thread[]> {
  if (rows.length === 0) return [];
  const db = await getDb();
  const labelRows = await db.select<{ thread_id: string; label_id: string }>(
    `SELECT thread_id, label_id FROM thread_labels WHERE account_id = $1 AND thread_id IN (${numberedPlaceholders(2, rows.length)})`,
    [accountId, ...rows.map((r) => r.id)],
  );
  const labels = new Map<string, string[]>();
  for (const { thread_id, label_id } of labelRows) {
    const list = labels.get(thread_id);
    if (list) list.push(label_id);
    else labels.set(thread_id, [label_id]);
  }
  return rows.map((row) => threadOfRow(row, labels.get(row.id) ?? []));
}
