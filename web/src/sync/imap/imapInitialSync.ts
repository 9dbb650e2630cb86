/**
 * Fills the local store of an IMAP account from nothing: every folder searched by date and
 * fetched in chunks, each chunk stored at once under one-message provisional threads, everything
 * threaded at the end. The inbox comes first and is threaded after each of its chunks so that the
 * thread list can show it while the other folders are still being read.
 */
import { updateAccountSyncState } from "../../core/accounts/accounts";
import { localSentCopiesStored } from "../../core/syncDoneEvent";
import { collectWrites, createBatch, createWritePipeline, getDb, type SqlHandle } from "../../core/db/database";
import { chunked, numberedPlaceholders, type BatchStatement } from "../../core/data/statements";
import { getRecentlyArchivedThreadIds, recentArchivesOf } from "../../core/data/recentArchives";
import { setThreadLabels, upsertThread } from "../../core/data/threads";
import { updateMessageThreadIds } from "../../core/data/messages";
import { filterSyncableFolders, mapFolderToLabel, upsertFolderLabels } from "./folderLabels";
import { upsertImapFolderSyncState } from "./folderSyncState";
import { fetchImapMessages, listImapFolders, searchImapFolder } from "./imapCommands";
import { imapMessageToParsedMessage } from "./imapMessages";
import { threadMessages, type ThreadGroup, type ThreadableMessage } from "./imapThreading";
import { ThreadNeighbourhoods } from "./threadNeighbourhoods";
import type { ImapConfig, ImapFolder, ImapMessage } from "./imapTypes";
import {
  BREAKER_PAUSE_AT,
  BREAKER_PAUSE_MS,
  BREAKER_STOP_AT,
  CHUNK_RETRY_PAUSE_MS,
  CLEAR_THREAD_LABELS,
  DEFAULT_WINDOW_DAYS,
  DROP_LEFT_THREAD,
  DROP_LEFT_THREAD_LABELS,
  FOLDER_CHUNK,
  FOLDER_PAUSE_MS,
  GROUPS_PER_WRITE,
  INBOX_CHUNK,
  LABEL_ROW,
  MESSAGE_ROW,
  MOVE_MESSAGE,
  TAG,
  THREAD_ROW,
  accountConfig,
  attachCopies,
  attachmentStatements,
  clock,
  computeSinceDate,
  executeAll,
  failureMessage,
  folderPriority,
  isConnectionError,
  messageRowParams,
  folderStateNow,
  sentCopyStatements,
  sweepOrphanThreads,
  threadReadStatements,
  threadsWithPendingOps,
  type DeltaSyncResult,
  type ImapSyncProgress,
} from "./imapSyncShared";

interface MessageSummary {
  id: string;
  rfcMessageId: string;
  labelIds: string[];
  isRead: boolean;
  isStarred: boolean;
  hasAttachments: boolean;
  subject: string | null;
  snippet: string;
  date: number;
}

/** The run's in-memory collections. */
interface Run {
  accountId: string;
  threadables: ThreadableMessage[];
  summaries: Map<string, MessageSummary>;
  labelsByIdentifier: Map<string, Set<string>>;
  /** The thread each stored message points to now, so a rewrite knows which rows it leaves. */
  threadOf: Map<string, string>;
  /** Messages per thread as last written by the early threading. */
  writtenSize: Map<string, number>;
  /** What each early threading needs to look at besides the chunk. */
  neighbourhoods: ThreadNeighbourhoods;
  /** After a failed write the early threading looks at everything again, as it did at first. */
  rethreadAll: boolean;
}

interface ThreadValues {
  subject: string | null;
  snippet: string;
  lastMessageAt: number;
  messageCount: number;
  isRead: boolean;
  isStarred: boolean;
  hasAttachments: boolean;
  labels: string[];
}

