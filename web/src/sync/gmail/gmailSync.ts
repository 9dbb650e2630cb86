/**
 * The Gmail mail engine: the first full synchronisation, the history-driven delta, and the
 * back-fill of older threads. A thread is Gmail's own thread: every pass reads a touched thread
 * in full and stores it whole, so the local rows always mirror what the server lists now.
 *
 * Loaded on demand by the sync manager.
 */
import { getAccount, getGraphBackfillState, setGraphBackfillState, updateAccountSyncState, type SyncScope } from "../../core/accounts/accounts";
import { replaceableClock, unixSeconds } from "../../core/clock";
import { upsertAttachment } from "../../core/data/attachments";
import { getBundleRule, getNextDeliveryTime, holdThread, type DeliverySchedule } from "../../core/data/bundles";
import { getVipSenders } from "../../core/data/contacts";
import { upsertServiceLabel } from "../../core/data/labels";
import { upsertMessage } from "../../core/data/messages";
import { numberedPlaceholders } from "../../core/data/statements";
import { setThreadLabels, upsertThread } from "../../core/data/threads";
import { getDb, withTransaction, type SqlHandle } from "../../core/db/database";
import { queueNewEmailNotification, shouldNotifyNewMail } from "../../core/notifications/notifier";
import { getSetting } from "../../core/settings/settings";
import type { RefinementCandidate } from "../../services/ai/categorization";
import type { GmailClient, GmailThread, HistoryPage } from "../../services/google/gmailClient";
import { gmailMessageToParsedMessage } from "../../services/google/gmailMessageParser";
import { storedAttachmentOf, storedMessageOf, type ParsedMessage } from "../parsedMessage";

const TAG = "[gmailSync]";
const PAGE_SIZE = 100;
const THREAD_READS_AT_ONCE = 10;
const BACKFILL_READS_AT_ONCE = 3;
const BACKFILL_PAUSE_MS = 1500;
const FIRST_RUN_LIMIT: Record<SyncScope, number> = { inbox: 1000, year: 1500, all: 1500 };
/** The key of the older-thread marker in the account's back-fill map: a page token, or "done". */
export const GMAIL_BACKFILL_KEY = "gmail_threads";
const BACKFILL_DONE = "done";
const NOT_FOUND = /(^|[^0-9])404([^0-9]|$)|notFound|Requested entity was not found/;

export interface GmailSyncProgress {
  phase: "labels" | "threads" | "inbox_ready" | "messages" | "done";
  current: number;
  total: number;
}

/** Pauses of the back-fill; tests run them on their own time. */
export const gmailSyncClock = replaceableClock();

const backfillsRunning = new Set<string>();

function dispatch(name: string): void {
  if (typeof window !== "undefined") window.dispatchEvent(new Event(name));
}

/** The thread listing of a scope: Inbox, Sent and Drafts; the last year; or everything. */
export function scopeQuery(scope: SyncScope, nowMs = gmailSyncClock.now()): string | undefined {
  if (scope === "inbox") return "{in:inbox in:sent in:drafts}";
  if (scope === "year") {
    const since = new Date(nowMs);
    since.setFullYear(since.getFullYear() - 1);
    return `after:${unixSeconds(since.getTime())}`;
  }
  return undefined;
}

/** Runs `work` over the items with at most `width` under way at once; answers in item order. */
async function inBatches<T, R>(items: readonly T[], width: number, work: (item: T) => Promise<R>): Promise<R[]> {
  const out: R[] = [];
  for (let i = 0; i < items.length; i += width) out.push(...(await Promise.all(items.slice(i, i + width).map(work))));
  return out;
}

// ---- storing threads ----

interface StoredThread {
  id: string;
  messages: ParsedMessage[];
  labels: string[];
}

function convert(thread: GmailThread): StoredThread | null {
  try {
    const messages = (thread.messages ?? []).map(gmailMessageToParsedMessage).sort((a, b) => a.date - b.date);
    const labels = [...new Set(messages.flatMap((m) => m.labelIds))];
    return { id: thread.id, messages, labels };
  } catch (e) {
    console.warn(`${TAG} Skipping thread ${thread.id} that would not convert:`, e);
    return null;
  }
}

