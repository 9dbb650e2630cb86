/**
 * Snoozing: a thread leaves the inbox until its wake time, carrying 'SNOOZED' instead of 'INBOX'.
 * The job "Snooze" wakes it when the time has come, or earlier when someone else wrote to the
 * thread, and then watches its labels for three minutes in case a sync writes the old state back.
 *
 * Every change is mirrored to the cloud service, which wakes snoozes while this computer is off:
 * requests wait in a local-storage outbox and are sent in order, one at a time, never dropped.
 * The service's client sits above this layer; it hands in its request function (`setSnoozeRemote`)
 * when the mirror starts, and until then requests only wait.
 */
import { replaceableClock, unixSeconds } from "../clock";
import { getDb } from "../db/database";
import { executeTogether, type BatchStatement } from "../data/statements";
import { normalizeEmail } from "../data/addresses";
import { jobSwitch } from "../jobs/periodicJob";

export const SNOOZE_OUTBOX_KEY = "dariv_snooze_outbox";
const JOB_NAME = "Snooze";
const INTERVAL_MS = 15_000;
/** How long a woken thread's labels are re-checked after its wake. */
const WAKE_GUARD_MS = 180_000;
/** Wake times above this are milliseconds, below it seconds. */
const MS_THRESHOLD = 1e12;

export type SnoozeRequest =
  | { op: "set"; accountId: string; threadId: string; wakeAt: number }
  | { op: "cancel"; accountId: string; threadId: string };

/** The cloud client's request operation, as the mirror hands it in. */
export type SnoozeRemote = (type: string, fields: Record<string, unknown>) => Promise<Record<string, unknown>>;

/** The storage the outbox lives in: the page's local storage unless a test hands in another. */
export interface SnoozeStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export const snoozeClock = replaceableClock();
let storage: SnoozeStorage | null = null;
let remote: SnoozeRemote | null = null;
let flushing = false;
const wakeGuard = new Map<string, number>();
const inFlight = new Set<Promise<unknown>>();

const guardKey = (accountId: string, threadId: string) => `${accountId}\u0000${threadId}`;
const syncDone = () => window.dispatchEvent(new Event("dariv-sync-done"));
const pageStorage = (): SnoozeStorage | null => storage ?? (globalThis.localStorage as SnoozeStorage | undefined) ?? null;

/** Runs work nobody awaits (the mirror's requests); a test can wait for it to settle. */
function inBackground(work: Promise<unknown>, what: string): void {
  const tracked = work.catch((e: unknown) => console.warn(`[snoozeSync] ${what} failed:`, e));
  inFlight.add(tracked);
  void tracked.finally(() => inFlight.delete(tracked));
}

// ---- local changes ----

function snoozeStatements(accountId: string, threadId: string, wakeAtSeconds: number, nowMs: number): BatchStatement[] {
  return [
    {
      sql: "UPDATE threads SET is_snoozed = 1, snooze_until = $1, snooze_returned_at = NULL, snoozed_at = $2 WHERE account_id = $3 AND id = $4",
      params: [wakeAtSeconds, nowMs, accountId, threadId],
    },
    { sql: "DELETE FROM thread_labels WHERE account_id = $1 AND thread_id = $2 AND label_id = 'INBOX'", params: [accountId, threadId] },
    { sql: "INSERT OR IGNORE INTO thread_labels (account_id, thread_id, label_id) VALUES ($1, $2, 'SNOOZED')", params: [accountId, threadId] },
  ];
}

/** The statements that wake one thread; 'INBOX' comes back unless the thread is in the trash or spam. */
async function wakeStatements(accountId: string, threadId: string, nowMs: number): Promise<BatchStatement[]> {
  const db = await getDb();
  const labels = await db.select<{ label_id: string }>(
    "SELECT label_id FROM thread_labels WHERE account_id = $1 AND thread_id = $2",
    [accountId, threadId],
  );
  const discarded = labels.some((l) => l.label_id === "TRASH" || l.label_id === "SPAM");
  return [
    {
      sql: "UPDATE threads SET is_snoozed = 0, snooze_until = NULL, snooze_returned_at = $1 WHERE account_id = $2 AND id = $3",
      params: [nowMs, accountId, threadId],
    },
    ...(discarded
      ? []
      : [{ sql: "INSERT OR IGNORE INTO thread_labels (account_id, thread_id, label_id) VALUES ($1, $2, 'INBOX')", params: [accountId, threadId] }]),
    { sql: "DELETE FROM thread_labels WHERE account_id = $1 AND thread_id = $2 AND label_id = 'SNOOZED'", params: [accountId, threadId] },
  ];
}

