/**
 * Follow-up reminders ("remind me if no reply comes"): one per thread, fired by the job "FollowUp"
 * at its time unless someone else answered after the marked message.
 */
import { replaceableClock, unixSeconds } from "../clock";
import { getDb } from "../db/database";
import { jobSwitch } from "../jobs/periodicJob";
import { notifyFollowUpReminder } from "../notifications/notifier";
import { executeTogether, numberedPlaceholders } from "./statements";

export type FollowUpStatus = "pending" | "triggered" | "cancelled";

/** A `follow_up_reminders` row; times in UNIX seconds. */
export interface DbFollowUpReminder {
  id: string;
  account_id: string;
  thread_id: string;
  message_id: string;
  remind_at: number;
  status: string;
  created_at: number;
}

export const followUpClock = replaceableClock();
const nowSeconds = () => unixSeconds(followUpClock.now());

/**
 * Sets the thread's reminder, replacing an earlier one. Without a message id (a message just
 * sent, not stored yet) the thread's newest stored message is taken, so that answers to the sent
 * message still count.
 */
export async function setFollowUpReminder(accountId: string, threadId: string, messageId: string | null, remindAt: number): Promise<void> {
  const db = await getDb();
  let marked = messageId;
  if (marked === null) {
    const [newest] = await db.select<{ id: string }>(
      "SELECT id FROM messages WHERE account_id = $1 AND thread_id = $2 ORDER BY date DESC LIMIT 1",
      [accountId, threadId],
    );
    if (!newest) throw new Error(`Thread ${threadId} has no stored message to follow up`);
    marked = newest.id;
  }
  // One batch: two calls racing cannot both insert, and the pair never has two rows.
  await executeTogether([
    {
      sql: `INSERT INTO follow_up_reminders (id, account_id, thread_id, message_id, remind_at, status)
            SELECT $1, $2, $3, $4, $5, 'pending'
             WHERE NOT EXISTS (SELECT 1 FROM follow_up_reminders WHERE account_id = $2 AND thread_id = $3)`,
      params: [crypto.randomUUID(), accountId, threadId, marked, remindAt],
    },
    {
      sql: "UPDATE follow_up_reminders SET message_id = $1, remind_at = $2, status = 'pending' WHERE account_id = $3 AND thread_id = $4",
      params: [marked, remindAt, accountId, threadId],
    },
  ]);
}

export async function getDueFollowUpReminders(): Promise<DbFollowUpReminder[]> {
  const db = await getDb();
  return db.select<DbFollowUpReminder>("SELECT * FROM follow_up_reminders WHERE status = 'pending' AND remind_at <= $1", [nowSeconds()]);
}

export async function getPendingFollowUpForThread(accountId: string, threadId: string): Promise<DbFollowUpReminder | null> {
  const db = await getDb();
  const [row] = await db.select<DbFollowUpReminder>(
    "SELECT * FROM follow_up_reminders WHERE account_id = $1 AND thread_id = $2 AND status = 'pending' LIMIT 1",
    [accountId, threadId],
  );
  return row ?? null;
}

export async function setFollowUpStatus(id: string, status: FollowUpStatus): Promise<void> {
  const db = await getDb();
  await db.execute("UPDATE follow_up_reminders SET status = $1 WHERE id = $2", [status, id]);
}

export async function cancelFollowUpReminder(accountId: string, threadId: string): Promise<void> {
  const db = await getDb();
  await db.execute("UPDATE follow_up_reminders SET status = 'cancelled' WHERE account_id = $1 AND thread_id = $2 AND status = 'pending'", [
    accountId,
    threadId,
  ]);
}

export async function listPendingFollowUpReminders(): Promise<Array<DbFollowUpReminder & { subject: string | null }>> {
  const db = await getDb();
  return db.select(
    `SELECT f.*, t.subject FROM follow_up_reminders f
       LEFT JOIN threads t ON t.account_id = f.account_id AND t.id = f.thread_id
      WHERE f.status = 'pending' ORDER BY f.remind_at`,
  );
}

export async function getThreadsWithPendingFollowUp(accountId: string, threadIds: readonly string[]): Promise<Set<string>> {
  if (threadIds.length === 0) return new Set();
  const db = await getDb();
  const rows = await db.select<{ thread_id: string }>(
    `SELECT DISTINCT thread_id FROM follow_up_reminders
      WHERE account_id = $1 AND status = 'pending' AND thread_id IN (${numberedPlaceholders(2, threadIds.length)})`,
    [accountId, ...threadIds],
  );
  return new Set(rows.map((r) => r.thread_id));
}

/**
 * One run of the job "FollowUp". A later message from anyone but the reminder's own account
 * address (letter case aside) is an answer and cancels the reminder quietly; the user's other
 * accounts count as someone else. Otherwise the reminder fires.
 */
export async function runFollowUpCheck(): Promise<void> {
  const due = await getDueFollowUpReminders();
  if (due.length === 0) return;
  const db = await getDb();
  for (const reminder of due) {
    const [answered] = await db.select<{ count: number }>(
      `SELECT COUNT(*) AS count FROM messages m
        WHERE m.account_id = $1 AND m.thread_id = $2
          AND m.date > (SELECT date FROM messages WHERE account_id = $1 AND id = $3)
          AND lower(trim(COALESCE(m.from_address, ''))) <> (SELECT lower(trim(email)) FROM accounts WHERE id = $1)`,
      [reminder.account_id, reminder.thread_id, reminder.message_id],
    );
    if (Number(answered?.count) > 0) {
      await setFollowUpStatus(reminder.id, "cancelled");
      continue;
    }
    await setFollowUpStatus(reminder.id, "triggered");
    const [thread] = await db.select<{ subject: string | null }>("SELECT subject FROM threads WHERE account_id = $1 AND id = $2", [
      reminder.account_id,
      reminder.thread_id,
    ]);
    notifyFollowUpReminder(thread?.subject ?? "", reminder.thread_id, reminder.account_id);
  }
  window.dispatchEvent(new Event("dariv-sync-done"));
}

const job = jobSwitch("FollowUp", runFollowUpCheck, 60_000);
export const startFollowUpChecker = (): void => job.start();
/** Stops the job; settles when a run under way has finished. */
export const stopFollowUpChecker = (): Promise<void> => job.stop();
