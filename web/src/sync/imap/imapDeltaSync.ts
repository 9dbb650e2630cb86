/**
 * Brings a synchronised IMAP account up to date: new folders searched by date, recorded folders
 * checked together for UIDs above the recorded ones and for a changed UIDVALIDITY, read states of
 * the newest stored messages compared with the server, and the new mail threaded and stored.
 */
import { startedInBackground } from "../../core/backgroundWork";
import { getAccount, updateAccountSyncState } from "../../core/accounts/accounts";
import { getDb, withTransaction } from "../../core/db/database";
import { chunked, type BatchStatement } from "../../core/data/statements";
import { upsertAttachment } from "../../core/data/attachments";
import { upsertMessage } from "../../core/data/messages";
import { recentArchivesOf } from "../../core/data/recentArchives";
import { storedAttachmentOf, storedMessageOf, type ParsedMessage } from "../parsedMessage";
import { filterSyncableFolders, mapFolderToLabel, upsertFolderLabels } from "./folderLabels";
import { getImapFolderSyncStates, upsertImapFolderSyncState, type ImapFolderSyncState } from "./folderSyncState";
import { learnFolderChanges, readMarkStatements, type FolderChangeOutcome } from "./imapFolderChanges";
import {
  checkImapDelta,
  fetchImapFlags,
  fetchImapMessages,
  fetchNewImapUids,
  getImapFolderStatus,
  listImapFolders,
  searchImapFolder,
} from "./imapCommands";
import { imapLocalMessageId, imapMessageToParsedMessage } from "./imapMessages";
import { threadMessages, type ThreadGroup, type ThreadableMessage } from "./imapThreading";
import type { DeltaCheckResult, ImapConfig, ImapFolder, ImapMessage } from "./imapTypes";
import {
  BREAKER_PAUSE_AT,
  BREAKER_PAUSE_MS,
  BREAKER_STOP_AT,
  DEFAULT_WINDOW_DAYS,
  DELTA_CHUNK,
  FLAG_RECONCILE_LIMIT,
  GROUPS_PER_WRITE,
  LABEL_ROW,
  TAG,
  THREAD_FROM_MESSAGES,
  accountConfig,
  attachCopies,
  clock,
  computeSinceDate,
  executeAll,
  failureMessage,
  flagLabelStatements,
  isConnectionError,
  folderStateNow,
  sentCopyStatements,
  sweepOrphanThreads,
  threadingIdOf,
  threadsWithPendingOps,
  type DeltaSyncResult,
} from "./imapSyncShared";

export interface FolderFetchResult {
  messages: ImapMessage[];
  /** The highest UID read through (0 when none). */
  lastUid: number;
  /** UIDVALIDITY of the last chunk's folder status; 0 when nothing was asked. */
  uidvalidity: number;
}

/**
 * The UIDs in the given order, 50 per call. UIDs an answer lacks are asked for once more (a FETCH
 * cut mid-answer answers success with what came before the cut); what is still missing is gone
 * and counts as read through. Any failing call fails the whole fetch.
 */
export async function fetchFolderMessages(config: ImapConfig, folder: string, uids: readonly number[]): Promise<FolderFetchResult> {
  const messages: ImapMessage[] = [];
  let lastUid = 0;
  let uidvalidity = 0;
  for (const chunk of chunked(uids, DELTA_CHUNK)) {
    const answer = await fetchImapMessages(config, folder, chunk);
    uidvalidity = answer.folder_status.uidvalidity;
    const got = new Set(answer.messages.map((m) => m.uid));
    messages.push(...answer.messages);
    const missing = chunk.filter((u) => !got.has(u));
    if (missing.length > 0) {
      const second = await fetchImapMessages(config, folder, missing);
      uidvalidity = second.folder_status.uidvalidity;
      const more = second.messages.filter((m) => !got.has(m.uid));
      if (more.length < missing.length) {
        console.warn(`${TAG} ${missing.length - more.length} UID(s) in ${folder} not delivered by the server, passing them`);
      }
      messages.push(...more);
    }
    for (const uid of chunk) lastUid = Math.max(lastUid, uid);
  }
  return { messages, lastUid, uidvalidity };
}