/** Thread values over a group's summaries; copies of one mail count once. Null when none is summarised. */
function threadValues(run: Run, group: ThreadGroup, archived: { has(threadId: string): boolean }): ThreadValues | null {
  const summaries = group.messageIds
    .map((id) => run.summaries.get(id))
    .filter((s): s is MessageSummary => s !== undefined)
    .sort((a, b) => a.date - b.date);
  const first = summaries[0];
  const last = summaries[summaries.length - 1];
  if (!first || !last) return null;
  const labels = new Set<string>();
  for (const s of summaries) {
    for (const l of s.labelIds) labels.add(l);
    for (const l of run.labelsByIdentifier.get(s.rfcMessageId) ?? []) labels.add(l);
  }
  if (archived.has(group.threadId)) labels.delete("INBOX");
  return {
    subject: first.subject,
    snippet: last.snippet,
    lastMessageAt: last.date,
    messageCount: new Set(summaries.map((s) => s.rfcMessageId)).size,
    isRead: summaries.every((s) => s.isRead),
    isStarred: summaries.some((s) => s.isStarred),
    hasAttachments: summaries.some((s) => s.hasAttachments),
    labels: [...labels],
  };
}

interface ChunkOutcome {
  messages: ImapMessage[];
  /** UIDs that could not be fetched in this run. */
  passedOver: number[];
}

/**
 * One chunk, with the single retry a connection failure earns. UIDs the answer lacks are asked
 * for once more: a FETCH cut mid-answer comes back as success with what arrived before the cut.
 */
async function fetchChunk(
  config: ImapConfig,
  folder: ImapFolder,
  uids: number[],
  start: number,
): Promise<ChunkOutcome> {
  let answer;
  try {
    answer = await fetchImapMessages(config, folder.raw_path, uids);
  } catch (e) {
    if (!isConnectionError(e)) {
      console.error(`${TAG} Failed to fetch chunk ${start}-${start + uids.length} in ${folder.path}:`, e);
      return { messages: [], passedOver: uids };
    }
    console.warn(`${TAG} Chunk fetch failed in ${folder.path}, retrying in 2s:`, e);
    await clock.sleep(CHUNK_RETRY_PAUSE_MS);
    try {
      answer = await fetchImapMessages(config, folder.raw_path, uids);
    } catch (again) {
      console.error(`${TAG} Chunk retry failed in ${folder.path}:`, again);
      return { messages: [], passedOver: uids };
    }
  }
  const messages = answer.messages;
  const got = new Set(messages.map((m) => m.uid));
  const missing = uids.filter((u) => !got.has(u));
  if (missing.length === 0) return { messages, passedOver: [] };
  try {
    const second = await fetchImapMessages(config, folder.raw_path, missing);
    const more = second.messages.filter((m) => !got.has(m.uid));
    const gone = missing.length - more.length;
    if (gone > 0) console.warn(`${TAG} ${gone} UID(s) in ${folder.path} not delivered by the server, passing them`);
    return { messages: [...messages, ...more], passedOver: [] };
  } catch (e) {
    console.error(`${TAG} Chunk retry failed in ${folder.path}:`, e);
    return { messages, passedOver: missing };
  }
}

/**
 * The statements that replace the threads of the groups touched since the last write: groups
 * holding a message of the new chunk, or whose id or size differs from what was written.
 */
interface EarlyThreading {
  statements: BatchStatement[];
  groups: number;
  /** Where the moved messages were before, to put back when the batch fails. */
  previous: Map<string, string | undefined>;
  /** The threads the statements write or drop. */
  threads: string[];
}