function guard(accountId: string, threadId: string, nowMs: number): void {
  wakeGuard.set(guardKey(accountId, threadId), nowMs + WAKE_GUARD_MS);
}

async function wakeLocally(accountId: string, threadId: string): Promise<void> {
  const nowMs = snoozeClock.now();
  await executeTogether(await wakeStatements(accountId, threadId, nowMs));
  guard(accountId, threadId, nowMs);
}

/**
 * Snoozes the thread until `wakeAt` (Unix seconds, or milliseconds when above 10^12). The local
 * change is awaited; the mirror's request is not.
 */
export async function snoozeThread(accountId: string, threadId: string, wakeAt: number): Promise<void> {
  const seconds = wakeAt > MS_THRESHOLD ? Math.floor(wakeAt / 1000) : Math.floor(wakeAt);
  await executeTogether(snoozeStatements(accountId, threadId, seconds, snoozeClock.now()));
  // A thread snoozed again is no longer the woken thread the guard watched.
  wakeGuard.delete(guardKey(accountId, threadId));
  inBackground(syncSnoozeSet(accountId, threadId, seconds * 1000), "snooze_set");
}

/** Ends the thread's snooze and gives it back to the inbox. */
export async function unsnoozeThread(accountId: string, threadId: string): Promise<void> {
  await wakeLocally(accountId, threadId);
  inBackground(syncSnoozeCancel(accountId, threadId), "snooze_cancel");
}

/**
 * Clears the thread's snooze, when it has one, without putting it back into the inbox: the
 * archive, trash, delete or spam action that calls it decides where the thread goes. The wake
 * guard forgets the thread either way, or a thread archived soon after its wake would be put
 * back into the inbox by the next run.
 */
export async function cancelSnooze(accountId: string, threadId: string): Promise<void> {
  wakeGuard.delete(guardKey(accountId, threadId));
  const db = await getDb();
  const [row] = await db.select<{ is_snoozed: number }>("SELECT is_snoozed FROM threads WHERE account_id = $1 AND id = $2", [accountId, threadId]);
  if (Number(row?.is_snoozed) !== 1) return;
  await executeTogether([
    { sql: "UPDATE threads SET is_snoozed = 0, snooze_until = NULL, snooze_returned_at = NULL WHERE account_id = $1 AND id = $2", params: [accountId, threadId] },
    { sql: "DELETE FROM thread_labels WHERE account_id = $1 AND thread_id = $2 AND label_id = 'SNOOZED'", params: [accountId, threadId] },
  ]);
  inBackground(syncSnoozeCancel(accountId, threadId), "snooze_cancel");
}

// ---- the job ----

interface ThreadKey {
  id: string;
  account_id: string;
}

async function ownAddresses(): Promise<Map<string, string>> {
  const db = await getDb();
  const rows = await db.select<{ id: string; email: string | null }>("SELECT id, email FROM accounts");
  return new Map(rows.map((r) => [r.id, normalizeEmail(r.email ?? "")]));
}

/** The statements that put a woken thread's labels right again while its guard lives. */
function guardStatements(accountId: string, threadId: string): BatchStatement[] {
  return [
    {
      sql: `DELETE FROM thread_labels WHERE account_id = $1 AND thread_id = $2 AND label_id = 'SNOOZED'
              AND NOT EXISTS (SELECT 1 FROM threads WHERE account_id = $1 AND id = $2 AND is_snoozed = 1)`,
      params: [accountId, threadId],
    },
    {
      // 'archive' is the IMAP archive folder's label: an archived IMAP thread must stay out too.
      sql: `INSERT OR IGNORE INTO thread_labels (account_id, thread_id, label_id)
            SELECT t.account_id, t.id, 'INBOX' FROM threads t
             WHERE t.account_id = $1 AND t.id = $2 AND t.is_snoozed = 0
               AND EXISTS (SELECT 1 FROM thread_categories c WHERE c.account_id = t.account_id AND c.thread_id = t.id)
               AND NOT EXISTS (SELECT 1 FROM thread_labels l WHERE l.account_id = t.account_id AND l.thread_id = t.id
                                 AND l.label_id IN ('INBOX', 'TRASH', 'SPAM', 'ARCHIVE', 'archive'))`,
      params: [accountId, threadId],
    },
  ];
}