/**
 * Takes the server's read state for the 200 newest stored messages of the folder. Only the read
 * state: a star set elsewhere and the threads' `UNREAD` label rows are left as they are.
 */
export async function reconcileFolderFlags(config: ImapConfig, accountId: string, folder: string): Promise<number> {
  const db = await getDb();
  const stored = await db.select<{ imap_uid: number; is_read: number }>(
    `SELECT imap_uid, is_read FROM messages WHERE account_id = $1 AND imap_folder = $2 AND imap_uid IS NOT NULL
     ORDER BY imap_uid DESC LIMIT ${FLAG_RECONCILE_LIMIT}`,
    [accountId, folder],
  );
  if (stored.length === 0) return 0;
  let flags;
  try {
    flags = await fetchImapFlags(config, folder, stored.map((r) => r.imap_uid));
  } catch (e) {
    console.error(`${TAG} reconcileFolderFlags(${folder}) failed:`, e);
    return 0;
  }
  const server = new Map(flags.map((f) => [f.uid, f.is_read ? 1 : 0]));
  const changes = stored.filter((r) => server.has(r.imap_uid) && server.get(r.imap_uid) !== Number(r.is_read));
  if (changes.length > 0) {
    const marks = changes.map((c) => ({ uid: c.imap_uid, read: server.get(c.imap_uid) as number }));
    await withTransaction((tx) => executeAll(tx, readMarkStatements(accountId, folder, marks)));
  }
  console.log(`${TAG} reconcileFolderFlags(${folder}): ${changes.length}/${stored.length} updated`);
  return changes.length;
}

interface Candidate {
  threadId: string;
  messageId: string;
  fromAddress: string;
  listUnsubscribe: string | null;
  subject: string;
  labelIds: string[];
}

/** What the inline categorisation needs of the categorisation module, which is loaded on first use. */
export interface InlineCategorizer {
  getThreadCategoryWithManual(accountId: string, threadId: string): Promise<{ category: string; isManual: boolean } | null>;
  categorizeThread(input: {
    accountId: string;
    messageId: string;
    labelIds: string[];
    fromAddress: string;
    listUnsubscribe: string | null;
    subject: string;
    userEmail: string | null;
  }): Promise<{ category: string } | null>;
  setThreadCategory(accountId: string, threadId: string, category: string, isManual: boolean): Promise<void>;
}

const loadPipeline = async (): Promise<InlineCategorizer> => import("../../services/ai/categorization");
let loadCategorizer: () => Promise<InlineCategorizer> = loadPipeline;

export function setInlineCategorizerForTests(loader?: () => Promise<InlineCategorizer>): void {
  loadCategorizer = loader ?? loadPipeline;
}

let lastCategorization: Promise<void> = Promise.resolve();

/** Resolves once the inline categorisation started last has finished. */
export function inlineCategorizationIdle(): Promise<void> {
  return lastCategorization;
}

async function categorizeInline(accountId: string, candidates: readonly Candidate[]): Promise<void> {
  try {
    const pipeline = await loadCategorizer();
    let userEmail: string | null = null;
    try {
      userEmail = (await getAccount(accountId))?.email ?? null;
    } catch {
      userEmail = null;
    }
    let written = 0;
    for (const c of candidates) {
      try {
        if ((await pipeline.getThreadCategoryWithManual(accountId, c.threadId)) !== null) continue;
        const verdict = await pipeline.categorizeThread({
          accountId,
          messageId: c.messageId,
          labelIds: c.labelIds,
          fromAddress: c.fromAddress,
          listUnsubscribe: c.listUnsubscribe,
          subject: c.subject,
          userEmail,
        });
        if (!verdict) continue;
        await pipeline.setThreadCategory(accountId, c.threadId, verdict.category, false);
        written += 1;
      } catch (e) {
        console.error(`${TAG} inline categorize failed for ${c.threadId}:`, e);
      }
    }
    if (written > 0 && typeof window !== "undefined") window.dispatchEvent(new Event("dariv-categories-changed"));
  } catch (e) {
    console.error(`${TAG} inline categorization batch failed:`, e);
  }
}