async function removeThreadRows(db: SqlHandle, accountId: string, threadId: string): Promise<void> {
  const ofThread = "SELECT id FROM messages WHERE account_id = $1 AND thread_id = $2";
  await db.execute(`DELETE FROM attachments WHERE account_id = $1 AND message_id IN (${ofThread})`, [accountId, threadId]);
  await db.execute("DELETE FROM messages WHERE account_id = $1 AND thread_id = $2", [accountId, threadId]);
  await db.execute("DELETE FROM thread_labels WHERE account_id = $1 AND thread_id = $2", [accountId, threadId]);
  await db.execute("DELETE FROM thread_categories WHERE account_id = $1 AND thread_id = $2", [accountId, threadId]);
  await db.execute("DELETE FROM threads WHERE account_id = $1 AND id = $2", [accountId, threadId]);
}

async function writeThread(db: SqlHandle, accountId: string, thread: StoredThread): Promise<void> {
  const { messages } = thread;
  if (messages.length === 0) {
    await removeThreadRows(db, accountId, thread.id);
    return;
  }
  const latest = messages[messages.length - 1] as ParsedMessage;
  const ids = messages.map((m) => m.id);
  // Messages the server no longer lists in this thread go, with their attachments.
  const gone = `SELECT id FROM messages WHERE account_id = $1 AND thread_id = $2 AND id NOT IN (${numberedPlaceholders(3, ids.length)})`;
  await db.execute(`DELETE FROM attachments WHERE account_id = $1 AND message_id IN (${gone})`, [accountId, thread.id, ...ids]);
  await db.execute(`DELETE FROM messages WHERE account_id = $1 AND thread_id = $2 AND id NOT IN (${numberedPlaceholders(3, ids.length)})`, [
    accountId,
    thread.id,
    ...ids,
  ]);
  await upsertThread(
    {
      id: thread.id,
      accountId,
      subject: messages[0]?.subject ?? latest.subject,
      snippet: latest.snippet,
      lastMessageAt: latest.date,
      messageCount: messages.length,
      isRead: messages.every((m) => m.isRead),
      isStarred: messages.some((m) => m.isStarred),
      isImportant: thread.labels.includes("IMPORTANT"),
      hasAttachments: messages.some((m) => m.hasAttachments),
    },
    db,
  );
  for (const m of messages) {
    await upsertMessage(storedMessageOf(m, accountId, thread.id), db);
    // The attachment id Gmail hands out differs from one read to the next; the part's place in
    // the message does not, so a re-read thread updates its rows instead of adding new ones.
    // Message ids are unique only within a mailbox, attachment rows across all accounts.
    for (const [i, a] of m.attachments.entries()) {
      await upsertAttachment(storedAttachmentOf(a, `${accountId}:${m.id}:${i}`, m.id, accountId), db);
    }
  }
  await setThreadLabels(accountId, thread.id, thread.labels, db);
}

// A thread snoozed here still carries INBOX on the server; it stays out of the Inbox, under
// SNOOZED, until the snooze ends.
const SNOOZED_AMONG = (n: number) => `SELECT id FROM threads WHERE account_id = $1 AND is_snoozed = 1 AND id IN (${numberedPlaceholders(2, n)})`;

async function writeThreads(accountId: string, threads: readonly StoredThread[]): Promise<void> {
  if (threads.length === 0) return;
  const ids = threads.map((t) => t.id);
  await withTransaction(async (db) => {
    for (const thread of threads) await writeThread(db, accountId, thread);
    await db.execute(`DELETE FROM thread_labels WHERE account_id = $1 AND label_id = 'INBOX' AND thread_id IN (${SNOOZED_AMONG(ids.length)})`, [accountId, ...ids]);
    await db.execute(
      `INSERT OR IGNORE INTO thread_labels (thread_id, account_id, label_id) SELECT id, $1, 'SNOOZED' FROM threads WHERE id IN (${SNOOZED_AMONG(ids.length)})`,
      [accountId, ...ids],
    );
  });
}

async function removeThread(accountId: string, threadId: string): Promise<void> {
  await withTransaction((db) => removeThreadRows(db, accountId, threadId));
}

// ---- categorisation of stored inbox threads ----

interface CategoryVerdict {
  threadId: string;
  category: string;
}

/**
 * Categorises each stored inbox thread the user has not categorised by hand. A verdict other
 * than "Primary" may archive the thread (setting `auto_archive_categories`) or hold it for its
 * category's next delivery. Answers the verdicts and the candidates for the language model.
 */
