/**
 * Bringing a Microsoft 365 account up to date after its first synchronisation: every folder with a
 * delta cursor is asked what changed since, changed messages go through the chunk store, and a
 * message that left a folder takes that folder's label off its thread. A thread left with no label
 * at all has left the mailbox the run can see, and goes.
 *
 * A cursor the service no longer accepts is replaced by paging the folder again; what that paging
 * brings is categorised afterwards in the background, not inline.
 */
import { updateAccountSyncState, type SyncScope } from "../../core/accounts/accounts";
import { getRecentlyArchivedThreadIds } from "../../core/data/recentArchives";
import { chunked, numberedPlaceholders } from "../../core/data/statements";
import { getDb } from "../../core/db/database";
import { getGraphClient, type GraphMessage } from "../../services/graph/graphClient";
import { getFolderDeltaLink, getFolderSyncStates, migrateLegacyDeltaLink, setFolderSyncState } from "./graphFolderSyncState";
import { applyGraphDeletes, cleanOrphanThreads, threadsOfMessages } from "./graphRepair";
import { buildFolderLabelMap, inScope, listVisibleFolders, reconcileArchived, storeMessageChunk, syncFolder, upsertFolderLabel } from "./graphSync";

const CHANGE_CHUNK = 50;
const FOLDER_RANK: Record<string, number> = { INBOX: 0, SENT: 1, DRAFT: 2 };
const ID_GROUP = 400;

export interface GraphDeltaResult {
  newMessageCount: number;
  newDeltaLink: string | null;
}

type DeltaItem = GraphMessage & { "@removed"?: unknown };

const fire = (name: string) => {
  if (typeof window !== "undefined") window.dispatchEvent(new Event(name));
};

/** Removes the label from the threads of the messages; the label leaves the whole thread. */
export async function dropLabelForMessages(accountId: string, messageIds: readonly string[], labelId: string): Promise<void> {
  if (messageIds.length === 0) return;
  const threads = await threadsOfMessages(accountId, messageIds);
  const db = await getDb();
  for (const group of chunked(threads, ID_GROUP)) {
    await db.execute(
      `DELETE FROM thread_labels WHERE account_id = $1 AND label_id = $2 AND thread_id IN (${numberedPlaceholders(3, group.length)})`,
      [accountId, labelId, ...group],
    );
  }
}

/** The given messages whose thread has no label left. */
export async function findUnlabelledMessages(accountId: string, messageIds: readonly string[]): Promise<string[]> {
  if (messageIds.length === 0) return [];
  const db = await getDb();
  const out: string[] = [];
  for (const group of chunked(messageIds, ID_GROUP)) {
    const found = await db.select<{ id: string }>(
      `SELECT m.id FROM messages m WHERE m.account_id = $1 AND m.id IN (${numberedPlaceholders(2, group.length)})
         AND NOT EXISTS (SELECT 1 FROM thread_labels tl WHERE tl.account_id = m.account_id AND tl.thread_id = m.thread_id)`,
      [accountId, ...group],
    );
    out.push(...found.map((r) => r.id));
  }
  return out;
}

function startCategoryRescue(accountId: string): void {
  void (async () => {
    try {
      const { backfillUncategorizedThreads } = await import("../../services/ai/categorization");
      const n = await backfillUncategorizedThreads(accountId);
      if (n > 0) console.log(`[graphSync] 410 rescue categorized ${n} thread(s)`);
    } catch (e) {
      console.warn("[graphSync] 410 category rescue failed:", e);
    }
  })();
}

/**
 * One delta run over the account's folders (only Inbox, Sent Items and Drafts under scope
 * "inbox"). A failure of one folder is logged and the next one follows; its cursor stays, so the
 * same changes come again next time, and every write they cause is idempotent.
 */