/**
 * Writes the groups' new messages and their threads, 100 groups per transaction. A thread that
 * already holds mail is described afterwards by all of its messages, its stored labels kept. A
 * thread with local operations not yet on the server gets its new messages but keeps its row
 * and labels, so the user's change is not undone before it lands.
 */
export async function storeDeltaThreads(
  accountId: string,
  groups: readonly ThreadGroup[],
  converted: ReadonlyMap<string, ParsedMessage>,
  hostMessages: ReadonlyMap<string, ImapMessage>,
  labelSets: ReadonlyMap<string, ReadonlySet<string>>,
): Promise<string[]> {
  const archived = recentArchivesOf(accountId);
  const records = [...hostMessages.entries()].map(([id, host]) => ({ id, messageId: threadingIdOf(host, accountId) }));
  const all = attachCopies(groups, records);
  const storedIds: string[] = [];
  const candidates: Candidate[] = [];

  for (const slice of chunked(all, GROUPS_PER_WRITE)) {
    const pending = await threadsWithPendingOps(accountId, slice.map((g) => g.threadId));
    const sliceIds: string[] = [];
    const sliceCandidates: Candidate[] = [];
    await withTransaction(async (tx) => {
      for (const group of slice) {
        const messages = group.messageIds
          .map((id) => converted.get(id))
          .filter((m): m is ParsedMessage => m !== undefined)
          .map((m) => ({ ...m, threadId: group.threadId }))
          .sort((a, b) => a.date - b.date);
        const latest = messages[messages.length - 1];
        if (!latest) continue;
        const hosts: ImapMessage[] = [];
        for (const m of messages) {
          const host = hostMessages.get(m.id);
          if (!host) continue;
          hosts.push(host);
          await upsertMessage(
            {
              ...storedMessageOf(m, accountId, group.threadId),
              messageIdHeader: host.message_id ?? null,
              referencesHeader: host.references ?? null,
              inReplyToHeader: host.in_reply_to ?? null,
              imapUid: host.uid,
              imapFolder: host.folder,
            },
            tx,
          );
          // A row left by an earlier run keeps its thread on conflict; the conversation decides.
          await tx.execute("UPDATE messages SET thread_id = $1 WHERE account_id = $2 AND id = $3", [group.threadId, accountId, m.id]);
          for (const a of m.attachments) {
            await upsertAttachment(storedAttachmentOf(a, `${m.id}_${a.gmailAttachmentId}`, m.id, accountId), tx);
          }
        }
        const statements: BatchStatement[] = [];
        statements.push(...sentCopyStatements(accountId, hosts));
        const n = pending.get(group.threadId) ?? 0;
        if (n > 0) {
          console.log(`${TAG} Skipping thread ${group.threadId}: has ${n} pending local ops`);
        } else {
          const labels = new Set<string>();
          for (const m of messages) {
            for (const l of m.labelIds) labels.add(l);
            const host = hostMessages.get(m.id);
            if (host?.message_id) for (const l of labelSets.get(host.message_id) ?? []) labels.add(l);
          }
          if (archived.has(group.threadId)) labels.delete("INBOX");
          statements.push({ sql: THREAD_FROM_MESSAGES, params: [group.threadId, accountId] });
          for (const label of labels) {
            if (label === "UNREAD" || label === "STARRED") continue;
            statements.push({ sql: LABEL_ROW, params: [accountId, group.threadId, label] });
          }
          if (archived.has(group.threadId)) {
            statements.push({
              sql: "DELETE FROM thread_labels WHERE account_id = $1 AND thread_id = $2 AND label_id = 'INBOX'",
              params: [accountId, group.threadId],
            });
          }
          statements.push(...flagLabelStatements(accountId, group.threadId));
          if (labels.has("INBOX")) {
            sliceCandidates.push({
              threadId: group.threadId,
              messageId: latest.id,
              fromAddress: latest.fromAddress ?? "",
              listUnsubscribe: latest.listUnsubscribe ?? null,
              subject: latest.subject ?? "",
              labelIds: [...labels],
            });
          }
        }
        await executeAll(tx, statements);
        for (const m of messages) if (hostMessages.has(m.id)) sliceIds.push(m.id);
      }
    });
    storedIds.push(...sliceIds);
    candidates.push(...sliceCandidates);
  }

  if (candidates.length > 0) {
    lastCategorization = categorizeInline(accountId, candidates);
    startedInBackground(lastCategorization);
  }
  return storedIds;
}

