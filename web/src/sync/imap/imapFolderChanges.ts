/**
 * What a delta run learns about the mail it already holds: read marks changed on the server and
 * messages gone from their folder (deleted, or moved elsewhere). Servers that keep modification
 * sequences name both since the last run; others are asked which stored UIDs are still there.
 */
import { getDb, withTransaction } from "../../core/db/database";
import { chunked, numberedPlaceholders, type BatchStatement } from "../../core/data/statements";
import { mapFolderToLabel } from "./folderLabels";
import type { ImapFolderSyncState } from "./folderSyncState";
import { fetchImapFolderChanges } from "./imapCommands";
import {
  DROP_LEFT_THREAD,
  DROP_LEFT_THREAD_LABELS,
  TAG,
  THREAD_FROM_MESSAGES,
  THREAD_READ_FROM_MESSAGES,
  clock,
  executeAll,
  flagLabelStatements,
  threadsWithPendingOps,
} from "./imapSyncShared";
import type { FolderChanges, FolderChangesRequest, ImapConfig, ImapFolder } from "./imapTypes";

/** Above this many stored messages a folder without modification sequences is listed at most every ten minutes. */
export const LARGE_FOLDER = 1_000;
export const PRESENT_LIST_INTERVAL_MS = 10 * 60_000;

const SQL_CHUNK = 500;

/** When each large folder without modification sequences was last listed, by account and folder. */
const lastListed = new Map<string, number>();
let largeFolder = LARGE_FOLDER;

/** Forgets when folders were listed; `large` stands in for the size from which a folder counts as large. */
export function resetFolderChangesForTests(large: number = LARGE_FOLDER): void {
  lastListed.clear();
  largeFolder = large;
}

/** One folder's changes, applied in part: the removals wait for the run's new mail to be stored. */
export interface FolderChangeOutcome {
  /**
   * The modseq to keep for the folder; null while it cannot be trusted yet. `finish` may take it
   * back to the stored one, so it is read only after `finish` has run.
   */
  modseq: number | null;
  /** Whether the server named every read mark changed (so the newest-200 comparison is only a check). */
  flagsCovered: boolean;
  readChanges: number;
  /** The removals and the modseq, one batch, to run once the run's new mail is stored. */
  finish(): Promise<number>;
}

interface StoredRow {
  id: string;
  imap_uid: number;
  is_read: number;
  thread_id: string;
}

const key = (accountId: string, folder: string) => `${accountId}\u0000${folder}`;

async function storedCounts(accountId: string): Promise<Map<string, number>> {
  const db = await getDb();
  const rows = await db.select<{ imap_folder: string; n: number }>(
    "SELECT imap_folder, COUNT(*) AS n FROM messages WHERE account_id = $1 AND imap_uid IS NOT NULL GROUP BY imap_folder",
    [accountId],
  );
  return new Map(rows.map((r) => [r.imap_folder, Number(r.n)]));
}

async function storedRows(accountId: string, folder: string, lastUid: number, uids: readonly number[] | null): Promise<StoredRow[]> {
  const db = await getDb();
  const columns = "SELECT id, imap_uid, is_read, thread_id FROM messages WHERE account_id = $1 AND imap_folder = $2";
  if (uids === null) return db.select<StoredRow>(`${columns} AND imap_uid IS NOT NULL AND imap_uid <= $3`, [accountId, folder, lastUid]);
  const out: StoredRow[] = [];
  for (const group of chunked([...new Set(uids)], SQL_CHUNK)) {
    out.push(...(await db.select<StoredRow>(`${columns} AND imap_uid IN (${numberedPlaceholders(3, group.length)})`, [accountId, folder, ...group])));
  }
  return out;
}

/**
 * The statements that describe the touched threads anew: row and flag labels over what they
 * still hold, the label of a folder none of their messages lies in any more taken off, and a
 * thread left without messages removed with its labels.
 */
function threadStatements(
  accountId: string,
  threadIds: Iterable<string>,
  folderLabel: FolderLabelPaths | null,
  labelled: ReadonlySet<string>,
): BatchStatement[] {
  const out: BatchStatement[] = [];
  for (const threadId of threadIds) {
    out.push({ sql: THREAD_FROM_MESSAGES, params: [threadId, accountId] }, ...flagLabelStatements(accountId, threadId));
    if (folderLabel && labelled.has(threadId)) {
      const { label, paths } = folderLabel;
      out.push({
        sql: `DELETE FROM thread_labels WHERE account_id = $1 AND thread_id = $2 AND label_id = $3
          AND NOT EXISTS (SELECT 1 FROM messages WHERE account_id = $1 AND thread_id = $2
            AND imap_folder IN (${numberedPlaceholders(4, paths.length)}))`,
        params: [accountId, threadId, label, ...paths],
      });
    }
    out.push({ sql: DROP_LEFT_THREAD_LABELS, params: [accountId, threadId] }, { sql: DROP_LEFT_THREAD, params: [accountId, threadId] });
  }
  return out;
}

