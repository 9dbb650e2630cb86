/**
 * The window's queue of search results whose message bodies are fetched while the user is idle.
 * Search hits are often old threads whose bodies were never downloaded; fetching the newest one
 * of each best result first makes opening a result quick without competing with the user.
 *
 * One queue per window, shared by every caller: a new search empties it and moves the generation
 * on, and work already running stops at its next look at the generation.
 */
import { getAccount } from "../../core/accounts/accounts";
import { startedInBackground } from "../../core/backgroundWork";
import { getDb } from "../../core/db/database";
import { imapFetchAndStoreMessageBody } from "../../sync/imap/imapMessages";
import { graphBackfillConversation, graphFetchMessageBody } from "../../sync/graph/graphMessageFetch";
import { waitUntilIdle } from "../../core/userActivity";

/** Fired on the window after a call stored at least one body. */
export const BODIES_READY_EVENT = "dariv-bodies-ready";
/** The longest wait for the user to pause before each server request. */
export const PREFETCH_IDLE_WAIT_MS = 4000;
/** Breathing room between two body requests. */
export const PREFETCH_PAUSE_MS = 60;
export const DEFAULT_PREFETCH_THREADS = 5;
/** Bodies fetched per thread by its first pass (the newest) and by its second. */
export const FIRST_PASS_BODIES = 1;
export const SECOND_PASS_BODIES = 8;

interface WorkItem {
  accountId: string;
  threadId: string;
  pass: 1 | 2;
}

type BodyFetcher = (accountId: string, messageId: string) => Promise<unknown>;

let queue: WorkItem[] = [];
const doneThreads = new Set<string>();
const workingThreads = new Set<string>();
let generation = 0;
let workerRunning = false;
let worker: Promise<void> = Promise.resolve();

// NUL cannot occur in an account id, so two pairs never share a key.
const keyOf = (accountId: string, threadId: string) => `${accountId}\u0000${threadId}`;

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Only the providers whose fetch understands the stored message ids: a Gmail id handed to the
 * IMAP fetch is rejected every time, and a calendar-only account has no mail to fetch.
 */
function bodyFetcherFor(provider: string | null | undefined): BodyFetcher | null {
  switch (provider) {
    case "office365_api":
      return graphFetchMessageBody;
    case "imap":
      return imapFetchAndStoreMessageBody;
    default:
      return null;
  }
}

async function providerOf(accountId: string): Promise<string | null> {
  const db = await getDb();
  const rows = await db.select<{ provider: string | null }>("SELECT provider FROM accounts WHERE id = $1", [accountId]);
  return rows[0]?.provider ?? null;
}

/**
 * Queues the first `limit` threads of `threadIds` (best first) that are neither done nor being
 * worked on: one body each for all of them before a second round fetches more, so the best
 * results get one body each before any result gets more. Replaces whatever was queued.
 */
export function prefetchThreadBodies(
  accountId: string | null | undefined,
  threadIds: readonly string[],
  limit = DEFAULT_PREFETCH_THREADS,
): void {
  if (!accountId) return;
  queue = [];
  const chosen: string[] = [];
  for (const threadId of threadIds) {
    if (chosen.length >= limit) break;
    const key = keyOf(accountId, threadId);
    if (doneThreads.has(key) || workingThreads.has(key) || chosen.includes(threadId)) continue;
    chosen.push(threadId);
  }
  for (const threadId of chosen) queue.push({ accountId, threadId, pass: 1 });
  for (const threadId of chosen) queue.push({ accountId, threadId, pass: 2 });
  if (queue.length > 0 && !workerRunning) {
    workerRunning = true;
    worker = drainQueue();
    startedInBackground(worker);
  }
}

/** Empties the queue; running work stops at its next check. */
export function cancelBodyPrefetch(): void {
  queue = [];
  generation += 1;
}

/** As `cancelBodyPrefetch`, and forgets which threads were done (another account is active). */
export function resetBodyPrefetch(): void {
  cancelBodyPrefetch();
  doneThreads.clear();
  workingThreads.clear();
}

// Clears `workerRunning` in the same step as it finds the queue empty, so that items queued
// after that always start a new worker.
async function drainQueue(): Promise<void> {
  try {
    for (let item = queue.shift(); item; item = queue.shift()) await workOn(item);
  } finally {
    workerRunning = false;
  }
}

async function workOn(item: WorkItem): Promise<void> {
  const key = keyOf(item.accountId, item.threadId);
  if (doneThreads.has(key) || workingThreads.has(key)) return;
  workingThreads.add(key);
  const started = generation;
  try {
    await waitUntilIdle(PREFETCH_IDLE_WAIT_MS);
    if (started !== generation) return;
    if (item.pass === 1) {
      // Only a Graph account has conversations the folder sync can leave incomplete.
      if ((await providerOf(item.accountId)) === "office365_api") {
        await graphBackfillConversation(item.accountId, item.threadId).catch(() => undefined);
      }
      if (started !== generation) return;
      await fetchMissingBodies(item.accountId, item.threadId, started, FIRST_PASS_BODIES);
    } else {
      await fetchMissingBodies(item.accountId, item.threadId, started, SECOND_PASS_BODIES);
      // A fetch cut short by a new search has not done the thread.
      if (started === generation) doneThreads.add(key);
    }
  } catch {
    // Prefetch only saves the user a wait later; the thread opens without it all the same.
  } finally {
    workingThreads.delete(key);
  }
}

/**
 * Fetches up to `limit` of the thread's messages that have no body yet, newest first, one request
 * at a time with a pause for the user before each; stops as soon as `forGeneration` is not the
 * current generation. Tells the window once when it stored anything. Never rejects.
 */
export async function fetchMissingBodies(
  accountId: string,
  threadId: string,
  forGeneration: number,
  limit: number,
): Promise<void> {
  try {
    const db = await getDb();
    const missing = await db.select<{ id: string }>(
      `SELECT id FROM messages
       WHERE account_id = $1 AND thread_id = $2 AND body_html IS NULL AND body_text IS NULL
       ORDER BY date DESC LIMIT $3`,
      [accountId, threadId, limit],
    );
    if (missing.length === 0 || forGeneration !== generation) return;
    const account = await getAccount(accountId).catch(() => null);
    const fetchBody = bodyFetcherFor(account?.provider);
    if (!fetchBody) return;
    let stored = 0;
    for (const { id } of missing) {
      if (forGeneration !== generation) break;
      await waitUntilIdle(PREFETCH_IDLE_WAIT_MS);
      if (forGeneration !== generation) break;
      try {
        await fetchBody(accountId, id);
        stored += 1;
      } catch {
        // One message the server no longer has must not keep the others from being fetched.
      }
      await pause(PREFETCH_PAUSE_MS);
    }
    if (stored > 0) window.dispatchEvent(new Event(BODIES_READY_EVENT));
  } catch {
    // Silent: the reading pane fetches what is still missing when the thread is opened.
  }
}

/** The current generation, for a caller of `fetchMissingBodies` outside the queue. */
export function bodyPrefetchGeneration(): number {
  return generation;
}

/** Test seam: resolves when the worker has emptied the queue. */
export async function bodyPrefetchIdleForTests(): Promise<void> {
  while (workerRunning) await worker;
}