/** A folder row to write once the run's messages are stored. */
type StateWrite = ImapFolderSyncState;

interface RunCollections {
  converted: Map<string, ParsedMessage>;
  hosts: Map<string, ImapMessage>;
  threadables: ThreadableMessage[];
}

function record(run: RunCollections, accountId: string, labelId: string, messages: readonly ImapMessage[], readAt: number): void {
  for (const original of messages) {
    // A thread dated 0 shows in no list: an unreadable Date takes the time the folder was read.
    const host = original.date === 0 ? { ...original, date: Math.floor(readAt / 1000) } : original;
    const { parsed, threadable } = imapMessageToParsedMessage(host, accountId, labelId);
    run.converted.set(parsed.id, parsed);
    run.hosts.set(parsed.id, host);
    run.threadables.push(threadable);
  }
}

const RESET_ERROR = "The folder was reset on the server";

/**
 * The server declared every old UID of the folder void: its stored messages go (an action by an
 * old UID would hit another message), the threads they leave are recomputed, and queued actions
 * naming those messages fail instead of running against whatever now holds their UIDs.
 */
async function resetFolder(accountId: string, folder: string): Promise<void> {
  const db = await getDb();
  const threads = await db.select<{ thread_id: string }>(
    "SELECT DISTINCT thread_id FROM messages WHERE account_id = $1 AND imap_folder = $2",
    [accountId, folder],
  );
  const prefix = imapLocalMessageId(accountId, folder, 0).slice(0, -1);
  const ops = await db.select<{ id: string; params: string }>(
    "SELECT id, params FROM pending_operations WHERE account_id = $1 AND status = 'pending'",
    [accountId],
  );
  const named = (id: unknown) => typeof id === "string" && id.startsWith(prefix) && /^\d+$/.test(id.slice(prefix.length));
  const doomed = ops.filter((op) => {
    try {
      const params = JSON.parse(op.params) as { messageIds?: unknown };
      return Array.isArray(params.messageIds) && params.messageIds.some(named);
    } catch {
      return false;
    }
  });
  await withTransaction(async (tx) => {
    await tx.execute(
      "DELETE FROM attachments WHERE account_id = $1 AND message_id IN (SELECT id FROM messages WHERE account_id = $1 AND imap_folder = $2)",
      [accountId, folder],
    );
    await tx.execute("DELETE FROM messages WHERE account_id = $1 AND imap_folder = $2", [accountId, folder]);
    for (const { thread_id } of threads) {
      await executeAll(tx, [{ sql: THREAD_FROM_MESSAGES, params: [thread_id, accountId] }, ...flagLabelStatements(accountId, thread_id)]);
    }
    for (const op of doomed) {
      await tx.execute("UPDATE pending_operations SET status = 'failed', error_message = $1 WHERE id = $2", [RESET_ERROR, op.id]);
    }
  });
}

/**
 * New mail since the last run. Fails only when nothing new could be read while some folder failed,
 * or when the account, the folder list, the label or thread writes or the marker write fail.
 */