async function categorise(
  client: GmailClient,
  accountId: string,
  threads: readonly StoredThread[],
  userEmail: string | null,
): Promise<{ verdicts: Map<string, string>; candidates: RefinementCandidate[] }> {
  const verdicts = new Map<string, string>();
  const candidates: RefinementCandidate[] = [];
  const inbox = threads.filter((t) => t.labels.includes("INBOX") && t.messages.length > 0);
  if (inbox.length === 0) return { verdicts, candidates };
  const { categorizeThread, getThreadCategoryWithManual, setThreadCategory } = await import("../../services/ai/categorization");
  const autoArchive = new Set(
    ((await getSetting("auto_archive_categories").catch(() => null)) ?? "")
      .split(",")
      .map((c) => c.trim())
      .filter(Boolean),
  );
  for (const thread of inbox) {
    try {
      const existing = await getThreadCategoryWithManual(accountId, thread.id);
      if (existing?.isManual) {
        verdicts.set(thread.id, existing.category);
        continue;
      }
      const latest = thread.messages[thread.messages.length - 1] as ParsedMessage;
      const verdict = await categorizeThread({
        accountId,
        messageId: latest.id,
        labelIds: thread.labels,
        fromAddress: latest.fromAddress ?? "",
        listUnsubscribe: latest.listUnsubscribe,
        subject: latest.subject ?? "",
        userEmail,
      });
      if (!verdict) continue;
      await setThreadCategory(accountId, thread.id, verdict.category, false);
      verdicts.set(thread.id, verdict.category);
      if (verdict.source !== "sender-override" && verdict.source !== "correspondence-history") {
        candidates.push({
          threadId: thread.id,
          subject: latest.subject ?? "",
          snippet: latest.snippet,
          fromAddress: latest.fromAddress ?? "",
          source: verdict.source,
        });
      }
      if (verdict.category !== "Primary") await afterSecondaryVerdict(client, accountId, { threadId: thread.id, category: verdict.category }, autoArchive);
    } catch (e) {
      console.warn(`${TAG} categorization failed for thread ${thread.id}:`, e);
    }
  }
  if (verdicts.size > 0) dispatch("dariv-categories-changed");
  return { verdicts, candidates };
}

async function afterSecondaryVerdict(client: GmailClient, accountId: string, verdict: CategoryVerdict, autoArchive: ReadonlySet<string>): Promise<void> {
  if (autoArchive.has(verdict.category)) {
    await client.modifyThread(verdict.threadId, null, ["INBOX"]);
    await (await getDb()).execute("DELETE FROM thread_labels WHERE account_id = $1 AND thread_id = $2 AND label_id = 'INBOX'", [
      accountId,
      verdict.threadId,
    ]);
    return;
  }
  const rule = await getBundleRule(accountId, verdict.category);
  if (!rule?.delivery_enabled || !rule.delivery_schedule) return;
  let schedule: DeliverySchedule;
  try {
    schedule = JSON.parse(rule.delivery_schedule) as DeliverySchedule;
  } catch {
    return;
  }
  await holdThread(accountId, verdict.threadId, verdict.category, getNextDeliveryTime(schedule));
}

async function embed(accountId: string, threads: readonly StoredThread[]): Promise<void> {
  const ids = threads.flatMap((t) => t.messages.map((m) => m.id));
  if (ids.length === 0) return;
  try {
    await (await import("../../services/ai/messageEmbeddings")).embedNewMessages(accountId, ids);
  } catch (e) {
    console.warn(`${TAG} embedding new messages failed:`, e);
  }
}

/** Reads the threads in full, `width` at a time, and stores and categorises them. */
async function readAndStore(client: GmailClient, accountId: string, threadIds: readonly string[], width: number, userEmail: string | null): Promise<StoredThread[]> {
  const stored: StoredThread[] = [];
  const read = (from: number) => Promise.all(threadIds.slice(from, from + width).map((id) => client.getThread(id, "full")));
  // The next batch is read while this one is written: the network and the database each wait
  // on the other otherwise, and never more than one batch is in flight.
  let next = threadIds.length > 0 ? read(0) : null;
  for (let i = 0; i < threadIds.length; i += width) {
    const batch = await (next as Promise<GmailThread[]>);
    next = i + width < threadIds.length ? read(i + width) : null;
    // A failed write ends the loop; the read already under way must not be an unobserved failure.
    next?.catch(() => undefined);
    const converted = batch.map(convert).filter((t): t is StoredThread => t !== null);
    await writeThreads(accountId, converted);
    stored.push(...converted);
  }
  await categorise(client, accountId, stored, userEmail);
  await embed(accountId, stored);
  return stored;
}