export async function graphDeltaSync(accountId: string, _previousToken?: string | null, scope: SyncScope = "all"): Promise<GraphDeltaResult> {
  const client = await getGraphClient(accountId);
  console.log(`[graphSync] Delta sync for ${accountId} (scope=${scope})`);
  await migrateLegacyDeltaLink(accountId);

  const rank = (labelId: string) => FOLDER_RANK[labelId] ?? 3;
  const mappings = (await listVisibleFolders(client)).sort((a, b) => rank(a.labelId) - rank(b.labelId));
  const folderLabels = buildFolderLabelMap(mappings);
  const known = new Set((await getFolderSyncStates(accountId)).map((s) => s.folderId));
  for (const m of mappings) {
    try {
      await upsertFolderLabel(accountId, m);
    } catch (e) {
      console.warn(`[graphSync] upsertLabel ${JSON.stringify(m.labelName)} failed:`, e);
    }
  }
  const unknown = mappings.filter((m) => !known.has(m.graphFolder.id));
  if (unknown.length > 0) {
    console.log(`[graphSync] ${unknown.length} folder(s) without delta cursor — skipping (run resync to populate): ${unknown.map((m) => m.labelName).join(", ")}`);
  }

  let changed = 0;
  let removed = 0;
  let inboxLink: string | null = null;
  let rescueDue = false;
  const removedIds: string[] = [];
  for (const m of mappings) {
    if (!inScope(scope, m.labelId)) continue;
    const folderId = m.graphFolder.id;
    const name = m.labelName;
    const quoted = JSON.stringify(name);
    const link = await getFolderDeltaLink(accountId, folderId);
    if (!link) continue;

    let answer;
    try {
      answer = await client.deltaMessages(folderId, link);
    } catch (e) {
      const text = e instanceof Error ? e.message : String(e);
      if (!text.includes("410") && !text.includes("SyncStateNotFound")) {
        console.warn(`[graphSync] Delta call failed for ${quoted}:`, e);
        continue;
      }
      console.warn(`[graphSync] Stale delta cursor for ${quoted} (410 SyncStateNotFound) — re-seeding`);
      try {
        await setFolderSyncState(accountId, folderId, m.labelId, null);
        const seeded = await syncFolder(client, accountId, m.graphFolder, m.labelId, folderLabels);
        if (seeded.deltaLink) {
          await setFolderSyncState(accountId, folderId, m.labelId, seeded.deltaLink);
          console.log(`[graphSync] Re-seeded ${quoted} — ${seeded.stored} messages, new cursor ready`);
        }
        if (seeded.stored > 0) rescueDue = true;
      } catch (seedError) {
        console.error(`[graphSync] Re-seed failed for ${quoted}:`, seedError);
      }
      continue;
    }

    const next = answer["@odata.deltaLink"] ?? null;
    if (m.labelId === "INBOX" && next) inboxLink = next;
    const items = (answer.value ?? []) as DeltaItem[];
    if (items.length === 0) {
      if (next) await setFolderSyncState(accountId, folderId, m.labelId, next);
      continue;
    }
    const gone = items.filter((i) => i["@removed"] !== undefined).map((i) => i.id);
    const present = items.filter((i) => i["@removed"] === undefined);
    for (let at = 0; at < present.length; at += CHANGE_CHUNK) {
      const chunk = present.slice(at, at + CHANGE_CHUNK);
      try {
        await storeMessageChunk(accountId, chunk, folderLabels, false);
      } catch (e) {
        console.warn(`[graphSync] storeMessageChunk(${name}) chunk ${at}–${at + chunk.length} failed (continuing):`, e);
      }
    }
    if (gone.length > 0) {
      try {
        await dropLabelForMessages(accountId, gone, m.labelId);
      } catch (e) {
        console.warn(`[graphSync] dropLabelForMessages(${name}) failed (continuing):`, e);
      }
      removedIds.push(...gone);
    }
    if (next) {
      try {
        await setFolderSyncState(accountId, folderId, m.labelId, next);
      } catch (e) {
        console.warn(`[graphSync] setFolderSyncState(${name}) failed — cursor will replay next tick:`, e);
      }
    }
    changed += present.length;
    removed += gone.length;
    console.log(`[graphSync] Delta ${name}: ${present.length} changed, ${gone.length} removed`);
    fire("dariv-categories-changed");
  }

  if (removedIds.length > 0) {
    try {
      await applyGraphDeletes(accountId, await findUnlabelledMessages(accountId, removedIds));
    } catch (e) {
      console.warn("[graphSync] post-delta delete sweep failed:", e);
    }
  }
  await cleanOrphanThreads(accountId);

  await reconcileArchived(accountId, getRecentlyArchivedThreadIds(accountId), "Top-level archive reconciliation");
  if (inboxLink) await updateAccountSyncState(accountId, inboxLink);
  if (rescueDue) startCategoryRescue(accountId);

  console.log(`[graphSync] Delta sync complete: ${changed} changed, ${removed} removed across ${mappings.length} folder(s)`);
  if (changed + removed > 0) fire("dariv-sync-done");
  return { newMessageCount: changed + removed, newDeltaLink: inboxLink };
}