export async function imapDeltaSync(accountId: string, days: number = DEFAULT_WINDOW_DAYS): Promise<DeltaSyncResult> {
  const { config } = await accountConfig(accountId);

  const states = new Map((await getImapFolderSyncStates(accountId)).map((s) => [s.folder_path, s]));
  const folders = filterSyncableFolders(await listImapFolders(config));
  await upsertFolderLabels(accountId, folders);
  const known = folders.filter((f) => states.has(f.raw_path));
  const fresh = folders.filter((f) => !states.has(f.raw_path));

  const run: RunCollections = { converted: new Map(), hosts: new Map(), threadables: [] };
  const failures: string[] = [];
  const stateWrites: StateWrite[] = [];
  const sinceDate = computeSinceDate(days);

  let failedInRow = 0;
  for (const folder of fresh) {
    // A \Noselect parent is listed with 0 messages and would fail its search on every run.
    if (folder.exists === 0) continue;
    if (failedInRow >= BREAKER_STOP_AT) {
      console.warn(`${TAG} Delta sync circuit breaker: ${failedInRow} consecutive failures, skipping remaining new folders`);
      break;
    }
    if (failedInRow >= BREAKER_PAUSE_AT) await clock.sleep(BREAKER_PAUSE_MS);
    try {
      const labelId = mapFolderToLabel(folder).labelId;
      const search = await searchImapFolder(config, folder.raw_path, sinceDate);
      failedInRow = 0;
      if (search.uids.length === 0) continue;
      const readAt = clock.now();
      const fetched = await fetchFolderMessages(config, folder.raw_path, search.uids);
      record(run, accountId, labelId, fetched.messages, readAt);
      stateWrites.push(folderStateNow(accountId, folder.raw_path, search.folder_status.uidvalidity, fetched.lastUid));
    } catch (e) {
      console.error(`Delta sync failed for new folder ${folder.path}:`, e);
      failures.push(`${folder.path}: ${failureMessage(e)}`);
      if (isConnectionError(e)) failedInRow += 1;
    }
  }

  const resets: string[] = [];
  let changes = new Map<string, FolderChangeOutcome>();
  if (known.length > 0) {
    const results = await checkKnownFolders(config, known, states);
    // Before any new mail is fetched: a mark set on the server in between then shows next run.
    const held = known.filter((f) => !results.get(f.raw_path)?.uidvalidity_changed);
    changes = await learnFolderChanges(config, accountId, held, states, folders);
    for (const folder of known) {
      const result = results.get(folder.raw_path);
      if (!result) continue;
      const state = states.get(folder.raw_path) as ImapFolderSyncState;
      try {
        const labelId = mapFolderToLabel(folder).labelId;
        if (result.uidvalidity_changed) {
          console.warn(
            `UIDVALIDITY changed for folder ${folder.path} (was ${state.uidvalidity}, now ${result.uidvalidity}). Doing full resync of this folder.`,
          );
          const search = await searchImapFolder(config, folder.raw_path, sinceDate);
          if (search.uids.length === 0) continue;
          const readAt = clock.now();
          const fetched = await fetchFolderMessages(config, folder.raw_path, search.uids);
          resets.push(folder.raw_path);
          record(run, accountId, labelId, fetched.messages, readAt);
          stateWrites.push(folderStateNow(accountId, folder.raw_path, search.folder_status.uidvalidity, fetched.lastUid));
          continue;
        }
        if (result.new_uids.length === 0) continue;
        const readAt = clock.now();
        const fetched = await fetchFolderMessages(config, folder.raw_path, result.new_uids);
        record(run, accountId, labelId, fetched.messages, readAt);
        // The check's UIDVALIDITY, not the fetch's: a change in between must show next run. The
        // modseq of a folder with changes is settled once they are applied.
        stateWrites.push(
          folderStateNow(accountId, folder.raw_path, result.uidvalidity, Math.max(state.last_uid, fetched.lastUid), state.modseq),
        );
      } catch (e) {
        console.error(`Delta sync failed for folder ${folder.path}:`, e);
        failures.push(`${folder.path}: ${failureMessage(e)}`);
      }
    }

    let reconciled = readChangesOf(changes);
    for (const folder of known) {
      // The server named every changed mark since the last run; the newest 200 need no second look.
      if (changes.get(folder.raw_path)?.flagsCovered) continue;
      try {
        reconciled += await reconcileFolderFlags(config, accountId, folder.raw_path);
      } catch (e) {
        console.error(`${TAG} Flag reconcile failed for ${folder.path} (continuing):`, e);
      }
    }
    if (reconciled > 0) console.log(`${TAG} Reconciled ${reconciled} flag change(s) from server`);
  }

  if (run.threadables.length === 0 && failures.length > 0) throw new Error(`All folders failed to sync: ${failures[0]}`);

  for (const folder of resets) await resetFolder(accountId, folder);

  if (run.threadables.length === 0) {
    const removed = await finishChanges(changes, stateWrites);
    for (const s of stateWrites) await upsertImapFolderSyncState(s);
    await sweepOrphanThreads(accountId);
    return { messages: [], changed: removed + readChangesOf(changes) };
  }

  const labelSets = new Map<string, Set<string>>();
  for (const t of run.threadables) {
    const set = labelSets.get(t.messageId) ?? new Set<string>();
    for (const l of run.converted.get(t.id)?.labelIds ?? []) set.add(l);
    labelSets.set(t.messageId, set);
  }
  const groups = threadMessages(run.threadables);
  const storedIds = await storeDeltaThreads(accountId, groups, run.converted, run.hosts, labelSets);
  // After the store, so that a message moved between folders keeps its thread row throughout.
  const removed = await finishChanges(changes, stateWrites);
  // Only now: a store that failed leaves the rows where they were, and the next run fetches again.
  for (const s of stateWrites) await upsertImapFolderSyncState(s);

  await updateAccountSyncState(accountId, `imap-synced-${clock.now()}`);
  await sweepOrphanThreads(accountId);
  const byId = new Map<string, ParsedMessage>();
  for (const g of attachCopies(groups, run.threadables)) {
    for (const id of g.messageIds) {
      const m = run.converted.get(id);
      if (m) byId.set(id, { ...m, threadId: g.threadId });
    }
  }
  return {
    messages: storedIds.map((id) => byId.get(id)).filter((m): m is ParsedMessage => m !== undefined),
    changed: removed + readChangesOf(changes),
  };
}

