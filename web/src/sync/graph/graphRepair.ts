/**
 * Mending what the Microsoft 365 folder passes leave behind: messages gone on the server, threads
 * without messages, folders that never got a delta cursor, and recent messages stored without
 * their threading headers.
 *
 * A thread the user moved back to the Inbox moments ago may look empty to a pass that started
 * before the move; both deletions leave such a thread alone until its grace has run out.
 */
import { isRecentlyRestored } from "../../core/actions/recentlyRestored";
import { getAccount, parseSyncScope, type SyncScope } from "../../core/accounts/accounts";
import { chunked, numberedPlaceholders } from "../../core/data/statements";
import { getDb, withTransaction, type SqlHandle } from "../../core/db/database";
import { getGraphClient, type GraphClient, type GraphMessage } from "../../services/graph/graphClient";
import { getFolderSyncStates, markFolderEmpty, recordFolderSyncFailure, setFolderSyncState } from "./graphFolderSyncState";
import {
  buildFolderLabelMap,
  buildYearFilter,
  inScope,
  listVisibleFolders,
  recountThread,
  syncFolderWithRetry,
  upsertFolderLabel,
  type FolderLabelMap,
  type GraphFolderMapping,
} from "./graphSync";

const FOLDER_CAP: Record<SyncScope, number> = { inbox: 2_000, year: 5_000, all: 50_000 };
const HEADER_WINDOW_MS = 60 * 24 * 60 * 60 * 1000;
const HEADER_BATCH = 10;
// Statements stay small whatever number of ids a caller hands in.
const ID_GROUP = 400;

export interface MissingFoldersResult {
  /** Names of the folders paged. */
  synced: string[];
  /** Messages stored over all of them. */
  totalStored: number;
}

export interface HealResult {
  healed: string[];
  markedEmpty: string[];
  stillFailing: string[];
}

export type FolderProgress = (folderName: string, index: number, count: number) => void;

const fireWindowEvent = (name: string) => {
  if (typeof window !== "undefined") window.dispatchEvent(new Event(name));
};

async function selectByIds<T>(sql: (placeholders: string) => string, accountId: string, ids: readonly string[]): Promise<T[]> {
  const db = await getDb();
  const out: T[] = [];
  for (const group of chunked(ids, ID_GROUP)) out.push(...(await db.select<T>(sql(numberedPlaceholders(2, group.length)), [accountId, ...group])));
  return out;
}

/** The distinct threads of the given messages within the account. */
export async function threadsOfMessages(accountId: string, messageIds: readonly string[]): Promise<string[]> {
  const found = await selectByIds<{ thread_id: string }>(
    (p) => `SELECT DISTINCT thread_id FROM messages WHERE account_id = $1 AND id IN (${p})`,
    accountId,
    messageIds,
  );
  return [...new Set(found.map((r) => r.thread_id))];
}

// Subject, snippet and date follow the newest remaining message; a thread whose messages carry
// none of them keeps what it had.
const RECOMPUTE_FROM_REMAINING = `UPDATE threads SET
  last_message_at = COALESCE((SELECT MAX(date) FROM messages WHERE account_id = $1 AND thread_id = $2), last_message_at),
  subject = COALESCE((SELECT subject FROM messages WHERE account_id = $1 AND thread_id = $2 ORDER BY date DESC LIMIT 1), subject),
  snippet = COALESCE((SELECT snippet FROM messages WHERE account_id = $1 AND thread_id = $2 ORDER BY date DESC LIMIT 1), snippet)
WHERE account_id = $1 AND id = $2`;

async function deleteThreads(db: SqlHandle, accountId: string, threadIds: readonly string[]): Promise<void> {
  for (const group of chunked(threadIds, ID_GROUP)) {
    const p = numberedPlaceholders(2, group.length);
    await db.execute(`DELETE FROM thread_labels WHERE account_id = $1 AND thread_id IN (${p})`, [accountId, ...group]);
    await db.execute(`DELETE FROM thread_categories WHERE account_id = $1 AND thread_id IN (${p})`, [accountId, ...group]);
    await db.execute(`DELETE FROM threads WHERE account_id = $1 AND id IN (${p})`, [accountId, ...group]);
  }
}

