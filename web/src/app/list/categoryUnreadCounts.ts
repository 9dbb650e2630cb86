/**
 * Unread inbox threads per inbox category, for the badges of the category tabs.
 *
 * Stand-in until the inbox categoriser lands: nothing is categorised yet, so every unread inbox
 * thread counts under "Primary", which is what the categoriser's own count answers for an inbox
 * it has not reached.
 */
import { getDb } from "../../core/db/database";

/** Category → number of unread threads carrying INBOX. */
export type CategoryUnreadCounts = Record<string, number>;

export async function getCategoryUnreadCounts(accountId: string): Promise<CategoryUnreadCounts> {
  const db = await getDb();
  const rows = await db.select<{ cnt: number }>(
    `SELECT COUNT(*) as cnt
     FROM thread_labels tl INDEXED BY idx_thread_labels_account_label_thread
     CROSS JOIN threads t ON t.account_id = tl.account_id AND t.id = tl.thread_id
     WHERE tl.account_id = $1 AND tl.label_id = 'INBOX' AND t.is_read = 0`,
    [accountId],
  );
  return { Primary: rows[0]?.cnt ?? 0 };
}
