/**
 * Category bundles: the inbox threads of one automatic category held back and released together
 * at the rule's weekday, hour and minute (local time) by the job "Bundle".
 */
import { getAllAccounts } from "../accounts/accounts";
import { replaceableClock, unixSeconds } from "../clock";
import { getDb } from "../db/database";
import { jobSwitch } from "../jobs/periodicJob";
import { numberedPlaceholders } from "./statements";

/** Weekdays 0 = Sunday … 6 = Saturday; hour 0–23 and minute 0–59 in local time. */
export interface DeliverySchedule {
  days: number[];
  hour: number;
  minute: number;
}

/** A `bundle_rules` row; booleans 0/1, the schedule as JSON text. */
export interface DbBundleRule {
  id: string;
  account_id: string;
  category: string;
  is_bundled: number;
  delivery_enabled: number;
  delivery_schedule: string | null;
  last_delivered_at: number | null;
  created_at: number;
}

export interface BundleSummary {
  count: number;
  latestSubject: string | null;
  latestSender: string | null;
}

export const bundleClock = replaceableClock();
const nowSeconds = () => unixSeconds(bundleClock.now());
/** A release at most this often per rule: its delivery minute and the next both count. */
const RELEASE_GUARD_S = 120;

export async function getBundleRules(accountId: string): Promise<DbBundleRule[]> {
  const db = await getDb();
  return db.select<DbBundleRule>("SELECT * FROM bundle_rules WHERE account_id = $1", [accountId]);
}

export async function getBundleRule(accountId: string, category: string): Promise<DbBundleRule | null> {
  const db = await getDb();
  const [row] = await db.select<DbBundleRule>("SELECT * FROM bundle_rules WHERE account_id = $1 AND category = $2", [accountId, category]);
  return row ?? null;
}

export async function setBundleRule(
  accountId: string,
  category: string,
  isBundled: boolean,
  deliveryEnabled: boolean,
  schedule: DeliverySchedule | null,
): Promise<void> {
  const db = await getDb();
  await db.execute(
    `INSERT INTO bundle_rules (id, account_id, category, is_bundled, delivery_enabled, delivery_schedule)
     VALUES ($1, $2, $3, $4, $5, $6)
     ON CONFLICT(account_id, category) DO UPDATE SET is_bundled = excluded.is_bundled,
       delivery_enabled = excluded.delivery_enabled, delivery_schedule = excluded.delivery_schedule`,
    [crypto.randomUUID(), accountId, category, isBundled ? 1 : 0, deliveryEnabled ? 1 : 0, schedule ? JSON.stringify(schedule) : null],
  );
}

export async function holdThread(accountId: string, threadId: string, category: string, heldUntil: number): Promise<void> {
  const db = await getDb();
  await db.execute(
    `INSERT INTO bundled_threads (account_id, thread_id, category, held_until) VALUES ($1, $2, $3, $4)
     ON CONFLICT(account_id, thread_id) DO UPDATE SET category = excluded.category, held_until = excluded.held_until`,
    [accountId, threadId, category, heldUntil],
  );
}

export async function isThreadHeld(accountId: string, threadId: string): Promise<boolean> {
  const db = await getDb();
  const rows = await db.select("SELECT 1 FROM bundled_threads WHERE account_id = $1 AND thread_id = $2 AND held_until > $3", [
    accountId,
    threadId,
    nowSeconds(),
  ]);
  return rows.length > 0;
}

export async function getHeldThreadIds(accountId: string): Promise<Set<string>> {
  const db = await getDb();
  const rows = await db.select<{ thread_id: string }>("SELECT thread_id FROM bundled_threads WHERE account_id = $1 AND held_until > $2", [
    accountId,
    nowSeconds(),
  ]);
  return new Set(rows.map((r) => r.thread_id));
}

/** Frees the category's held threads; answers how many were held. */
export async function releaseHeldThreads(accountId: string, category: string): Promise<number> {
  const db = await getDb();
  const result = await db.execute("DELETE FROM bundled_threads WHERE account_id = $1 AND category = $2 AND held_until IS NOT NULL", [
    accountId,
    category,
  ]);
  return result.rowsAffected;
}

export async function updateLastDelivered(accountId: string, category: string): Promise<void> {
  const db = await getDb();
  await db.execute("UPDATE bundle_rules SET last_delivered_at = $1 WHERE account_id = $2 AND category = $3", [nowSeconds(), accountId, category]);
}