/**
 * The read marks the server gave, by the messages' UIDs in `folder`, and each touched thread read
 * when none of its messages is unread. Only the read state: stars and label rows stay as they are.
 */
export function readMarkStatements(accountId: string, folder: string, marks: ReadonlyArray<{ uid: number; read: number }>): BatchStatement[] {
  const out: BatchStatement[] = marks.map(({ uid, read }) => ({
    sql: "UPDATE messages SET is_read = $1 WHERE account_id = $2 AND imap_folder = $3 AND imap_uid = $4",
    params: [read, accountId, folder, uid],
  }));
  for (const uids of chunked(marks.map((m) => m.uid), SQL_CHUNK)) {
    out.push({
      sql: `${THREAD_READ_FROM_MESSAGES}
           WHERE account_id = $1 AND id IN (SELECT DISTINCT thread_id FROM messages
             WHERE account_id = $1 AND imap_folder = $2 AND imap_uid IN (${numberedPlaceholders(3, uids.length)}))`,
      params: [accountId, folder, ...uids],
    });
  }
  return out;
}

/** The threads among `threadIds` that carry `label` now. */
async function threadsLabelled(accountId: string, threadIds: readonly string[], label: string): Promise<Set<string>> {
  const db = await getDb();
  const out = new Set<string>();
  for (const group of chunked([...new Set(threadIds)], SQL_CHUNK)) {
    const found = await db.select<{ thread_id: string }>(
      `SELECT thread_id FROM thread_labels WHERE account_id = $1 AND label_id = $2 AND thread_id IN (${numberedPlaceholders(3, group.length)})`,
      [accountId, label, ...group],
    );
    for (const r of found) out.add(r.thread_id);
  }
  return out;
}

/** A folder's label and every folder that maps to it (two folders may share a system label). */
interface FolderLabelPaths {
  label: string;
  paths: readonly string[];
}

/**
 * Asks the server, in one call for all `known` folders, what changed at or below their stored
 * UIDs, and applies the read marks at once (before any new mail is fetched, so that a mark set
 * between the two is not lost). A folder the server could not answer for has no entry; a failing
 * call leaves every folder to the newest-200 comparison.
 */
export async function learnFolderChanges(
  config: ImapConfig,
  accountId: string,
  known: readonly ImapFolder[],
  states: ReadonlyMap<string, ImapFolderSyncState>,
  allFolders: readonly ImapFolder[],
): Promise<Map<string, FolderChangeOutcome>> {
  const outcomes = new Map<string, FolderChangeOutcome>();
  const held = known.filter((f) => (states.get(f.raw_path)?.last_uid ?? 0) > 0);
  if (held.length === 0) return outcomes;
  const counts = await storedCounts(accountId);
  const now = clock.now();
  const requests: FolderChangesRequest[] = held.map((f) => {
    const s = states.get(f.raw_path) as ImapFolderSyncState;
    const modseq = s.modseq ?? 0;
    const large = (counts.get(f.raw_path) ?? 0) > largeFolder;
    const recent = now - (lastListed.get(key(accountId, f.raw_path)) ?? -Infinity) < PRESENT_LIST_INTERVAL_MS;
    return { folder: f.raw_path, uidvalidity: s.uidvalidity ?? 0, last_uid: s.last_uid, modseq, present: modseq > 0 || !large || !recent };
  });
  let answers: FolderChanges[];
  try {
    answers = await fetchImapFolderChanges(config, requests);
  } catch (e) {
    console.warn(`${TAG} Folder change check failed (read marks of the newest messages only):`, e);
    return outcomes;
  }

  const labelOf = new Map(allFolders.map((f) => [f.raw_path, mapFolderToLabel(f).labelId]));
  const folderLabel = (path: string): FolderLabelPaths | null => {
    const label = labelOf.get(path);
    return label === undefined ? null : { label, paths: allFolders.filter((f) => labelOf.get(f.raw_path) === label).map((f) => f.raw_path) };
  };
  const byRequest = new Map(requests.map((r) => [r.folder, r]));
  for (const answer of answers) {
    const request = byRequest.get(answer.folder);
    if (!request || answer.uidvalidity_changed) continue;
    try {
      outcomes.set(answer.folder, await applyAnswer(accountId, request, answer, folderLabel(answer.folder), now));
    } catch (e) {
      console.error(`${TAG} Folder changes of ${answer.folder} not applied (continuing):`, e);
    }
  }
  return outcomes;
}