/** Deletes messages that are gone on the server and mends or removes their threads, in one transaction. */
export async function applyGraphDeletes(accountId: string, messageIds: readonly string[]): Promise<void> {
  if (messageIds.length === 0) return;
  const ids = [...new Set(messageIds)];
  const threads = await threadsOfMessages(accountId, ids);
  if (threads.length === 0) {
    await cleanOrphanThreads(accountId);
    return;
  }
  const gone = new Set(ids);
  const remaining = new Map<string, number>(threads.map((t) => [t, 0]));
  const members = await selectByIds<{ id: string; thread_id: string }>(
    (p) => `SELECT id, thread_id FROM messages WHERE account_id = $1 AND thread_id IN (${p})`,
    accountId,
    threads,
  );
  for (const m of members) if (!gone.has(m.id)) remaining.set(m.thread_id, (remaining.get(m.thread_id) ?? 0) + 1);
  const restored = new Set(threads.filter((t) => isRecentlyRestored(accountId, t)));

  await withTransaction(async (db) => {
    for (const group of chunked(ids, ID_GROUP)) {
      const p = numberedPlaceholders(2, group.length);
      // The database runs without foreign keys: a message's attachment rows go with it by hand,
      // or the files view would go on listing mail that is gone.
      await db.execute(`DELETE FROM attachments WHERE account_id = $1 AND message_id IN (${p})`, [accountId, ...group]);
      await db.execute(`DELETE FROM messages WHERE account_id = $1 AND id IN (${p})`, [accountId, ...group]);
    }
    const emptied = threads.filter((t) => remaining.get(t) === 0 && !restored.has(t));
    await deleteThreads(db, accountId, emptied);
    for (const t of threads) {
      if (remaining.get(t) === 0) continue;
      await recountThread(db, accountId, t);
      await db.execute(RECOMPUTE_FROM_REMAINING, [accountId, t]);
    }
  });
  if (restored.size < threads.length) await cleanOrphanThreads(accountId);
  const skipped = restored.size > 0 ? ` (skipped ${restored.size} restored)` : "";
  console.log(`[graphSync] applyGraphDeletes: dropped ${ids.length} message(s) across ${threads.length} thread(s)${skipped}`);
}

/** Removes the account's threads without any message, except those restored moments ago. */
export async function cleanOrphanThreads(accountId: string): Promise<void> {
  const orphans = await (await getDb()).select<{ id: string }>(
    `SELECT t.id FROM threads t WHERE t.account_id = $1
       AND NOT EXISTS (SELECT 1 FROM messages m WHERE m.account_id = t.account_id AND m.thread_id = t.id)`,
    [accountId],
  );
  const doomed = orphans.map((o) => o.id).filter((id) => !isRecentlyRestored(accountId, id));
  const skipped = orphans.length - doomed.length;
  if (doomed.length === 0) return;
  await withTransaction((db) => deleteThreads(db, accountId, doomed));
  console.log(`[graphSync] cleanOrphanThreads: removed ${doomed.length} ghost thread(s)${skipped > 0 ? ` (skipped ${skipped} recently-restored)` : ""}`);
}

// ---- folders without a cursor ----

interface FolderPlan {
  client: GraphClient;
  scope: SyncScope;
  filter: string | undefined;
  mappings: GraphFolderMapping[];
  folderLabels: FolderLabelMap;
  /** Delta link by folder id for every folder with a row: a URL, "" (nothing to page) or null (failed). */
  links: Map<string, string | null>;
}

async function accountScope(accountId: string): Promise<{ scope: SyncScope; filter: string | undefined }> {
  const account = await getAccount(accountId);
  const scope = account ? parseSyncScope(account.local_sync_scope) : "all";
  return { scope, filter: scope === "year" ? buildYearFilter() : undefined };
}

async function planFor(accountId: string, scope: SyncScope, filter: string | undefined, mappings: GraphFolderMapping[]): Promise<FolderPlan> {
  const states = await getFolderSyncStates(accountId);
  return {
    client: await getGraphClient(accountId),
    scope,
    filter,
    mappings,
    folderLabels: buildFolderLabelMap(mappings),
    links: new Map(states.map((s) => [s.folderId, s.deltaLink])),
  };
}

const countOf = (m: GraphFolderMapping) => m.graphFolder.totalItemCount ?? 0;
// Array.prototype.sort is stable, so equal counts keep the folder list's order.
const smallestFirst = (list: GraphFolderMapping[]) => [...list].sort((a, b) => countOf(a) - countOf(b));

/**
 * Pages one folder with the scope's cap and stores its cursor; a folder that paged but gave no
 * cursor gets the empty mark, so it is not paged again and again.
 */
