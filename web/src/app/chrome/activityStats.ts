/**
 * What the user does with mail and how the inbox stands: mails handled today, inbox threads left,
 * time to reply, incoming volume, and the days the inbox was emptied with their streaks. Days are
 * local calendar days written "YYYY-MM-DD"; counts of all accounts are added together.
 */
import { getDb } from "../../core/db/database";

/** Replies later than this after the mail they answer are not replies to it in any useful sense. */
export const REPLY_WINDOW_MS = 72 * 3_600_000;

const DAY_MS = 86_400_000;
const RECENT_MS = 30 * DAY_MS;
const LOOKBACK_MS = 60 * DAY_MS;

export interface FooterStats {
  inboxRemaining: number;
  actionsToday: number;
  avgReplyMinutes: number;
  avgReplyMinutesPrev: number;
  replySampleCount: number;
  mailPerDay: number;
  mailPerDayPrev: number;
}

export interface InboxZeroStreak {
  currentStreak: number;
  bestStreak: number;
}

export interface ReplyTimeSLA {
  avgMinutes: number;
  avgMinutesPrev: number;
  sampleCount: number;
}

interface MailVolume {
  avgPerDay: number;
  avgPerDayPrev: number;
}

const twoDigits = (n: number): string => String(n).padStart(2, "0");

/** The date's local calendar day as "YYYY-MM-DD". */
function localDateKey(date: Date): string {
  return `${String(date.getFullYear()).padStart(4, "0")}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())}`;
}

/** Today's local calendar day as "YYYY-MM-DD". */
export function todayKey(): string {
  return localDateKey(new Date());
}

const KEY = /^(\d{4})-(\d{2})-(\d{2})$/;

/**
 * The day `days` away from a "YYYY-MM-DD" key. Counted on the calendar in UTC, where every day
 * has 24 hours, so no zone or daylight-saving change can skip or repeat a day.
 */
function shiftKey(key: string, days: number): string {
  const parts = KEY.exec(key);
  if (!parts) throw new Error(`not a day: ${key}`);
  const date = new Date(Date.UTC(Number(parts[1]), Number(parts[2]) - 1, Number(parts[3]) + days));
  return `${String(date.getUTCFullYear()).padStart(4, "0")}-${twoDigits(date.getUTCMonth() + 1)}-${twoDigits(date.getUTCDate())}`;
}

function fire(name: string, detail?: unknown): void {
  if (typeof window === "undefined") return;
  window.dispatchEvent(detail === undefined ? new Event(name) : new CustomEvent(name, { detail }));
}

/**
 * Counts one action of today ("archive", "trash", "snooze"). The footer hears of it at once,
 * before the write; a failed write is logged, and "dariv-stats-changed" follows in every case.
 */
export async function incrementAction(action: string): Promise<void> {
  fire("dariv-action-optimistic", { action });
  try {
    const db = await getDb();
    await db.execute(
      `INSERT INTO daily_actions (date, action_type, count) VALUES ($1, $2, 1)
       ON CONFLICT(date, action_type) DO UPDATE SET count = count + 1`,
      [todayKey(), action],
    );
  } catch (e) {
    console.warn("[stats] incrementAction write failed:", e);
  }
  fire("dariv-stats-changed");
}

const toNumber = (value: unknown): number => {
  const n = Number(value ?? 0);
  return Number.isFinite(n) ? n : 0;
};

/** Actions of every type taken today. */
export async function getActionsToday(): Promise<number> {
  const db = await getDb();
  const rows = await db.select<{ total: unknown }>(
    "SELECT COALESCE(SUM(count), 0) as total FROM daily_actions WHERE date = $1",
    [todayKey()],
  );
  return toNumber(rows[0]?.total);
}

/** Inbox threads that hold mail and are not snoozed, read or unread; of one account or of all. */
export async function getInboxCount(accountId?: string): Promise<number> {
  const db = await getDb();
  const rows = await db.select<{ count: unknown }>(
    `SELECT COUNT(DISTINCT t.id) as count
     FROM thread_labels tl INDEXED BY idx_thread_labels_label
     CROSS JOIN threads t ON t.account_id = tl.account_id AND t.id = tl.thread_id
     WHERE tl.label_id = 'INBOX'${accountId ? " AND tl.account_id = $1" : ""}
       AND t.is_snoozed = 0
       AND t.last_message_at IS NOT NULL AND t.last_message_at > 0
       AND t.message_count > 0`,
    accountId ? [accountId] : [],
  );
  return toNumber(rows[0]?.count);
}

const mean = (values: readonly number[]): number =>
  values.length === 0 ? 0 : values.reduce((sum, v) => sum + v, 0) / values.length;

/**
 * The mean time from an incoming mail to the account's reply, over the last 30 days and the 30
 * before. A reply is an own message of the last 60 days; the mail it answers is the latest
 * earlier message of the thread from someone else, at most `REPLY_WINDOW_MS` before.
 */
