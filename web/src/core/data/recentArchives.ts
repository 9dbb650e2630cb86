/**
 * Threads the user recently took out of the inbox.
 *
 * A sync that started before the user archived a thread can write the thread's INBOX membership
 * back. The sync engines leave INBOX out for the threads listed here, and a sweep after every
 * sync removes any INBOX row that got through nevertheless. Window memory only: a reload empties
 * it, by which time any sync that was running then has ended.
 */
import { startedInBackground, stopsInBackgroundForTests } from "../backgroundWork";
import { getDb } from "../db/database";
import { numberedPlaceholders } from "./statements";

// Long enough to outlast a sync that was already under way when the user archived.
const ENTRY_LIFETIME_MS = 120_000;
// A burst of sync passes ends with one more sweep after the last of them.
const TRAILING_SWEEP_MS = 2_500;
const SEPARATOR = "\u0000";

const SYNC_DONE = "dariv-sync-done";
const THREADS_CHANGED = "dariv-threads-changed";
const SWEEP_SLOT = "__darivRecentArchivesSweep";

const marked = new Map<string, number>();
let trailingSweep: ReturnType<typeof setTimeout> | null = null;
let installed = false;

const keyOf = (accountId: string, threadId: string) => `${accountId}${SEPARATOR}${threadId}`;

function dropExpired(): void {
  const now = Date.now();
  for (const [key, at] of marked) if (now - at >= ENTRY_LIFETIME_MS) marked.delete(key);
}

export function markRecentlyArchived(accountId: string, threadId: string): void {
  marked.set(keyOf(accountId, threadId), Date.now());
}

export function unmarkRecentlyArchived(accountId: string, threadId: string): void {
  marked.delete(keyOf(accountId, threadId));
}

/**
 * The account's marks as they are at each question. A sync run decides a thread's INBOX row long
 * after it began; a copy taken at its start would still hold a thread the user has since put back
 * (and strip its INBOX again after the undo wrote it) or miss one archived meanwhile.
 */
export function recentArchivesOf(accountId: string): { has(threadId: string): boolean } {
  return {
    has(threadId) {
      const at = marked.get(keyOf(accountId, threadId));
      return at !== undefined && Date.now() - at < ENTRY_LIFETIME_MS;
    },
  };
}

/** The account's live entries; expired entries of every account are dropped on the way. */
export function getRecentlyArchivedThreadIds(accountId: string): string[] {
  dropExpired();
  const prefix = `${accountId}${SEPARATOR}`;
  const ids: string[] = [];
  for (const key of marked.keys()) if (key.startsWith(prefix)) ids.push(key.slice(prefix.length));
  return ids;
}

function accountsWithEntries(): string[] {
  dropExpired();
  const accounts = new Set<string>();
  for (const key of marked.keys()) accounts.add(key.slice(0, key.indexOf(SEPARATOR)));
  return [...accounts];
}

async function sweep(): Promise<void> {
  const accounts = accountsWithEntries();
  if (accounts.length === 0) return;
  let hadWork = false;
  try {
    const db = await getDb();
    for (const accountId of accounts) {
      const threadIds = getRecentlyArchivedThreadIds(accountId);
      if (threadIds.length === 0) continue;
      hadWork = true;
      await db.execute(
        `DELETE FROM thread_labels WHERE account_id = $1 AND label_id = 'INBOX' AND thread_id IN (${numberedPlaceholders(2, threadIds.length)})`,
        [accountId, ...threadIds],
      );
    }
  } catch (e) {
    console.warn("[recentArchives] sync-done sweep failed:", e);
  }
  // Also after a failed delete: an earlier account's rows may already be gone from the lists.
  if (hadWork) window.dispatchEvent(new Event(THREADS_CHANGED));
}

function onSyncDone(): void {
  startedInBackground(sweep());
  if (trailingSweep !== null) clearTimeout(trailingSweep);
  trailingSweep = setTimeout(() => {
    trailingSweep = null;
    startedInBackground(sweep());
  }, TRAILING_SWEEP_MS);
}

function cancelTrailingSweep(): void {
  if (trailingSweep !== null) clearTimeout(trailingSweep);
  trailingSweep = null;
}

/** Starts sweeping after every sync pass; a second call in the same window does nothing. */
export function installRecentArchivesSweep(): void {
  if (installed || typeof window === "undefined") return;
  installed = true;
  // One sweep a window: a second copy of this module in the same window (a fresh module registry,
  // as the tests load) takes over from the first, whose marks would otherwise sweep too.
  const slot = window as unknown as { [SWEEP_SLOT]?: () => void };
  const previous = slot[SWEEP_SLOT];
  if (previous) window.removeEventListener(SYNC_DONE, previous);
  slot[SWEEP_SLOT] = onSyncDone;
  window.addEventListener(SYNC_DONE, onSyncDone);
}

/** Test seam: an empty registry, no pending sweep, and the sweep installed afresh. */
export function resetRecentArchivesForTests(): void {
  marked.clear();
  cancelTrailingSweep();
  if (typeof window !== "undefined") window.removeEventListener(SYNC_DONE, onSyncDone);
  installed = false;
  installRecentArchivesSweep();
}

installRecentArchivesSweep();
stopsInBackgroundForTests(cancelTrailingSweep);
