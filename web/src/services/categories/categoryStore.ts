/**
 * The per-thread inbox categories in `thread_categories`. A thread without a row counts as
 * "Primary"; a manual row is the user's and no computed verdict may replace it, so automatic
 * writers either check first or use the guarded batch statement.
 */
import { getDb } from "../../core/db/database";
import { chunked, executeTogether, numberedPlaceholders } from "../../core/data/statements";
import { logCategoryMove } from "./senderLearning";

/** When the user last removed every category: the start-up skips its first back-fill shortly after. */
export const LAST_CLEAR_KEY = "dariv:lastClearAt";

export interface ThreadCategoryRow {
  category: string;
  isManual: boolean;
}

/** An inbox thread as the model is shown it: its newest message's sender, subject and snippet. */
export interface InboxThreadSummary {
  id: string;
  subject: string | null;
  snippet: string | null;
  fromAddress: string | null;
}

const ID_SLICE = 100;

export async function getThreadCategory(accountId: string, threadId: string): Promise<string | null> {
  return (await getThreadCategoryWithManual(accountId, threadId))?.category ?? null;
}

export async function getThreadCategoryWithManual(accountId: string, threadId: string): Promise<ThreadCategoryRow | null> {
  const db = await getDb();
  const rows = await db.select<{ category: string; is_manual: number | null }>(
    "SELECT category, is_manual FROM thread_categories WHERE account_id = $1 AND thread_id = $2",
    [accountId, threadId],
  );
  const row = rows[0];
  return row ? { category: row.category, isManual: row.is_manual === 1 } : null;
}

export async function getCategoriesForThreads(accountId: string, threadIds: readonly string[]): Promise<Map<string, string>> {
  const found = new Map<string, string>();
  if (threadIds.length === 0) return found;
  const db = await getDb();
  for (const slice of chunked(threadIds, ID_SLICE)) {
    const rows = await db.select<{ thread_id: string; category: string }>(
      `SELECT thread_id, category FROM thread_categories WHERE account_id = $1 AND thread_id IN (${numberedPlaceholders(2, slice.length)})`,
      [accountId, ...slice],
    );
    for (const row of rows) found.set(row.thread_id, row.category);
  }
  return found;
}

/**
 * Unread inbox threads per category; uncategorised ones count as "Primary". The index and the
 * cross join are fixed because the planner, left alone, starts from `threads` and reads every
 * thread of the account for an inbox that is a small part of it.
 */
export async function getCategoryUnreadCounts(accountId: string): Promise<Map<string, number>> {
  const db = await getDb();
  const rows = await db.select<{ category: string | null; cnt: number }>(
    `SELECT tc.category AS category, COUNT(*) AS cnt
     FROM thread_labels tl INDEXED BY idx_thread_labels_account_label_thread
     CROSS JOIN threads t ON t.account_id = tl.account_id AND t.id = tl.thread_id
     LEFT JOIN thread_categories tc ON tc.account_id = tl.account_id AND tc.thread_id = tl.thread_id
     WHERE tl.account_id = $1 AND tl.label_id = 'INBOX' AND t.is_read = 0
     GROUP BY tc.category`,
    [accountId],
  );
  const counts = new Map<string, number>();
  for (const row of rows) {
    const category = row.category ?? "Primary";
    counts.set(category, (counts.get(category) ?? 0) + Number(row.cnt));
  }
  return counts;
}

// The newest message is chosen by date and then by id, so a thread whose last two messages share
// a date is listed once, not once per message.
const inboxThreadsWhere = (condition: string): string =>
  `SELECT t.id AS id, COALESCE(m.subject, t.subject) AS subject, COALESCE(m.snippet, t.snippet) AS snippet, m.from_address AS fromAddress
   FROM thread_labels tl
   JOIN threads t ON t.account_id = tl.account_id AND t.id = tl.thread_id
   LEFT JOIN messages m ON m.account_id = t.account_id AND m.id = (
     SELECT n.id FROM messages n WHERE n.account_id = t.account_id AND n.thread_id = t.id ORDER BY n.date DESC, n.id DESC LIMIT 1)
   WHERE tl.account_id = $1 AND tl.label_id = 'INBOX' AND ${condition}
   ORDER BY t.last_message_at DESC, t.id
   LIMIT $2`;