async function applyAnswer(
  accountId: string,
  request: FolderChangesRequest,
  answer: FolderChanges,
  folderLabel: FolderLabelPaths | null,
  now: number,
): Promise<FolderChangeOutcome> {
  const folder = request.folder;
  if (answer.highest_modseq === 0 && answer.present !== null) lastListed.set(key(accountId, folder), now);
  const named = answer.present === null ? [...(answer.vanished ?? []), ...(answer.changed ?? []).map((c) => c.uid)] : null;
  const stored = named !== null && named.length === 0 ? [] : await storedRows(accountId, folder, request.last_uid, named);
  const byUid = new Map(stored.map((r) => [r.imap_uid, r]));

  let gone: StoredRow[] = [];
  if (answer.vanished !== null) {
    gone = answer.vanished.map((u) => byUid.get(u)).filter((r): r is StoredRow => r !== undefined);
  } else if (answer.present !== null) {
    const present = new Set(answer.present);
    gone = stored.filter((r) => !present.has(r.imap_uid));
  }
  const reads = (answer.changed ?? []).flatMap((c) => {
    const row = byUid.get(c.uid);
    const read = c.is_read ? 1 : 0;
    return row && Number(row.is_read) !== read ? [{ row, read }] : [];
  });

  // A thread with a local change still on its way to the server is left to that change.
  const pending = await threadsWithPendingOps(accountId, [...gone, ...reads.map((r) => r.row)].map((r) => r.thread_id));
  const busy = (r: StoredRow) => (pending.get(r.thread_id) ?? 0) > 0;
  const skipped = gone.some(busy) || reads.some((r) => busy(r.row));
  if (skipped) console.log(`${TAG} ${folder}: changes to threads with pending local ops left for a later run`);
  let removals = gone.filter((r) => !busy(r));
  const marks = reads.filter((r) => !busy(r.row));
  // Until everything the server named is applied, the next run must be told it again.
  const held = request.modseq > 0 ? request.modseq : null;
  let modseq = answer.highest_modseq > 0 && !skipped ? answer.highest_modseq : held;
  // Only a thread that is in the folder's view now leaves it. One the user has taken out here
  // and puts back before the removal runs (an undo) keeps the label the user gave it back.
  const labelled = folderLabel && removals.length > 0 ? await threadsLabelled(accountId, removals.map((r) => r.thread_id), folderLabel.label) : new Set<string>();

  if (marks.length > 0) {
    const statements = readMarkStatements(accountId, folder, marks.map(({ row, read }) => ({ uid: row.imap_uid, read })));
    await withTransaction((tx) => executeAll(tx, statements));
  }

  const finish = async (): Promise<number> => {
    // The user may have acted on a thread while the run fetched new mail: that change is the
    // newer one, and the server is asked again next run.
    const late = await threadsWithPendingOps(accountId, removals.map((r) => r.thread_id));
    if (removals.some((r) => (late.get(r.thread_id) ?? 0) > 0)) {
      console.log(`${TAG} ${folder}: removals from threads changed here meanwhile left for a later run`);
      removals = removals.filter((r) => (late.get(r.thread_id) ?? 0) === 0);
      modseq = held;
    }
    // Should the batch fail, the folder row written after it keeps the modseq it had.
    outcome.modseq = held;
    const statements: BatchStatement[] = [];
    for (const group of chunked(removals.map((r) => r.id), SQL_CHUNK)) {
      const ids = numberedPlaceholders(2, group.length);
      statements.push(
        { sql: `DELETE FROM attachments WHERE account_id = $1 AND message_id IN (${ids})`, params: [accountId, ...group] },
        { sql: `DELETE FROM messages WHERE account_id = $1 AND id IN (${ids})`, params: [accountId, ...group] },
      );
    }
    statements.push(...threadStatements(accountId, new Set(removals.map((r) => r.thread_id)), folderLabel, labelled));
    if (modseq !== null && modseq !== request.modseq) {
      statements.push({
        sql: "UPDATE folder_sync_state SET modseq = $1 WHERE account_id = $2 AND folder_path = $3",
        params: [modseq, accountId, folder],
      });
    }
    if (statements.length > 0) await withTransaction((tx) => executeAll(tx, statements));
    outcome.modseq = modseq;
    if (removals.length > 0) console.log(`${TAG} ${folder}: ${removals.length} message(s) gone from the server removed`);
    return removals.length;
  };
  const outcome: FolderChangeOutcome = { modseq, flagsCovered: answer.changed !== null && request.modseq > 0, readChanges: marks.length, finish };
  return outcome;
}