/** One run of the job "Snooze". */
export async function runSnoozeCheck(): Promise<void> {
  const nowMs = snoozeClock.now();
  const db = await getDb();
  const due = await db.select<ThreadKey>("SELECT id, account_id FROM threads WHERE is_snoozed = 1 AND snooze_until <= $1", [unixSeconds(nowMs)]);
  const replied = await db.select<ThreadKey & { last_message_at: number }>(
    "SELECT id, account_id, last_message_at FROM threads WHERE is_snoozed = 1 AND snoozed_at IS NOT NULL AND last_message_at > snoozed_at",
  );
  const own = await ownAddresses();
  const planned: BatchStatement[] = [];
  const toWake = [...due];
  const listed = (t: ThreadKey) => toWake.some((w) => w.id === t.id && w.account_id === t.account_id);
  for (const thread of replied) {
    const [newest] = await db.select<{ from_address: string | null }>(
      "SELECT from_address FROM messages WHERE account_id = $1 AND thread_id = $2 ORDER BY date DESC LIMIT 1",
      [thread.account_id, thread.id],
    );
    const from = normalizeEmail(newest?.from_address ?? "");
    if (from !== "" && from === own.get(thread.account_id)) {
      // The user's own reply: the snooze stays, and only later mail counts.
      planned.push({
        sql: "UPDATE threads SET snoozed_at = $1 WHERE account_id = $2 AND id = $3",
        params: [thread.last_message_at, thread.account_id, thread.id],
      });
    } else if (!listed(thread)) {
      toWake.push(thread);
    }
  }
  planned.push({ sql: "UPDATE threads SET snoozed_at = $1 WHERE is_snoozed = 1 AND snoozed_at IS NULL", params: [nowMs] });
  await executeTogether(planned);

  if (toWake.length > 0) {
    const waking: BatchStatement[] = [];
    for (const thread of toWake) waking.push(...(await wakeStatements(thread.account_id, thread.id, nowMs)));
    await executeTogether(waking);
    for (const thread of toWake) {
      guard(thread.account_id, thread.id, nowMs);
      inBackground(syncSnoozeCancel(thread.account_id, thread.id), "snooze_cancel");
    }
    syncDone();
  }

  const sweep: BatchStatement[] = [];
  for (const [key, expiry] of [...wakeGuard]) {
    if (expiry <= nowMs) {
      wakeGuard.delete(key);
      continue;
    }
    const [accountId, threadId] = key.split("\u0000") as [string, string];
    sweep.push(...guardStatements(accountId, threadId));
  }
  await executeTogether(sweep);
}

const job = jobSwitch(JOB_NAME, runSnoozeCheck, INTERVAL_MS);
export const startSnoozeChecker = (): void => job.start();
/** Stops the job; settles when a run under way has finished. */
export const stopSnoozeChecker = (): Promise<void> => job.stop();

// ---- the outbox and the mirror ----

export function readSnoozeOutbox(): SnoozeRequest[] {
  try {
    const parsed: unknown = JSON.parse(pageStorage()?.getItem(SNOOZE_OUTBOX_KEY) ?? "[]");
    return Array.isArray(parsed) ? (parsed as SnoozeRequest[]) : [];
  } catch {
    return [];
  }
}

function writeSnoozeOutbox(list: readonly SnoozeRequest[]): void {
  try {
    pageStorage()?.setItem(SNOOZE_OUTBOX_KEY, JSON.stringify(list));
  } catch {
    // A refused write keeps the list as it was; the service catches up at the next hydration.
  }
}

/**
 * Sends the waiting requests in order, one at a time; answers true when the outbox is empty at
 * the end. A failed request stays first and ends the flush. A change made meanwhile is appended
 * and sent by this flush, which reads the outbox afresh at every step.
 */
export async function flushSnoozeOutbox(): Promise<boolean> {
  if (flushing) return false;
  flushing = true;
  try {
    for (;;) {
      const [first] = readSnoozeOutbox();
      if (!first) return true;
      if (!remote) return false;
      try {
        if (first.op === "set") {
          await remote("snooze_set", { account_id: first.accountId, thread_id: first.threadId, wake_at: first.wakeAt });
        } else {
          await remote("snooze_cancel", { account_id: first.accountId, thread_id: first.threadId });
        }
      } catch (e) {
        console.warn("[snoozeSync] request failed, kept for later:", e);
        return false;
      }
      writeSnoozeOutbox(readSnoozeOutbox().slice(1));
    }
  } finally {
    flushing = false;
  }
}