function earlyThreadingStatements(run: Run, chunk: readonly ThreadableMessage[]): EarlyThreading {
  const chunkIds = new Set(chunk.map((m) => m.id));
  // Groups no message of the chunk can reach are as they were written: only the chunk's
  // neighbourhoods are threaded again.
  const records = run.rethreadAll ? run.threadables : run.neighbourhoods.around(chunk);
  run.rethreadAll = false;
  const groups = attachCopies(threadMessages(records), records);
  const archived = new Set(getRecentlyArchivedThreadIds(run.accountId));
  const statements: BatchStatement[] = [];
  const left = new Set<string>();
  const written: string[] = [];
  const previous = new Map<string, string | undefined>();
  const a = run.accountId;
  for (const group of groups) {
    const touched =
      run.writtenSize.get(group.threadId) !== group.messageIds.length ||
      group.messageIds.some((id) => chunkIds.has(id) || run.threadOf.get(id) !== group.threadId);
    if (!touched) continue;
    const v = threadValues(run, group, archived);
    if (!v) continue;
    statements.push({
      sql: THREAD_ROW,
      params: [group.threadId, a, v.subject, v.snippet, v.lastMessageAt, v.messageCount, v.isRead ? 1 : 0, v.isStarred ? 1 : 0, 0, v.hasAttachments ? 1 : 0],
    });
    statements.push({ sql: CLEAR_THREAD_LABELS, params: [a, group.threadId] });
    for (const label of v.labels) statements.push({ sql: LABEL_ROW, params: [a, group.threadId, label] });
    for (const id of group.messageIds) {
      if (!run.summaries.has(id)) continue;
      const before = run.threadOf.get(id);
      if (before !== group.threadId) previous.set(id, before);
      run.threadOf.set(id, group.threadId);
      // The chunk's own messages are inserted with their thread; a move would reindex the body.
      if (chunkIds.has(id) || before === group.threadId) continue;
      statements.push({ sql: MOVE_MESSAGE, params: [group.threadId, a, id] });
      if (before !== undefined) left.add(before);
    }
    run.writtenSize.set(group.threadId, group.messageIds.length);
    written.push(group.threadId);
  }
  statements.push(...threadReadStatements(a, written));
  for (const threadId of left) {
    statements.push({ sql: DROP_LEFT_THREAD_LABELS, params: [a, threadId] });
    statements.push({ sql: DROP_LEFT_THREAD, params: [a, threadId] });
    run.writtenSize.delete(threadId);
  }
  return { statements, groups: groups.length, previous, threads: [...written, ...left] };
}

/** A batch on its way (a chunk's, a slice of threads'): what its answer does to the run. */
interface Landing {
  writing: Promise<void>;
  /** Takes the batch's part back out of the run: it stored nothing. */
  undo: () => void;
  /** The part counted and reported, as soon as its answer is in rather than when the loop looks. */
  reported: Promise<void>;
}

function landing(writing: Promise<void>, undo: () => void, landed: () => void): Landing {
  const reported = writing.then(landed);
  // A failed write is the loop's to handle, through `writing`.
  reported.catch(() => undefined);
  return { writing, undo, reported };
}

/**
 * Waits for a batch's answer. When it failed, the newer batch sent after it was refused by the
 * host: both leave the run, the newer first, since a chunk's threading is worked out on top of the
 * older one's.
 */
async function settle(batch: Landing, newer: Landing | null): Promise<void> {
  try {
    await batch.writing;
  } catch (e) {
    if (newer) {
      await newer.writing.catch(() => undefined);
      newer.undo();
    }
    batch.undo();
    throw e;
  }
  await batch.reported;
}

/**
 * The account's whole store built from the server. Fails only when nothing at all could be
 * stored while some folder failed, or when the account, its token, the folder list or a thread
 * write fails.
 */