// ---- initial sync ----

/**
 * Stores the account's labels and its newest threads of the scope, one page of 100 after the
 * other, until the page that reaches the scope's first-run limit; the rest is left to the
 * back-fill, from the page token stored as its marker.
 */
export async function initialSync(
  client: GmailClient,
  accountId: string,
  scope: SyncScope,
  progress?: (p: GmailSyncProgress) => void,
): Promise<void> {
  // Taken first: whatever changes while the pages are read is then in the next delta.
  const profile = await client.getProfile();
  const userEmail = (await getAccount(accountId))?.email ?? profile.emailAddress ?? null;

  progress?.({ phase: "labels", current: 0, total: 0 });
  const { labels } = await client.listLabels();
  for (const label of labels ?? []) await upsertServiceLabel(accountId, label);

  const limit = FIRST_RUN_LIMIT[scope];
  const q = scopeQuery(scope);
  let pageToken: string | undefined;
  let read = 0;
  let first = true;
  do {
    progress?.({ phase: first ? "threads" : "messages", current: read, total: limit });
    const page = await client.listThreads({ maxResults: PAGE_SIZE, ...(pageToken ? { pageToken } : {}), ...(q ? { q } : {}) });
    const ids = (page.threads ?? []).map((t) => t.id);
    await readAndStore(client, accountId, ids, THREAD_READS_AT_ONCE, userEmail);
    read += ids.length;
    pageToken = page.nextPageToken;
    dispatch("dariv-sync-done");
    if (first) progress?.({ phase: "inbox_ready", current: read, total: limit });
    first = false;
  } while (pageToken && read < limit);

  await updateAccountSyncState(accountId, profile.historyId);
  const state = await getGraphBackfillState(accountId);
  await setGraphBackfillState(accountId, { ...state, [GMAIL_BACKFILL_KEY]: pageToken ?? BACKFILL_DONE });
  progress?.({ phase: "done", current: read, total: read });
  console.log(`${TAG} Initial sync of ${accountId.slice(0, 8)} stored ${read} thread(s)`);
}

// ---- delta sync ----

const inboxUnread = (labels: readonly string[] | undefined) => !!labels?.includes("INBOX") && labels.includes("UNREAD");

async function readHistory(client: GmailClient, historyId: string): Promise<{ pages: HistoryPage[]; latest: string }> {
  const pages: HistoryPage[] = [];
  let pageToken: string | undefined;
  try {
    do {
      const page = await client.getHistory(historyId, undefined, pageToken);
      pages.push(page);
      pageToken = page.nextPageToken;
    } while (pageToken);
  } catch (e) {
    const text = e instanceof Error ? e.message : String(e);
    if (text.includes("404") || text.includes("historyId")) throw new Error("HISTORY_EXPIRED");
    throw e;
  }
  return { pages, latest: pages.at(-1)?.historyId ?? historyId };
}

async function notificationSettings(accountId: string) {
  const [smart, categories, vips] = await Promise.all([
    getSetting("smart_notifications").catch(() => null),
    getSetting("notify_categories").catch(() => null),
    getVipSenders(accountId).catch(() => new Set<string>()),
  ]);
  return {
    smart: smart === "true",
    categories: new Set((categories ?? "Primary").split(",").map((c) => c.trim()).filter(Boolean)),
    vips,
  };
}

/**
 * Applies the history since `historyId`: every thread it touched is read again in full and stored
 * whole (or removed when the server no longer has it); new unread inbox mail is announced, run
 * through the filters and smart labels, and categorised.
 */
