/**
 * What the user's manual moves teach: each move is logged in `category_feedback`, and the log is
 * folded into per-sender overrides once a sender's moved threads agree clearly enough. Addresses
 * are stored and compared lower-cased.
 */
import { startedInBackground } from "../../core/backgroundWork";
import { getDb } from "../../core/db/database";
import { splitAddress } from "./categorySet";

export interface CategoryFeedbackEntry {
  accountId: string;
  threadId: string;
  fromAddress: string | null;
  subject: string | null;
  fromCategory: string | null;
  toCategory: string;
}

export interface RebuildSummary {
  inserted: number;
  updated: number;
  skipped: number;
}

/** A sender needs this many distinct moved threads in one category… */
export const MIN_LEARNED_THREADS = 3;
/** …and that category's share of all its moved threads. */
export const MIN_LEARNED_SHARE = 0.7;

export interface SenderOverride {
  category: string;
  observations: number;
}

export async function readSenderOverride(accountId: string, fromAddress: string): Promise<SenderOverride | null> {
  const rows = await (await getDb()).select<SenderOverride>(
    "SELECT category, observations FROM sender_category_overrides WHERE account_id = $1 AND from_address = $2",
    [accountId, fromAddress.trim().toLowerCase()],
  );
  return rows[0] ?? null;
}

export async function getSenderOverride(accountId: string, fromAddress: string | null): Promise<string | null> {
  if (!fromAddress) return null;
  return (await readSenderOverride(accountId, fromAddress))?.category || null;
}

const rebuilds = new Map<string, Promise<void>>();

/** Settles once every rebuild started so far for the account has finished. */
export function senderRebuildsSettled(accountId: string): Promise<void> {
  return rebuilds.get(accountId) ?? Promise.resolve();
}

function startRebuild(accountId: string): void {
  const previous = senderRebuildsSettled(accountId);
  const run = rebuildSenderOverrides(accountId).then(
    () => undefined,
    (e: unknown) => console.warn("[categorization] sender-learning rebuild failed:", e),
  );
  const both = Promise.all([previous, run]).then(() => undefined);
  rebuilds.set(accountId, both);
  void both.then(() => {
    if (rebuilds.get(accountId) === both) rebuilds.delete(accountId);
  });
  startedInBackground(both);
}

/** Logs one manual move and starts the rebuild of the account's overrides; never fails. */
export async function logCategoryMove(entry: CategoryFeedbackEntry): Promise<void> {
  try {
    const { local, domain } = splitAddress(entry.fromAddress);
    const localPart = entry.fromAddress ? (local ?? entry.fromAddress.toLowerCase()) : null;
    await (await getDb()).execute(
      `INSERT INTO category_feedback (account_id, thread_id, from_address, from_domain, from_local_part, subject, from_category, to_category)
       VALUES ($1, $2, $3, $4, $5, $6, $7, $8)`,
      [entry.accountId, entry.threadId, entry.fromAddress, domain, localPart, entry.subject, entry.fromCategory, entry.toCategory],
    );
  } catch (e) {
    console.warn("[categorization] logCategoryMove failed:", e);
    return;
  }
  startRebuild(entry.accountId);
}

/** Folds the whole feedback log of the account into overrides; never deletes one. */
export async function rebuildSenderOverrides(accountId: string): Promise<RebuildSummary> {
  const db = await getDb();
  const counts = await db.select<{ sender: string; category: string; threads: number }>(
    `SELECT LOWER(from_address) AS sender, to_category AS category, COUNT(DISTINCT thread_id) AS threads
     FROM category_feedback
     WHERE account_id = $1 AND from_address IS NOT NULL AND from_address <> ''
     GROUP BY LOWER(from_address), to_category`,
    [accountId],
  );
  const senders = new Map<string, { total: number; top: string; topCount: number }>();
  for (const row of counts) {
    const n = Number(row.threads);
    const seen = senders.get(row.sender) ?? { total: 0, top: row.category, topCount: 0 };
    seen.total += n;
    if (n > seen.topCount) {
      seen.top = row.category;
      seen.topCount = n;
    }
    senders.set(row.sender, seen);
  }
  const summary: RebuildSummary = { inserted: 0, updated: 0, skipped: 0 };
  for (const [sender, { total, top, topCount }] of senders) {
    if (topCount < MIN_LEARNED_THREADS || topCount / total < MIN_LEARNED_SHARE) {
      summary.skipped += 1;
      continue;
    }
    const existing = await readSenderOverride(accountId, sender);
    if (existing && existing.category === top && Number(existing.observations) === topCount) continue;
    if (existing) {
      await db.execute(
        "UPDATE sender_category_overrides SET category = $1, observations = $2, updated_at = unixepoch() WHERE account_id = $3 AND from_address = $4",
        [top, topCount, accountId, sender],
      );
      summary.updated += 1;
    } else {
      await db.execute(
        `INSERT INTO sender_category_overrides (account_id, from_address, category, observations) VALUES ($1, $2, $3, $4)
         ON CONFLICT(account_id, from_address) DO UPDATE SET category = excluded.category, observations = excluded.observations, updated_at = unixepoch()`,
        [accountId, sender, top, topCount],
      );
      summary.inserted += 1;
    }
  }
  return summary;
}