const UNCATEGORIZED = inboxThreadsWhere(
  "NOT EXISTS (SELECT 1 FROM thread_categories tc WHERE tc.account_id = t.account_id AND tc.thread_id = t.id)",
);
const COMPUTED = inboxThreadsWhere(
  "EXISTS (SELECT 1 FROM thread_categories tc WHERE tc.account_id = t.account_id AND tc.thread_id = t.id AND tc.is_manual = 0)",
);

export async function getUncategorizedInboxThreadIds(accountId: string, limit = 20): Promise<InboxThreadSummary[]> {
  return (await getDb()).select<InboxThreadSummary>(UNCATEGORIZED, [accountId, limit]);
}

export async function getRecentRuleCategorizedThreadIds(accountId: string, limit = 20): Promise<InboxThreadSummary[]> {
  return (await getDb()).select<InboxThreadSummary>(COMPUTED, [accountId, limit]);
}

async function newestMessageOf(accountId: string, threadId: string): Promise<{ from_address: string | null; subject: string | null } | null> {
  const rows = await (await getDb()).select<{ from_address: string | null; subject: string | null }>(
    "SELECT from_address, subject FROM messages WHERE account_id = $1 AND thread_id = $2 ORDER BY date DESC, id DESC LIMIT 1",
    [accountId, threadId],
  );
  return rows[0] ?? null;
}

const UPSERT = `INSERT INTO thread_categories (account_id, thread_id, category, is_manual) VALUES ($1, $2, $3, $4)
  ON CONFLICT(account_id, thread_id) DO UPDATE SET category = excluded.category, is_manual = excluded.is_manual`;

const UPSERT_COMPUTED = `INSERT INTO thread_categories (account_id, thread_id, category, is_manual) VALUES ($1, $2, $3, 0)
  ON CONFLICT(account_id, thread_id) DO UPDATE SET category = excluded.category WHERE thread_categories.is_manual = 0`;

/**
 * Writes whatever is asked, over a manual row too. A manual write is the user's move: it is
 * logged for sender learning with the thread's state just before it.
 */
export async function setThreadCategory(accountId: string, threadId: string, category: string, isManual = false): Promise<void> {
  let before: { category: string | null; fromAddress: string | null; subject: string | null } | null = null;
  if (isManual) {
    try {
      const [previous, newest] = await Promise.all([getThreadCategory(accountId, threadId), newestMessageOf(accountId, threadId)]);
      before = { category: previous, fromAddress: newest?.from_address ?? null, subject: newest?.subject ?? null };
    } catch (e) {
      console.warn("[threadCategories] pre-move snapshot failed:", e);
      before = { category: null, fromAddress: null, subject: null };
    }
  }
  await (await getDb()).execute(UPSERT, [accountId, threadId, category, isManual ? 1 : 0]);
  if (before) {
    await logCategoryMove({
      accountId,
      threadId,
      fromAddress: before.fromAddress,
      subject: before.subject,
      fromCategory: before.category,
      toCategory: category,
    });
  }
}

/**
 * Computed verdicts, one statement each in the map's order; a thread whose row is manual keeps it,
 * also when the user moved it after the verdict was reached. Answers how many rows were written.
 */
export async function setThreadCategoriesBatch(accountId: string, categories: ReadonlyMap<string, string>): Promise<number> {
  const db = await getDb();
  let written = 0;
  for (const [threadId, category] of categories) {
    written += (await db.execute(UPSERT_COMPUTED, [accountId, threadId, category])).rowsAffected;
  }
  return written;
}

/**
 * Computed categories of many threads as one batch to the host; a row the user set by hand in
 * the meantime keeps its category.
 */
export async function writeComputedCategories(accountId: string, categories: ReadonlyArray<readonly [string, string]>): Promise<void> {
  await executeTogether(categories.map(([threadId, category]) => ({ sql: UPSERT_COMPUTED, params: [accountId, threadId, category] })));
}

/** Removes every row of the account, manual ones too; answers how many there were. */
export async function clearAllCategoriesForAccount(accountId: string): Promise<number> {
  const db = await getDb();
  const rows = await db.select<{ cnt: number }>("SELECT COUNT(*) AS cnt FROM thread_categories WHERE account_id = $1", [accountId]);
  const count = Number(rows[0]?.cnt ?? 0);
  if (count > 0) await db.execute("DELETE FROM thread_categories WHERE account_id = $1", [accountId]);
  return count;
}