export async function deltaSync(client: GmailClient, accountId: string, historyId: string): Promise<void> {
  const { pages, latest } = await readHistory(client, historyId);
  const touched: string[] = [];
  const arrived = new Map<string, Set<string>>();
  for (const page of pages) {
    for (const entry of page.history ?? []) {
      for (const item of [...(entry.messagesAdded ?? []), ...(entry.messagesDeleted ?? []), ...(entry.labelsAdded ?? []), ...(entry.labelsRemoved ?? [])]) {
        const threadId = item.message?.threadId;
        if (threadId && !touched.includes(threadId)) touched.push(threadId);
      }
      for (const item of entry.messagesAdded ?? []) {
        if (!inboxUnread(item.message.labelIds)) continue;
        const set = arrived.get(item.message.threadId) ?? new Set<string>();
        set.add(item.message.id);
        arrived.set(item.message.threadId, set);
      }
    }
  }

  const account = await getAccount(accountId);
  const userEmail = account?.email ?? null;
  const notify = arrived.size > 0 ? await notificationSettings(accountId) : null;
  const candidates: RefinementCandidate[] = [];
  const stored: StoredThread[] = [];

  const reads = await inBatches(touched, THREAD_READS_AT_ONCE, (id) =>
    client.getThread(id, "full").then(
      (thread) => ({ id, thread, error: null as unknown }),
      (error: unknown) => ({ id, thread: null, error }),
    ),
  );
  for (const { id, thread, error } of reads) {
    if (!thread) {
      const text = error instanceof Error ? error.message : String(error);
      if (!NOT_FOUND.test(text)) throw error;
      await removeThread(accountId, id);
      continue;
    }
    const converted = convert(thread);
    if (!converted) continue;
    await writeThreads(accountId, [converted]);
    stored.push(converted);
    const { verdicts, candidates: found } = await categorise(client, accountId, [converted], userEmail);
    candidates.push(...found);

    const newMail = converted.messages.filter((m) => arrived.get(id)?.has(m.id) && inboxUnread(m.labelIds));
    if (newMail.length === 0 || !notify) continue;
    for (const m of newMail) {
      if (shouldNotifyNewMail(notify.smart, notify.categories, notify.vips, verdicts.get(id) ?? null, m.fromAddress)) {
        queueNewEmailNotification(m.fromName || m.fromAddress || "", m.subject ?? "", id, accountId, m.fromAddress ?? "");
      }
    }
    try {
      await (await import("../../services/filters/filters")).applyFiltersToMessages(accountId, newMail);
    } catch (e) {
      console.error("Failed to apply filters to thread", id, e);
    }
    void import("../../services/filters/smartLabels")
      .then((m) => m.applySmartLabelsToMessages(accountId, newMail))
      .catch((e: unknown) => console.error("Smart label error:", e));
  }

  const categorization = await import("../../services/ai/categorization");
  if (candidates.length > 0) {
    try {
      await categorization.refineCandidatesWithLlm(accountId, candidates);
    } catch (e) {
      console.warn(`${TAG} refinement failed:`, e);
    }
  }
  void import("../newThreadCategorization")
    .then((m) => m.categorizeNewThreads(accountId))
    .catch((e: unknown) => console.error("Auto-categorization failed:", e));
  await embed(accountId, stored);
  await updateAccountSyncState(accountId, latest);
  if (touched.length > 0) console.log(`${TAG} Delta of ${accountId.slice(0, 8)}: ${touched.length} thread(s) re-read`);
}

// ---- back-fill ----

/**
 * Reads the threads older than the first run's, from its stored page token, three at a time with
 * a pause between pages so the account's quota is left for the user's own actions. One run per
 * account; a failure pauses it until the next sync starts it again from the stored marker.
 */
export async function backfillOlderThreads(client: GmailClient, accountId: string, scope: SyncScope): Promise<void> {
  const marker = (await getGraphBackfillState(accountId))[GMAIL_BACKFILL_KEY];
  if (!marker || marker === BACKFILL_DONE || backfillsRunning.has(accountId)) return;
  backfillsRunning.add(accountId);
  try {
    const userEmail = (await getAccount(accountId))?.email ?? null;
    const q = scopeQuery(scope);
    let pageToken: string | undefined = marker;
    while (pageToken) {
      const page = await client.listThreads({ maxResults: PAGE_SIZE, pageToken, ...(q ? { q } : {}) });
      await readAndStore(client, accountId, (page.threads ?? []).map((t) => t.id), BACKFILL_READS_AT_ONCE, userEmail);
      pageToken = page.nextPageToken;
      const state = await getGraphBackfillState(accountId);
      await setGraphBackfillState(accountId, { ...state, [GMAIL_BACKFILL_KEY]: pageToken ?? BACKFILL_DONE });
      dispatch("dariv-sync-done");
      if (pageToken) await gmailSyncClock.sleep(BACKFILL_PAUSE_MS);
    }
  } catch (e) {
    console.warn(`[backfill] paused for ${accountId.slice(0, 8)}:`, e);
  } finally {
    backfillsRunning.delete(accountId);
  }
}