/**
 * The removals of every folder, each folder's in one batch; one that fails leaves the others.
 * Then each folder row still to be written takes the modseq its changes settled on: a folder
 * whose removals were held back must be told them again next run.
 */
async function finishChanges(changes: ReadonlyMap<string, FolderChangeOutcome>, stateWrites: StateWrite[]): Promise<number> {
  let removed = 0;
  for (const [folder, outcome] of changes) {
    try {
      removed += await outcome.finish();
    } catch (e) {
      console.error(`${TAG} Removing messages gone from ${folder} failed (continuing):`, e);
    }
  }
  for (const s of stateWrites) {
    const outcome = changes.get(s.folder_path);
    if (outcome) s.modseq = outcome.modseq;
  }
  return removed;
}

const readChangesOf = (changes: ReadonlyMap<string, FolderChangeOutcome>) =>
  [...changes.values()].reduce((n, c) => n + c.readChanges, 0);

/** One check for every recorded folder; one or two calls per folder when that call fails. */
async function checkKnownFolders(
  config: ImapConfig,
  known: readonly ImapFolder[],
  states: ReadonlyMap<string, ImapFolderSyncState>,
): Promise<Map<string, DeltaCheckResult>> {
  const results = new Map<string, DeltaCheckResult>();
  const requests = known.map((f) => {
    const s = states.get(f.raw_path) as ImapFolderSyncState;
    return { folder: f.raw_path, last_uid: s.last_uid, uidvalidity: s.uidvalidity ?? 0 };
  });
  try {
    const answered = await checkImapDelta(config, requests);
    for (const r of answered) results.set(r.folder, r);
    console.log(`${TAG} Batch delta check: ${answered.length}/${known.length} folders checked`);
    return results;
  } catch (e) {
    console.warn(`${TAG} Batch delta check failed, falling back to per-folder:`, e);
  }
  for (const folder of known) {
    const s = states.get(folder.raw_path) as ImapFolderSyncState;
    try {
      const status = await getImapFolderStatus(config, folder.raw_path);
      if (s.uidvalidity !== null && s.uidvalidity !== status.uidvalidity) {
        results.set(folder.raw_path, { folder: folder.raw_path, uidvalidity: status.uidvalidity, new_uids: [], uidvalidity_changed: true });
        continue;
      }
      const uids = await fetchNewImapUids(config, folder.raw_path, s.last_uid);
      results.set(folder.raw_path, { folder: folder.raw_path, uidvalidity: status.uidvalidity, new_uids: uids, uidvalidity_changed: false });
    } catch (e) {
      console.error(`${TAG} Per-folder check failed for ${folder.path}:`, e);
    }
  }
  return results;
}