const INBOX_OF_CATEGORY = `FROM threads t
  JOIN thread_labels tl ON tl.account_id = t.account_id AND tl.thread_id = t.id AND tl.label_id = 'INBOX'
  JOIN thread_categories tc ON tc.account_id = t.account_id AND tc.thread_id = t.id`;

export async function getBundleSummary(accountId: string, category: string): Promise<BundleSummary> {
  return (await getBundleSummaries(accountId, [category])).get(category) ?? { count: 0, latestSubject: null, latestSender: null };
}

export async function getBundleSummaries(accountId: string, categories: readonly string[]): Promise<Map<string, BundleSummary>> {
  const out = new Map<string, BundleSummary>();
  if (categories.length === 0) return out;
  const db = await getDb();
  const list = numberedPlaceholders(2, categories.length);
  const counts = await db.select<{ category: string; count: number }>(
    `SELECT tc.category AS category, COUNT(DISTINCT t.id) AS count ${INBOX_OF_CATEGORY}
      WHERE t.account_id = $1 AND tc.category IN (${list}) GROUP BY tc.category`,
    [accountId, ...categories],
  );
  const latest = await db.select<{ category: string; subject: string | null; from_name: string | null }>(
    `SELECT tc.category AS category, t.subject AS subject, m.from_name AS from_name, MAX(t.last_message_at) AS last_at ${INBOX_OF_CATEGORY}
       JOIN messages m ON m.account_id = t.account_id AND m.thread_id = t.id
      WHERE t.account_id = $1 AND tc.category IN (${list}) GROUP BY tc.category`,
    [accountId, ...categories],
  );
  for (const category of categories) {
    const row = latest.find((r) => r.category === category);
    out.set(category, {
      count: Number(counts.find((r) => r.category === category)?.count ?? 0),
      latestSubject: row?.subject ?? null,
      latestSender: row?.from_name ?? null,
    });
  }
  return out;
}

/** The next delivery time in Unix seconds: the first listed weekday whose time is still ahead, local time. */
export function getNextDeliveryTime(schedule: DeliverySchedule, nowMs: number = bundleClock.now()): number {
  const now = new Date(nowMs);
  const minuteNow = now.getHours() * 60 + now.getMinutes();
  const target = schedule.hour * 60 + schedule.minute;
  const at = (daysAhead: number) =>
    unixSeconds(new Date(now.getFullYear(), now.getMonth(), now.getDate() + daysAhead, schedule.hour, schedule.minute, 0).getTime());
  for (let s = 0; s < 7; s += 1) {
    if (!schedule.days.includes((now.getDay() + s) % 7)) continue;
    if (s > 0 || minuteNow < target) return at(s);
  }
  return at(7);
}

function parseSchedule(text: string | null): DeliverySchedule | null {
  if (!text) return null;
  try {
    const parsed = JSON.parse(text) as Partial<DeliverySchedule> | null;
    if (!parsed || !Array.isArray(parsed.days) || typeof parsed.hour !== "number" || typeof parsed.minute !== "number") return null;
    return { days: parsed.days, hour: parsed.hour, minute: parsed.minute };
  } catch {
    return null;
  }
}

/** One run of the job "Bundle": releases each delivering rule's threads in its minute (or the next). */
export async function runBundleCheck(): Promise<void> {
  const nowMs = bundleClock.now();
  const now = new Date(nowMs);
  for (const account of await getAllAccounts()) {
    if (!account.is_active) continue;
    for (const rule of await getBundleRules(account.id)) {
      if (!rule.delivery_enabled) continue;
      const schedule = parseSchedule(rule.delivery_schedule);
      if (!schedule) continue;
      const inWindow =
        schedule.days.includes(now.getDay()) &&
        now.getHours() === schedule.hour &&
        (now.getMinutes() === schedule.minute || now.getMinutes() === schedule.minute + 1);
      if (!inWindow) continue;
      if (rule.last_delivered_at !== null && unixSeconds(nowMs) - rule.last_delivered_at < RELEASE_GUARD_S) continue;
      if ((await releaseHeldThreads(account.id, rule.category)) > 0) {
        await updateLastDelivered(account.id, rule.category);
        window.dispatchEvent(new Event("dariv-sync-done"));
      }
    }
  }
}

const job = jobSwitch("Bundle", runBundleCheck, 60_000);
export const startBundleChecker = (): void => job.start();
/** Stops the job; settles when a run under way has finished. */
export const stopBundleChecker = (): Promise<void> => job.stop();