export async function getReplyTimeSLA(accountId?: string): Promise<ReplyTimeSLA> {
  const now = Date.now();
  const db = await getDb();
  const rows = await db.select<{ replied_at: unknown; waited_ms: unknown }>(
    `SELECT replied_at, replied_at - incoming_at AS waited_ms
     FROM (
       SELECT r.date AS replied_at,
              (SELECT i.date FROM messages i
               WHERE i.account_id = r.account_id AND i.thread_id = r.thread_id
                 AND i.date < r.date
                 AND i.from_address <> a.email COLLATE NOCASE
               ORDER BY i.date DESC LIMIT 1) AS incoming_at
       FROM accounts a
       JOIN messages r ON r.account_id = a.id AND r.from_address = a.email COLLATE NOCASE
       WHERE r.thread_id IS NOT NULL AND r.thread_id <> '' AND r.date >= $1${accountId ? " AND a.id = $3" : ""}
     )
     WHERE incoming_at IS NOT NULL
       AND replied_at - incoming_at > 0
       AND replied_at - incoming_at <= $2`,
    accountId ? [now - LOOKBACK_MS, REPLY_WINDOW_MS, accountId] : [now - LOOKBACK_MS, REPLY_WINDOW_MS],
  );
  const recent: number[] = [];
  const previous: number[] = [];
  for (const row of rows) {
    const minutes = toNumber(row.waited_ms) / 60_000;
    (toNumber(row.replied_at) >= now - RECENT_MS ? recent : previous).push(minutes);
  }
  return { avgMinutes: mean(recent), avgMinutesPrev: mean(previous), sampleCount: recent.length };
}

/** Incoming mails a day over the last 30 days and the 30 before, rounded. */
async function getMailVolume(accountId?: string): Promise<MailVolume> {
  const now = Date.now();
  const db = await getDb();
  const rows = await db.select<{ period: unknown; count: unknown }>(
    `SELECT CASE WHEN m.date >= $1 THEN 'recent' ELSE 'prev' END AS period, COUNT(*) AS count
     FROM messages m
     JOIN accounts a ON a.id = m.account_id
     WHERE m.from_address IS NOT NULL AND m.from_address <> ''
       AND m.from_address <> a.email COLLATE NOCASE
       AND m.date >= $2${accountId ? " AND m.account_id = $3" : ""}
     GROUP BY period`,
    accountId ? [now - RECENT_MS, now - LOOKBACK_MS, accountId] : [now - RECENT_MS, now - LOOKBACK_MS],
  );
  const count = (period: string) => toNumber(rows.find((row) => row.period === period)?.count);
  return { avgPerDay: Math.round(count("recent") / 30), avgPerDayPrev: Math.round(count("prev") / 30) };
}

/** The footer's figures, of one account or of all, read at the same time. */
export async function getFooterStats(accountId?: string): Promise<FooterStats> {
  const [inboxRemaining, actionsToday, reply, volume] = await Promise.all([
    getInboxCount(accountId),
    getActionsToday(),
    getReplyTimeSLA(accountId),
    getMailVolume(accountId),
  ]);
  return {
    inboxRemaining,
    actionsToday,
    avgReplyMinutes: reply.avgMinutes,
    avgReplyMinutesPrev: reply.avgMinutesPrev,
    replySampleCount: reply.sampleCount,
    mailPerDay: volume.avgPerDay,
    mailPerDayPrev: volume.avgPerDayPrev,
  };
}

/** Notes that the inbox is empty today; the first time of the day is the one kept. Never fails. */
export async function recordInboxZero(): Promise<void> {
  try {
    const db = await getDb();
    await db.execute("INSERT OR IGNORE INTO inbox_zero_log (date, first_achieved_at) VALUES ($1, $2)", [
      todayKey(),
      Math.floor(Date.now() / 1000),
    ]);
  } catch {
    // A missed day only shortens a streak; the moment itself has already been shown.
  }
}

/**
 * The run of days up to today on which the inbox was emptied, and the longest run ever. A streak
 * that reached yesterday still counts until today ends. Any failure gives no streak.
 */
export async function getInboxZeroStreak(): Promise<InboxZeroStreak> {
  try {
    const db = await getDb();
    const rows = await db.select<{ date: unknown }>("SELECT date FROM inbox_zero_log ORDER BY date DESC");
    const dates = rows.map((row) => String(row.date));
    if (dates.length === 0) return { currentStreak: 0, bestStreak: 0 };

    const today = todayKey();
    const yesterday = shiftKey(today, -1);
    let expected = today;
    let currentStreak = 0;
    for (const date of dates) {
      if (date === expected) {
        currentStreak += 1;
        expected = shiftKey(expected, -1);
      } else if (date < expected) {
        if (currentStreak === 0 && expected === today && date === yesterday) {
          currentStreak = 1;
          expected = shiftKey(yesterday, -1);
        } else break;
      }
      // A date after the expected one (a clock that was set back) is passed over.
    }

    const ascending = [...dates].sort();
    let bestStreak = 1;
    let run = 1;
    for (let i = 1; i < ascending.length; i += 1) {
      run = ascending[i] === shiftKey(ascending[i - 1] as string, 1) ? run + 1 : 1;
      bestStreak = Math.max(bestStreak, run);
    }
    return { currentStreak, bestStreak };
  } catch {
    return { currentStreak: 0, bestStreak: 0 };
  }
}