export async function imapInitialSync(
  accountId: string,
  days: number = DEFAULT_WINDOW_DAYS,
  progress?: (p: ImapSyncProgress) => void,
): Promise<DeltaSyncResult> {
  const report = (p: ImapSyncProgress) => progress?.(p);
  const { config } = await accountConfig(accountId);

  report({ phase: "folders", current: 0, total: 1 });
  const listed = filterSyncableFolders(await listImapFolders(config));
  await upsertFolderLabels(accountId, listed);
  const folders = listed
    .map((folder, i) => ({ folder, i, p: folderPriority(folder) }))
    .sort((x, y) => x.p - y.p || x.i - y.i)
    .map((x) => x.folder);
  console.log(`${TAG} Initial sync for account ${accountId}: ${folders.length} syncable folders (INBOX first)`);
  report({ phase: "folders", current: 1, total: 1 });

  const total = folders.reduce((sum, f) => sum + f.exists, 0);
  // Counted before the store is looked at: a copy stored after the look is counted here.
  const sentCopiesAtStart = localSentCopiesStored();
  // Mail already stored is what an earlier run left when it was cut short. A stored row keeps its
  // thread when it is written again, and that thread need not be the one this run gives it (the
  // chunks may be cut differently now), so every message is then put into its thread at the end.
  const found = await (await getDb()).select<{ found: number }>(
    "SELECT EXISTS (SELECT 1 FROM messages WHERE account_id = $1) AS found",
    [accountId],
  );
  const resumed = Number(found[0]?.found) === 1;
  // A chunk's batch removes the local copies of sent mail whose server copies it brings, in
  // threads it does not know: its reports then name no threads.
  const namesThreads = () => !resumed && localSentCopiesStored() === sentCopiesAtStart;
  const run: Run = {
    accountId,
    threadables: [],
    summaries: new Map(),
    labelsByIdentifier: new Map(),
    threadOf: new Map(),
    writtenSize: new Map(),
    neighbourhoods: new ThreadNeighbourhoods(),
    rethreadAll: false,
  };
  let uidsFound = 0;
  let fetched = 0;
  let stored = 0;
  let failedInRow = 0;
  let anyChunkPassed = false;
  let inboxThreadedOnce = false;
  const failures: string[] = [];
  const sinceDate = computeSinceDate(days);

  for (let index = 0; index < folders.length; index += 1) {
    const folder = folders[index] as ImapFolder;
    if (folder.exists === 0) continue;
    if (failedInRow >= BREAKER_STOP_AT) {
      console.warn(
        `${TAG} Circuit breaker: ${failedInRow} consecutive connection failures, skipping remaining ${folders.length - index} folders`,
      );
      break;
    }
    if (failedInRow >= BREAKER_PAUSE_AT) {
      console.warn(`${TAG} Circuit breaker: ${failedInRow} consecutive failures, waiting ${BREAKER_PAUSE_MS / 1000}s before next folder`);
      await clock.sleep(BREAKER_PAUSE_MS);
    }
    if (index > 0) await clock.sleep(FOLDER_PAUSE_MS);

    const labelId = mapFolderToLabel(folder).labelId;
    try {
      const search = await searchImapFolder(config, folder.raw_path, sinceDate);
      failedInRow = 0;
      if (search.uids.length === 0) continue;
      const uids = [...search.uids].sort((x, y) => y - x);

      const readAt = clock.now();
      const cutoff = Math.floor(readAt / 1000) - days * 86_400;
      const isInbox = folder.path.toLowerCase() === "inbox";
      const size = isInbox ? INBOX_CHUNK : FOLDER_CHUNK;
      let highest = 0;
      let lowestPassed = Infinity;
      let folderFetched = 0;
      let folderKept = 0;
      let undated = 0;

      // The next chunk is asked for while the current one is written: the server's answer and
      // the database's write overlap instead of taking turns. A chunk's batch goes out before the
      // one before it has answered, so the database goes from one to the next without waiting for
      // the round trip; the host refuses every batch after a failed one, and the chunk is counted,
      // reported and kept in the run only once its own answer is in.
      const pipeline = createWritePipeline();
      const fetchAt = (start: number) => fetchChunk(config, folder, uids.slice(start, start + size), start);
      let ahead: Promise<ChunkOutcome> | null = fetchAt(0);
      // The last fetch started, which a folder given up still waits for.
      let fetching: Promise<ChunkOutcome> | null = ahead;
      let onItsWay: Landing | null = null;
      const landOnItsWay = async () => {
        const left = onItsWay;
        onItsWay = null;
        if (left) await settle(left, null);
      };
      try {
        for (let start = 0; start < uids.length; start += size) {
          const chunk = uids.slice(start, start + size);
          const outcome = await (ahead as Promise<ChunkOutcome>);
          ahead = null;
          const nextStart = start + size;
          // The next chunk is fetched once this chunk's batch is on its way. That can be after
          // this turn, when the batch waits for other writes; the next turn then waits for it.
          let startFetch: () => void = () => undefined;
          if (nextStart < uids.length) {
            const next = new Promise<ChunkOutcome>((resolve, reject) => {
              startFetch = () => {
                fetching = fetchAt(nextStart);
                fetching.then(resolve, reject);
              };
            });
            // A folder given up before the next turn never reads it.
            next.catch(() => undefined);
            ahead = next;
          }
          let asked = false;
          const fetchNext = () => {
            if (asked) return;
            asked = true;
            startFetch();
          };
          if (outcome.passedOver.length > 0) {
            anyChunkPassed = true;
            lowestPassed = Math.min(lowestPassed, ...outcome.passedOver);
          }
          // What the server no longer delivers counts as read through; what failed does not.
          const failed = new Set(outcome.passedOver);
          for (const uid of chunk) if (!failed.has(uid)) highest = Math.max(highest, uid);

          const kept: Array<{ host: ImapMessage; converted: ReturnType<typeof imapMessageToParsedMessage> }> = [];
          for (const host of outcome.messages) {
            folderFetched += 1;
            let message = host;
            if (host.date === 0) {
              undated += 1;
              message = { ...host, date: Math.floor(readAt / 1000) };
            }
            if (message.date < cutoff) continue;
            const converted = imapMessageToParsedMessage(message, accountId, labelId);
            converted.parsed.threadId = converted.parsed.id;
            kept.push({ host: message, converted });
          }
          const progressAt = uidsFound + Math.min(start + chunk.length, uids.length);

          if (kept.length === 0) {
            // Reports keep the chunks' order: the chunk on its way lands before this one reports.
            await landOnItsWay();
            report({ phase: "messages", current: progressAt, total, folder: folder.path });
            // A chunk with nothing to write still leads to the next one.
            fetchNext();
            continue;
          }

          const chunkIds = new Set<string>();
          let early: EarlyThreading | null = null;
          for (const { converted } of kept) {
            const p = converted.parsed;
            const identifier = converted.threadable.messageId;
            run.summaries.set(p.id, {
              id: p.id,
              rfcMessageId: identifier,
              labelIds: p.labelIds,
              isRead: p.isRead,
              isStarred: p.isStarred,
              hasAttachments: p.hasAttachments,
              subject: p.subject,
              snippet: p.snippet,
              date: p.date,
            });
            run.threadables.push(converted.threadable);
            run.neighbourhoods.add(converted.threadable);
            const set = run.labelsByIdentifier.get(identifier) ?? new Set<string>();
            for (const l of p.labelIds) set.add(l);
            run.labelsByIdentifier.set(identifier, set);
            run.threadOf.set(p.id, p.id);
            chunkIds.add(p.id);
          }

          // The inbox's real threads travel in the chunk's own batch, so the list never shows
          // the chunk's provisional rows, and its messages are written straight into them.
          if (isInbox) {
            try {
              early = earlyThreadingStatements(run, kept.map((k) => k.converted.threadable));
            } catch (e) {
              console.error(`${TAG} Progressive INBOX threading failed (non-fatal):`, e);
              for (const id of chunkIds) run.threadOf.set(id, id);
              run.rethreadAll = true;
            }
          }

          const statements: BatchStatement[] = [];
          const written = new Set(early?.threads);
          for (const { host, converted } of kept) {
            const p = converted.parsed;
            const threadId = early ? (run.threadOf.get(p.id) ?? p.id) : p.id;
            written.add(threadId);
            if (threadId === p.id) {
              statements.push({ sql: THREAD_ROW, params: [p.id, accountId, p.subject, p.snippet, p.date, 1, p.isRead ? 1 : 0, p.isStarred ? 1 : 0, 0, p.hasAttachments ? 1 : 0] });
              for (const label of p.labelIds) statements.push({ sql: LABEL_ROW, params: [accountId, p.id, label] });
            }
            statements.push({ sql: MESSAGE_ROW, params: messageRowParams(p, host, accountId, threadId) });
            statements.push(...attachmentStatements(p, accountId));
          }
          statements.push(...sentCopyStatements(accountId, kept.map((k) => k.host)));
          statements.push(...(early?.statements ?? []));
          const threadablesAt = run.threadables.length;
          const firstEarly = isInbox && early !== null && !inboxThreadedOnce;
          if (firstEarly) inboxThreadedOnce = true;
          const groups = early?.groups ?? 0;
          const current = landing(
            pipeline.send(statements, fetchNext),
            () => {
              // Nothing of the chunk is stored: forget it, so threading does not point at rows
              // that do not exist.
              for (const [id, before] of early?.previous ?? []) {
                if (before === undefined) run.threadOf.delete(id);
                else run.threadOf.set(id, before);
              }
              for (const id of chunkIds) {
                run.summaries.delete(id);
                run.threadOf.delete(id);
              }
              run.neighbourhoods.drop(run.threadables.splice(run.threadables.length - kept.length, kept.length));
              // The early threading's moves did not land either: rewrite every group next time.
              run.writtenSize.clear();
              run.rethreadAll = true;
            },
            () => {
              // The threads the chunk's batch wrote or dropped: the reports name them for the views.
              const chunkThreads = namesThreads() ? [...written] : undefined;
              if (isInbox) report({ phase: "inbox_ready", current: uidsFound + kept.length, total, threadIds: chunkThreads });
              stored += kept.length;
              folderKept += kept.length;
              report({ phase: "messages", current: progressAt, total, folder: folder.path });
              if (isInbox && early) {
                if (firstEarly) console.log(`${TAG} First INBOX chunk threaded (${groups} threads) — signaling UI`);
                report({ phase: "inbox_ready", current: threadablesAt, total, threadIds: chunkThreads });
              }
            },
          );
          const older = onItsWay;
          onItsWay = current;
          if (older) {
            try {
              await settle(older, current);
            } catch (e) {
              // Settling the failed one took this one with it.
              onItsWay = null;
              throw e;
            }
          }
        }
        await landOnItsWay();
      } catch (e) {
        // The chunk on its way lands (or fails) before the folder is given up; its failure is the
        // earlier one and is the one reported.
        await landOnItsWay();
        throw e;
      } finally {
        // A folder given up on a failed write leaves no fetch behind to overlap the next folder.
        await fetching?.catch(() => undefined);
      }

      uidsFound += uids.length;
      fetched += folderFetched;
      if (undated > 0) {
        console.warn(`${TAG} Folder ${folder.path}: ${undated}/${folderFetched} messages had unparseable dates, using current time as fallback`);
      }
      console.log(`${TAG} Folder ${folder.path}: ${uids.length} UIDs, ${folderFetched} fetched, ${folderKept} after date filter`);
      // A passed-over chunk stays above last_uid so that the next delta fetches it.
      const lastUid = lowestPassed === Infinity ? highest : Math.min(highest, lowestPassed - 1);
      await upsertImapFolderSyncState(folderStateNow(accountId, folder.raw_path, search.folder_status.uidvalidity, lastUid));
    } catch (e) {
      console.error(`${TAG} Failed to sync folder ${folder.path}:`, e);
      failures.push(`${folder.path}: ${failureMessage(e)}`);
      if (isConnectionError(e)) failedInRow += 1;
    }
  }

  if (stored === 0 && failures.length > 0) throw new Error(`All folders failed to sync: ${failures[0]}`);

  report({ phase: "threading", current: 0, total: run.threadables.length });
  const groups = attachCopies(threadMessages(run.threadables), run.threadables);
  console.log(`${TAG} Threading: ${run.threadables.length} messages → ${groups.length} thread groups`);
  report({ phase: "storing_threads", current: 0, total: groups.length });

  // Only messages not yet in their thread are moved: the inbox's messages mostly sit in their
  // thread already, and each move rewrites the message's entries in the thread indexes.
  const moveMessages = async (ids: string[], threadId: string, tx: SqlHandle) => {
    const moving = resumed ? ids : ids.filter((id) => run.threadOf.get(id) !== threadId);
    if (moving.length > 0) await updateMessageThreadIds(accountId, moving, threadId, tx);
  };
  const archived = recentArchivesOf(accountId);
  // Each slice's batch goes out while the one before is still being written; a slice is reported
  // once its own answer is in, and a failed one stops the run with nothing after it stored.
  const threadWrites = createWritePipeline();
  let sent: Landing | null = null;
  for (let start = 0; start < groups.length; start += GROUPS_PER_WRITE) {
    const slice = groups.slice(start, start + GROUPS_PER_WRITE);
    const pending = await threadsWithPendingOps(accountId, slice.map((g) => g.threadId));
    const statements = await collectWrites(async (tx) => {
      const written: string[] = [];
      for (const group of slice) {
        const ids = group.messageIds.filter((id) => run.summaries.has(id));
        if (ids.length === 0) continue;
        const n = pending.get(group.threadId) ?? 0;
        if (n > 0) {
          // The user's change is not on the server yet: the thread row stays as the user left
          // it, but the new mail joins the conversation instead of its doomed provisional row.
          console.log(`${TAG} Skipping thread ${group.threadId}: has ${n} pending local ops`);
          await moveMessages(ids, group.threadId, tx);
          continue;
        }
        const v = threadValues(run, group, archived);
        if (!v) continue;
        await upsertThread(
          {
            id: group.threadId,
            accountId,
            subject: v.subject,
            snippet: v.snippet,
            lastMessageAt: v.lastMessageAt,
            messageCount: v.messageCount,
            isRead: v.isRead,
            isStarred: v.isStarred,
            isImportant: false,
            hasAttachments: v.hasAttachments,
          },
          tx,
        );
        await setThreadLabels(accountId, group.threadId, v.labels, tx);
        await moveMessages(ids, group.threadId, tx);
        written.push(group.threadId);
      }
      await executeAll(tx, threadReadStatements(accountId, written));
    });
    const current = Math.min(start + GROUPS_PER_WRITE, groups.length);
    const writing = landing(
      threadWrites.send(statements),
      // A failed slice fails the run: there is nothing of the run's to take back.
      () => undefined,
      () => report({ phase: "storing_threads", current, total: groups.length }),
    );
    const before = sent;
    sent = writing;
    if (before) await settle(before, writing);
  }
  if (sent) await settle(sent, null);

  // Provisional rows (a thread id equal to a message id), with their label rows, in one batch.
  const provisional = [...run.summaries.keys()];
  if (provisional.length > 0) {
    const batch = createBatch();
    for (const ids of chunked(provisional, 500)) {
      const list = numberedPlaceholders(2, ids.length);
      batch.add(`DELETE FROM thread_labels WHERE account_id = $1 AND thread_id IN (${list})`, [accountId, ...ids]);
      batch.add(`DELETE FROM threads WHERE account_id = $1 AND id IN (${list})`, [accountId, ...ids]);
    }
    await batch.flush();
    console.log(`${TAG} Cleaned up ${provisional.length} orphaned placeholder threads`);
  }

  console.log(`${TAG} Stored ${stored} messages in ${groups.length} threads (found ${fetched} on server)`);
  if (stored === 0 && (failures.length > 0 || anyChunkPassed)) {
    console.warn(`${TAG} Found ${fetched} messages on server but stored 0 — NOT marking sync as complete so it will be retried`);
  } else {
    await updateAccountSyncState(accountId, `imap-synced-${clock.now()}`);
  }

  report({ phase: "done", current: stored, total: stored });
  await sweepOrphanThreads(accountId);
  return { messages: [] };
}