async function pageFolder(accountId: string, plan: FolderPlan, m: GraphFolderMapping): Promise<number> {
  await upsertFolderLabel(accountId, m);
  const result = await syncFolderWithRetry(plan.client, accountId, m.graphFolder, m.labelId, plan.folderLabels, {
    maxMessages: FOLDER_CAP[plan.scope],
    ...(plan.filter ? { filter: plan.filter } : {}),
  });
  if (result.deltaLink) await setFolderSyncState(accountId, m.graphFolder.id, m.labelId, result.deltaLink);
  else await markFolderEmpty(accountId, m.graphFolder.id, m.labelId);
  return result.stored;
}

async function recordFailure(tag: string, accountId: string, m: GraphFolderMapping, error: unknown): Promise<void> {
  try {
    await recordFolderSyncFailure(accountId, m.graphFolder.id, m.labelId, error);
  } catch (e) {
    console.warn(`${tag} Could not persist failure for ${m.labelName}:`, e);
  }
}

/**
 * Pages the folders that have no cursor row at all (optionally only those of one label),
 * smallest first, each up to the scope's cap. A folder with a failure row is the healer's.
 */
export async function graphSyncMissingFolders(accountId: string, progress?: FolderProgress, labelId?: string): Promise<MissingFoldersResult> {
  const { scope, filter } = await accountScope(accountId);
  const plan = await planFor(accountId, scope, filter, await listVisibleFolders(await getGraphClient(accountId)));
  const candidates = plan.mappings.filter(
    (m) => !plan.links.has(m.graphFolder.id) && (labelId === undefined || m.labelId === labelId) && inScope(scope, m.labelId),
  );
  const empty = candidates.filter((m) => countOf(m) <= 0);
  for (const m of empty) {
    try {
      await markFolderEmpty(accountId, m.graphFolder.id, m.labelId);
      console.log(`[graphSync] Marked empty folder ${JSON.stringify(m.labelName)} with sentinel`);
    } catch (e) {
      console.warn(`[graphSync] markFolderEmpty(${m.labelName}) failed:`, e);
    }
  }
  const work = smallestFirst(candidates.filter((m) => countOf(m) > 0));
  if (work.length === 0) {
    if (empty.length > 0) {
      console.log(`[graphSync] No folders to paginate; marked ${empty.length} empty folder(s).`);
      fireWindowEvent("dariv-sync-done");
    } else {
      console.log("[graphSync] All folders already have cursors — nothing to do.");
    }
    return { synced: [], totalStored: 0 };
  }
  const cap = FOLDER_CAP[scope];
  console.log(`[graphSync] Bootstrapping ${work.length} missing folder(s) (cap ${cap}/folder): ${work.map((m) => `${m.labelName} (${countOf(m)})`).join(", ")}`);
  const synced: string[] = [];
  let totalStored = 0;
  for (const [i, m] of work.entries()) {
    progress?.(m.labelName, i + 1, work.length);
    try {
      const stored = await pageFolder(accountId, plan, m);
      synced.push(m.labelName);
      totalStored += stored;
      console.log(`[graphSync] ✓ ${m.labelName}: ${stored} messages`);
    } catch (e) {
      console.error(`[graphSync] ✗ ${m.labelName} failed after retries:`, e);
      await recordFailure("[graphSync]", accountId, m, e);
    }
  }
  fireWindowEvent("dariv-sync-done");
  console.log(`[graphSync] Missing-folder sync done: ${synced.length}/${work.length} folders, ${totalStored} messages total`);
  return { synced, totalStored };
}

/**
 * Retries the folders whose cursor is missing: never given a row, or only failures recorded.
 * Runs once per account and start; a folder that keeps failing is tried again next start.
 */