export async function syncSnoozeSet(accountId: string, threadId: string, wakeAtMs: number): Promise<void> {
  writeSnoozeOutbox([...readSnoozeOutbox(), { op: "set", accountId, threadId, wakeAt: wakeAtMs }]);
  await flushSnoozeOutbox();
}

export async function syncSnoozeCancel(accountId: string, threadId: string): Promise<void> {
  writeSnoozeOutbox([...readSnoozeOutbox(), { op: "cancel", accountId, threadId }]);
  await flushSnoozeOutbox();
}

/** Brings one account's local snoozes in line with the service's list; true when anything changed. */
async function hydrateAccount(accountId: string): Promise<boolean> {
  if (!remote) return false;
  const askedAt = snoozeClock.now();
  const answer = await remote("snooze_list", { account_id: accountId });
  // A change made while the list was on its way is newer than the list: it waits in the outbox,
  // or was sent after the service answered. The next comparison sees it.
  if (readSnoozeOutbox().some((r) => r.accountId === accountId)) return false;
  const listed = new Map<string, number>();
  for (const entry of Array.isArray(answer.snoozes) ? (answer.snoozes as unknown[]) : []) {
    const { thread_id, wake_at } = (entry ?? {}) as { thread_id?: unknown; wake_at?: unknown };
    if (typeof thread_id === "string" && typeof wake_at === "number") listed.set(thread_id, wake_at);
  }
  const db = await getDb();
  const local = await db.select<{ id: string; snooze_until: number | null; snoozed_at: number | null }>(
    "SELECT id, snooze_until, snoozed_at FROM threads WHERE account_id = $1 AND is_snoozed = 1",
    [accountId],
  );
  const localUntil = new Map(local.map((r) => [r.id, r.snooze_until]));
  const nowMs = snoozeClock.now();
  const statements: BatchStatement[] = [];
  for (const [threadId, wakeAtMs] of listed) {
    const seconds = Math.floor(wakeAtMs / 1000);
    if (!localUntil.has(threadId)) statements.push(...snoozeStatements(accountId, threadId, seconds, nowMs));
    else if (Number(localUntil.get(threadId)) !== seconds) {
      statements.push({ sql: "UPDATE threads SET snooze_until = $1 WHERE account_id = $2 AND id = $3", params: [seconds, accountId, threadId] });
    }
  }
  const woken = local.filter((r) => !listed.has(r.id) && (r.snoozed_at === null || Number(r.snoozed_at) < askedAt));
  for (const r of woken) statements.push(...(await wakeStatements(accountId, r.id, nowMs)));
  await executeTogether(statements);
  for (const r of woken) guard(accountId, r.id, nowMs);
  return statements.length > 0;
}

/** Flushes the outbox and, only when that emptied it, compares every account with the service. */
export async function flushAndHydrateSnoozes(): Promise<void> {
  if (!(await flushSnoozeOutbox())) return;
  const db = await getDb();
  const accounts = await db.select<{ id: string }>("SELECT id FROM accounts");
  let changed = false;
  for (const { id } of accounts) {
    try {
      if (await hydrateAccount(id)) changed = true;
    } catch (e) {
      console.warn("[snoozeSync] hydrate failed for", id, e);
    }
  }
  if (changed) syncDone();
}

/** The same, started without waiting (a reconnection); its failure is logged. */
export function startFlushAndHydrate(): void {
  inBackground(flushAndHydrateSnoozes(), "flush and hydrate");
}

/** The service says a snooze's time has come: wake the thread here too. */
export function applySnoozeExpired(frame: Record<string, unknown>): void {
  const accountId = frame.account_id;
  const threadId = frame.thread_id;
  if (typeof accountId !== "string" || accountId === "" || typeof threadId !== "string" || threadId === "") return;
  inBackground(wakeLocally(accountId, threadId).then(syncDone), "expiry");
}

/** The mirror hands in the cloud client's request operation; null leaves requests waiting. */
export function setSnoozeRemote(request: SnoozeRemote | null): void {
  remote = request;
}

/** Test seams: the outbox's storage, the module state of a fresh window, and settled background work. */
export function setSnoozeStorageForTests(replacement: SnoozeStorage | null): void {
  storage = replacement;
}

export function resetSnoozeForTests(): void {
  remote = null;
  flushing = false;
  wakeGuard.clear();
  void job.stop();
  storage = null;
}

export async function snoozeSettledForTests(): Promise<void> {
  while (inFlight.size > 0) await Promise.all([...inFlight]);
}