export async function graphHealMissingFolders(accountId: string, progress?: FolderProgress): Promise<HealResult> {
  const result: HealResult = { healed: [], markedEmpty: [], stillFailing: [] };
  const { scope, filter } = await accountScope(accountId);
  let mappings: GraphFolderMapping[];
  try {
    mappings = await listVisibleFolders(await getGraphClient(accountId));
  } catch (e) {
    console.warn("[graphHeal] listMailFolders failed; skipping pass:", e);
    return result;
  }
  const plan = await planFor(accountId, scope, filter, mappings);
  const needing = plan.mappings.filter((m) => inScope(scope, m.labelId) && (plan.links.get(m.graphFolder.id) ?? null) === null);
  if (needing.length === 0) {
    console.log("[graphHeal] No folders need healing — all cursors present.");
    return result;
  }
  console.log(`[graphHeal] Found ${needing.length} folder(s) needing heal: ${needing.map((m) => `${m.labelName}(${countOf(m)})`).join(", ")}`);
  const ordered = smallestFirst(needing);
  for (const [i, m] of ordered.entries()) {
    progress?.(m.labelName, i + 1, ordered.length);
    if (countOf(m) <= 0) {
      try {
        await markFolderEmpty(accountId, m.graphFolder.id, m.labelId);
        result.markedEmpty.push(m.labelName);
        console.log(`[graphHeal] Marked empty: ${m.labelName}`);
      } catch (e) {
        console.warn(`[graphHeal] markFolderEmpty(${m.labelName}) failed:`, e);
      }
      continue;
    }
    try {
      const stored = await pageFolder(accountId, plan, m);
      result.healed.push(m.labelName);
      console.log(`[graphHeal] ✓ ${m.labelName}: ${stored} messages restored`);
    } catch (e) {
      console.warn(`[graphHeal] ✗ ${m.labelName} still failing:`, e);
      result.stillFailing.push(m.labelName);
      await recordFailure("[graphHeal]", accountId, m, e);
    }
  }
  if (result.healed.length > 0 || result.markedEmpty.length > 0) fireWindowEvent("dariv-sync-done");
  console.log(`[graphHeal] Done: ${result.healed.length} healed, ${result.markedEmpty.length} marked empty, ${result.stillFailing.length} still failing`);
  return result;
}

// ---- threading headers ----

/** The last value of each wanted header, names compared without case. */
function threadingHeaders(message: GraphMessage): { messageId: string | null; references: string | null; inReplyTo: string | null } {
  const found: Record<string, string> = {};
  for (const h of message.internetMessageHeaders ?? []) found[h.name.toLowerCase()] = h.value;
  return { messageId: found["message-id"] ?? null, references: found["references"] ?? null, inReplyTo: found["in-reply-to"] ?? null };
}

/**
 * Fetches the Message-ID, References and In-Reply-To of recent messages stored without them,
 * ten requests at a time; a header already stored is never replaced. Answers how many changed.
 */
export async function backfillMessageHeaders(accountId: string, progress?: (done: number, total: number) => void): Promise<number> {
  const since = Date.now() - HEADER_WINDOW_MS;
  const wanting = await (await getDb()).select<{ id: string }>(
    `SELECT id FROM messages WHERE account_id = $1 AND date >= $2 AND (message_id_header IS NULL OR message_id_header = '') ORDER BY date DESC`,
    [accountId, since],
  );
  if (wanting.length === 0) {
    console.log("[graphSync] Header backfill: all messages already have headers.");
    return 0;
  }
  console.log(`[graphSync] Header backfill: ${wanting.length} messages need headers`);
  const client = await getGraphClient(accountId);
  const db = await getDb();
  let updated = 0;
  let handled = 0;
  for (const batch of chunked(wanting, HEADER_BATCH)) {
    const answers = await Promise.allSettled(batch.map((r) => client.getMessageWithHeaders(r.id)));
    for (const [i, answer] of answers.entries()) {
      const id = (batch[i] as { id: string }).id;
      if (answer.status === "rejected") {
        const text = answer.reason instanceof Error ? answer.reason.message : String(answer.reason);
        // Messages deleted since they were stored are common and say nothing worth a line.
        if (!text.includes("404")) console.warn(`[graphSync] Header backfill failed for ${id.slice(-20)}:`, text);
        continue;
      }
      if (!answer.value.internetMessageHeaders) continue;
      const h = threadingHeaders(answer.value);
      if (!h.messageId) continue;
      await db.execute(
        `UPDATE messages SET
           message_id_header = COALESCE(NULLIF(message_id_header, ''), $1),
           references_header = COALESCE(NULLIF(references_header, ''), $2),
           in_reply_to_header = COALESCE(NULLIF(in_reply_to_header, ''), $3)
         WHERE account_id = $4 AND id = $5`,
        [h.messageId, h.references, h.inReplyTo, accountId, id],
      );
      updated++;
    }
    handled = Math.min(handled + batch.length, wanting.length);
    progress?.(handled, wanting.length);
  }
  console.log(`[graphSync] Header backfill done: ${updated}/${wanting.length} messages updated`);
  return updated;
}
