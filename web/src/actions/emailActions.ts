/**
 * Every change the user makes to mail on a server passes through `executeEmailAction`: the change
 * shows at once in the thread list and the local database, then goes to the account's provider,
 * or waits in the offline queue (`pending_operations`) when the machine is offline or the server
 * failed in a way that may pass.
 *
 * Actions that take a thread out of its folder leave a write-ahead row in the queue before the
 * server is called, committed in one batch with the local change: a crash cannot leave the
 * thread moved here with nothing to carry the move to the server. The row is due only after
 * 90 s, long after the direct call has ended, so the queue processor leaves it alone meanwhile;
 * if the process ends during the call, the row replays the action later. While it exists the
 * mailbox syncs also skip the thread, so they do not put it back into its folder before the
 * server has moved it.
 */
import { renderMessage, type MessageKey } from "../locales";
import { getEmailProvider } from "../services/emailProviders";
import { useThreadStore } from "../stores/threadStore";
import { getCurrentThreadId, openThread } from "../stores/threadNavigation";
import { triggerSync } from "../sync/syncManager";
import { markRecentlyArchived, unmarkRecentlyArchived } from "../core/data/recentArchives";
import { executeTogether, type BatchStatement } from "../core/data/statements";
import { getThreadLabelIds, type Thread } from "../core/data/threads";
import { getDb } from "../core/db/database";
import { classifyActionError, isNotFoundError } from "../core/errors/classifyError";
import { queueEnvironment } from "../core/queue/environment";
import {
  clearOperationDelay,
  deleteOperation,
  enqueuePendingOperation,
  pendingOperationInsert,
} from "../core/queue/pendingOperations";
import { cancelSnooze } from "../core/snooze/snooze";
import { toastHub } from "../core/toastHub";
import { markRecentlyRestored } from "../core/actions/recentlyRestored";
import { provideMailActions } from "../core/actions/mailActionPort";

interface OnThread {
  threadId: string;
  /** The provider's message ids to act on; may be empty. */
  messageIds: string[];
}

export type EmailAction =
  /**
   * fromLabel: the folder label of the view the thread is archived from, when that is not the
   * inbox; the server moves the mail out of that folder, so the label goes too.
   */
  | ({ type: "archive"; fromLabel?: string } & OnThread)
  | ({ type: "trash" } & OnThread)
  | ({ type: "permanentDelete" } & OnThread)
  /** isSpam false takes the mark off and puts the mail back into the inbox. */
  | ({ type: "spam"; isSpam: boolean } & OnThread)
  /** folderPath is a label id of the account; "inbox" or "INBOX" is the inbox. */
  | ({ type: "moveToFolder"; folderPath: string } & OnThread)
  | ({ type: "markRead"; read: boolean } & OnThread)
  | ({ type: "star"; starred: boolean } & OnThread)
  | { type: "addLabel"; threadId: string; labelId: string }
  | { type: "removeLabel"; threadId: string; labelId: string }
  /** rawBase64Url: the whole message in URL-safe base64 without padding. */
  | { type: "sendMessage"; rawBase64Url: string; threadId?: string }
  | { type: "createDraft"; rawBase64Url: string; threadId?: string }
  | { type: "updateDraft"; draftId: string; rawBase64Url: string; threadId?: string }
  | { type: "deleteDraft"; draftId: string };

export type EmailActionType = EmailAction["type"];

export interface EmailActionResult {
  success: boolean;
  /** The change was left to the queue. */
  queued?: true;
  /** The provider's answer, after a direct success. */
  data?: unknown;
  error?: string;
}

/** The actions that take a thread out of the folder it is shown in. */
export const MOVE_TYPES: ReadonlySet<string> = new Set(["archive", "trash", "permanentDelete", "spam", "moveToFolder"]);

// A direct call answered "not found" for these means the server already did what was asked.
// Not for a move to a folder: there it may be the folder that is gone.
const DONE_WHEN_NOT_FOUND: ReadonlySet<string> = new Set(["archive", "trash", "permanentDelete", "spam"]);

// The server call may take this long before the queue processor may replay its row.
const WRITE_AHEAD_DELAY_SEC = 90;

const SYNC_DONE = "dariv-sync-done";

declare global {
  interface Window {
    /** Set by the main window while it archives or deletes many threads in a row. */
    __darivBulkInProgress?: boolean;
  }
}

const isInbox = (folderPath: string) => folderPath === "inbox" || folderPath === "INBOX";

function fireSyncDone(): void {
  if (typeof window !== "undefined") window.dispatchEvent(new Event(SYNC_DONE));
}

function bulkInProgress(): boolean {
  return typeof window !== "undefined" && window.__darivBulkInProgress === true;
}

function threadIdOf(action: EmailAction): string | undefined {
  return "threadId" in action && typeof action.threadId === "string" && action.threadId !== "" ? action.threadId : undefined;
}

/** The queue row's resource: the thread, else the draft, else nothing that anything else shares. */
function resourceIdOf(action: EmailAction): string {
  const threadId = threadIdOf(action);
  if (threadId !== undefined) return threadId;
  if ("draftId" in action) return action.draftId;
  return queueEnvironment.randomId();
}

function paramsOf(action: EmailAction): Record<string, unknown> {
  const { type: _type, ...params } = action;
  return params;
}

function showToast(title: MessageKey, body: MessageKey): void {
  try {
    toastHub.push({ kind: "error", title: renderMessage(title), body: renderMessage(body) });
  } catch {
    // A toast is a courtesy; the action's result does not depend on it.
  }
}

const NOT_SENT_TITLES: Readonly<Record<string, MessageKey>> = {
  archive: "actions.failed.archive",
  trash: "actions.failed.delete",
  permanentDelete: "actions.failed.delete",
  spam: "actions.failed.spam",
  moveToFolder: "actions.failed.move",
};

// ---------------------------------------------------------------------------------------------
// The thread list and the local database

/** A thread taken out of the list, and where it stood, for putting it back. */
interface ListedThread {
  thread: Thread;
  index: number;
}

function applyToThreadList(action: EmailAction): ListedThread | null {
  const store = useThreadStore.getState();
  switch (action.type) {
    case "markRead":
      store.updateThread(action.threadId, { isRead: action.read });
      return null;
    case "star":
      store.updateThread(action.threadId, { isStarred: action.starred });
      return null;
    default:
      if (!MOVE_TYPES.has(action.type)) return null;
  }
  const threadId = (action as OnThread).threadId;
  const index = store.threads.findIndex((t) => t.id === threadId);
  const listed = index >= 0 ? { thread: store.threads[index]!, index } : null;
  let next: string | undefined;
  if (getCurrentThreadId() === threadId && index >= 0) next = (store.threads[index + 1] ?? store.threads[index - 1])?.id;
  store.removeThread(threadId);
  if (next !== undefined) openThread(next);
  return listed;
}

function putBackIntoThreadList(listed: ListedThread | null): void {
  if (listed === null) return;
  const store = useThreadStore.getState();
  if (store.threadMap.has(listed.thread.id)) return;
  const threads = [...store.threads];
  threads.splice(Math.min(listed.index, threads.length), 0, listed.thread);
  store.setThreads(threads);
}

const addLabel = (accountId: string, threadId: string, labelId: string): BatchStatement => ({
  sql: "INSERT OR IGNORE INTO thread_labels (account_id, thread_id, label_id) VALUES ($1, $2, $3)",
  params: [accountId, threadId, labelId],
});

const removeLabel = (accountId: string, threadId: string, labelId: string): BatchStatement => ({
  sql: "DELETE FROM thread_labels WHERE account_id = $1 AND thread_id = $2 AND label_id = $3",
  params: [accountId, threadId, labelId],
});

/**
 * The statements that show the action in the database, and the window's lists of recently moved
 * threads. The statements of one action go as one batch: a crash between them could otherwise
 * leave a trashed thread in neither the inbox nor the trash.
 */
function localChange(accountId: string, action: EmailAction): BatchStatement[] {
  switch (action.type) {
    case "markRead": {
      const read = action.read ? 1 : 0;
      return [
        {
          sql: "UPDATE messages SET is_read = $1, last_modified_at = MAX(COALESCE(last_modified_at, 0), $2) WHERE account_id = $3 AND thread_id = $4",
          params: [read, queueEnvironment.now(), accountId, action.threadId],
        },
        { sql: "UPDATE threads SET is_read = $1 WHERE account_id = $2 AND id = $3", params: [read, accountId, action.threadId] },
      ];
    }
    case "star":
      return [
        {
          sql: "UPDATE threads SET is_starred = $1 WHERE account_id = $2 AND id = $3",
          params: [action.starred ? 1 : 0, accountId, action.threadId],
        },
        action.starred ? addLabel(accountId, action.threadId, "STARRED") : removeLabel(accountId, action.threadId, "STARRED"),
      ];
    case "archive":
      markRecentlyArchived(accountId, action.threadId);
      return [
        removeLabel(accountId, action.threadId, "INBOX"),
        ...(action.fromLabel !== undefined && !isInbox(action.fromLabel) ? [removeLabel(accountId, action.threadId, action.fromLabel)] : []),
      ];
    case "trash":
      markRecentlyArchived(accountId, action.threadId);
      return [removeLabel(accountId, action.threadId, "INBOX"), addLabel(accountId, action.threadId, "TRASH")];
    case "permanentDelete":
      return [{ sql: "DELETE FROM threads WHERE account_id = $1 AND id = $2", params: [accountId, action.threadId] }];
    case "spam":
      return action.isSpam
        ? [removeLabel(accountId, action.threadId, "INBOX"), addLabel(accountId, action.threadId, "SPAM")]
        : [removeLabel(accountId, action.threadId, "SPAM"), addLabel(accountId, action.threadId, "INBOX")];
    case "moveToFolder":
      if (isInbox(action.folderPath)) {
        unmarkRecentlyArchived(accountId, action.threadId);
        markRecentlyRestored(accountId, action.threadId);
        // 'archive' is the archive folder's label on IMAP accounts, 'ARCHIVE' elsewhere.
        return [
          addLabel(accountId, action.threadId, "INBOX"),
          {
            sql: "DELETE FROM thread_labels WHERE account_id = $1 AND thread_id = $2 AND (label_id LIKE 'graph-%' OR label_id IN ('TRASH', 'SPAM', 'ARCHIVE', 'archive'))",
            params: [accountId, action.threadId],
          },
        ];
      }
      markRecentlyArchived(accountId, action.threadId);
      return [
        removeLabel(accountId, action.threadId, "INBOX"),
        { sql: "DELETE FROM thread_categories WHERE account_id = $1 AND thread_id = $2", params: [accountId, action.threadId] },
        addLabel(accountId, action.threadId, action.folderPath),
      ];
    case "addLabel":
      return [addLabel(accountId, action.threadId, action.labelId)];
    case "removeLabel":
      return [removeLabel(accountId, action.threadId, action.labelId)];
    default:
      return [];
  }
}

async function applyLocally(statements: BatchStatement[]): Promise<void> {
  try {
    await executeTogether(statements);
  } catch (e) {
    console.warn("Local DB update failed:", e);
  }
}

async function writeAhead(accountId: string, action: EmailAction): Promise<string | null> {
  try {
    return await enqueuePendingOperation(accountId, action.type, resourceIdOf(action), paramsOf(action), {
      initialDelaySec: WRITE_AHEAD_DELAY_SEC,
    });
  } catch (e) {
    console.warn("[emailActions] write-ahead enqueue failed:", e);
    return null;
  }
}

/**
 * The local change, and for a move its write-ahead row, in one batch; answers the row's id. When
 * that batch fails, each part is tried on its own, so that one failing part does not take the
 * other with it.
 */
async function applyWithWriteAhead(accountId: string, action: EmailAction, statements: BatchStatement[]): Promise<string | null> {
  const entry = pendingOperationInsert(accountId, action.type, resourceIdOf(action), paramsOf(action), {
    initialDelaySec: WRITE_AHEAD_DELAY_SEC,
  });
  try {
    await executeTogether([...statements, entry.statement]);
    return entry.id;
  } catch {
    await applyLocally(statements);
    return writeAhead(accountId, action);
  }
}

// ---------------------------------------------------------------------------------------------
// Putting a move back

// The labels a move to the inbox takes off, besides every Microsoft 365 folder ('graph-...').
const LEFT_FOR_INBOX: ReadonlySet<string> = new Set(["TRASH", "SPAM", "ARCHIVE", "archive"]);

/**
 * The labels a move takes off the thread and puts on it here, and the label of the place the
 * thread is taken from (null when that cannot be told from the action alone). Null for an action
 * that does not move a thread by its labels.
 */
function labelMovesOf(action: EmailAction): { off: string[] | "all but inbox"; on: string[]; from: string | null } | null {
  switch (action.type) {
    case "archive": {
      const from = action.fromLabel !== undefined && !isInbox(action.fromLabel) ? action.fromLabel : null;
      return { off: from === null ? ["INBOX"] : ["INBOX", from], on: [], from: from ?? "INBOX" };
    }
    case "trash":
      return { off: ["INBOX"], on: ["TRASH"], from: "INBOX" };
    case "spam":
      return action.isSpam ? { off: ["INBOX"], on: ["SPAM"], from: "INBOX" } : { off: ["SPAM"], on: ["INBOX"], from: "SPAM" };
    case "moveToFolder":
      return isInbox(action.folderPath)
        ? { off: "all but inbox", on: ["INBOX"], from: null }
        : { off: ["INBOX"], on: [action.folderPath], from: "INBOX" };
    default:
      return null;
  }
}

/** The thread's labels and categories before a move, to put back should the server refuse it. */
interface PlaceBefore {
  labels: string[];
  categories: string[];
}

async function placeBefore(accountId: string, action: EmailAction): Promise<PlaceBefore | null> {
  if (labelMovesOf(action) === null) return null;
  const threadId = (action as OnThread).threadId;
  try {
    const db = await getDb();
    const [labels, categories] = await Promise.all([
      getThreadLabelIds(accountId, threadId),
      db.select<{ category: string }>("SELECT category FROM thread_categories WHERE account_id = $1 AND thread_id = $2", [accountId, threadId]),
    ]);
    return { labels, categories: categories.map((c) => c.category) };
  } catch (e) {
    console.warn("[emailActions] labels before the move not read:", e);
    return null;
  }
}

/**
 * Puts a move that the server refused for good back here: the labels it took off return and
 * those it put on go, as they were before it (`before`) or, when that was not read (a queued row
 * replayed later), as the action says the thread was. Answers whether anything was put back.
 */
async function putBackMove(accountId: string, action: EmailAction, before: PlaceBefore | null): Promise<boolean> {
  const moves = labelMovesOf(action);
  if (moves === null) return false;
  const had = before?.labels ?? (moves.from === null ? null : [moves.from]);
  if (had === null) return false;
  const threadId = (action as OnThread).threadId;
  const tookOff = had.filter((l) => (moves.off === "all but inbox" ? l.startsWith("graph-") || LEFT_FOR_INBOX.has(l) : moves.off.includes(l)));
  const statements = [
    ...moves.on.filter((l) => !had.includes(l)).map((l) => removeLabel(accountId, threadId, l)),
    ...tookOff.map((l) => addLabel(accountId, threadId, l)),
    ...(before?.categories ?? []).map((category) => ({
      sql: "INSERT OR IGNORE INTO thread_categories (account_id, thread_id, category) VALUES ($1, $2, $3)",
      params: [accountId, threadId, category],
    })),
  ];
  unmarkRecentlyArchived(accountId, threadId);
  await applyLocally(statements);
  return true;
}

/**
 * Puts back here a queued move that the queue gave up on, so that the thread shows where the
 * server still keeps it; answers whether it did. Never rejects.
 */
export async function putBackGivenUpMove(accountId: string, operationType: string, params: Record<string, unknown>): Promise<boolean> {
  try {
    if (!(await putBackMove(accountId, { ...params, type: operationType } as EmailAction, null))) return false;
    fireSyncDone();
    return true;
  } catch (e) {
    console.warn("[emailActions] given-up move not put back:", e);
    return false;
  }
}

/** Takes back what a failed action changed, where the user would otherwise be misled. */
async function rollBack(accountId: string, action: EmailAction, before: PlaceBefore | null, listed: ListedThread | null): Promise<void> {
  const store = useThreadStore.getState();
  if (action.type === "markRead") store.updateThread(action.threadId, { isRead: !action.read });
  else if (action.type === "star") store.updateThread(action.threadId, { isStarred: !action.starred });
  else if (await putBackMove(accountId, action, before)) {
    putBackIntoThreadList(listed);
    fireSyncDone();
  }
}

// ---------------------------------------------------------------------------------------------
// The server

/** Calls the provider method that carries the action to the server; answers what it answers. */
export async function executeViaProvider(accountId: string, action: EmailAction): Promise<unknown> {
  const provider = await getEmailProvider(accountId);
  switch (action.type) {
    case "archive":
      return provider.archive(action.threadId, action.messageIds);
    case "trash":
      return provider.trash(action.threadId, action.messageIds);
    case "permanentDelete":
      return provider.permanentDelete(action.threadId, action.messageIds);
    case "markRead":
      return provider.markRead(action.threadId, action.messageIds, action.read);
    case "star":
      return provider.star(action.threadId, action.messageIds, action.starred);
    case "spam":
      return provider.spam(action.threadId, action.messageIds, action.isSpam);
    case "moveToFolder":
      return provider.moveToFolder(action.threadId, action.messageIds, action.folderPath);
    case "addLabel":
      return provider.addLabel(action.threadId, action.labelId);
    case "removeLabel":
      return provider.removeLabel(action.threadId, action.labelId);
    case "sendMessage":
      return provider.sendMessage(action.rawBase64Url, action.threadId);
    case "createDraft":
      return provider.createDraft(action.rawBase64Url, action.threadId);
    case "updateDraft":
      return provider.updateDraft(action.draftId, action.rawBase64Url, action.threadId);
    case "deleteDraft":
      return provider.deleteDraft(action.draftId);
    default:
      // A queue row written by another version of the program.
      throw new Error(`Unknown email action: ${String((action as { type: unknown }).type)}`);
  }
}

/** Replays a queued operation against the server, with no local change. */
export async function executeQueuedAction(accountId: string, operationType: string, params: Record<string, unknown>): Promise<void> {
  await executeViaProvider(accountId, { ...params, type: operationType } as EmailAction);
}

function describeCall(action: EmailAction): string {
  let line = `[emailActions] executeViaProvider: ${action.type}`;
  const threadId = threadIdOf(action);
  if (threadId !== undefined) line += ` thread=${threadId.slice(-20)}`;
  if ("messageIds" in action && Array.isArray(action.messageIds)) line += ` msgs=${action.messageIds.length}`;
  return line;
}

/** Removes the write-ahead row of a call that has ended; a leftover row only replays a done action. */
async function dropWriteAhead(entryId: string | null): Promise<void> {
  if (entryId === null) return;
  try {
    await deleteOperation(entryId);
  } catch (e) {
    console.warn("[emailActions] write-ahead delete failed:", e);
  }
}

/**
 * Leaves the action to the queue, due at once: through its write-ahead row when it has one, else
 * as a row of its own. Rejects when neither can be written; the action is then not queued.
 */
async function leaveToQueue(accountId: string, action: EmailAction, entryId: string | null): Promise<void> {
  if (entryId !== null) await clearOperationDelay(entryId);
  else await enqueuePendingOperation(accountId, action.type, resourceIdOf(action), paramsOf(action));
}

// ---------------------------------------------------------------------------------------------

/**
 * Applies the user's action at once and carries it to the server. Resolves for every provider
 * failure; rejects only when the action should wait in the queue and the queue cannot be written.
 */
export async function executeEmailAction(accountId: string, action: EmailAction): Promise<EmailActionResult> {
  const isMove = MOVE_TYPES.has(action.type);

  const listed = applyToThreadList(action);
  const before = await placeBefore(accountId, action);
  const statements = localChange(accountId, action);
  let entryId: string | null = null;
  if (isMove) entryId = await applyWithWriteAhead(accountId, action, statements);
  else await applyLocally(statements);

  if (DONE_WHEN_NOT_FOUND.has(action.type)) {
    const threadId = (action as OnThread).threadId;
    void cancelSnooze(accountId, threadId).catch((e: unknown) => {
      console.warn("[emailActions] snooze cancel failed:", e);
    });
  }
  if (!bulkInProgress()) fireSyncDone();

  if (!queueEnvironment.isOnline()) {
    await leaveToQueue(accountId, action, entryId);
    return { success: true, queued: true };
  }

  console.log(describeCall(action));
  try {
    const data = await executeViaProvider(accountId, action);
    console.log(`[emailActions] ${action.type} succeeded`);
    await dropWriteAhead(entryId);
    return { success: true, data };
  } catch (error) {
    if (DONE_WHEN_NOT_FOUND.has(action.type) && isNotFoundError(error)) {
      console.log(`[emailActions] ${action.type} → 404 (already processed server-side)`);
      await dropWriteAhead(entryId);
      return { success: true };
    }
    const classified = classifyActionError(error);
    // A refused login on a move is waited out: the thread has already left the list, and the
    // user fixing the password should not lose the move.
    if (classified.isRetryable || (isMove && classified.type === "auth")) {
      console.warn(`[emailActions] ${action.type} failed (retryable) — queued:`, classified.message);
      await leaveToQueue(accountId, action, entryId);
      return { success: true, queued: true };
    }
    await dropWriteAhead(entryId);
    await rollBack(accountId, action, before, listed);
    console.error(`[emailActions] ${action.type} failed permanently:`, error);
    const title = NOT_SENT_TITLES[action.type];
    if (title !== undefined) showToast(title, "actions.failed.body");
    return { success: false, error: classified.message };
  }
}

// ---------------------------------------------------------------------------------------------
// One helper per action

/** fromLabel: the folder of the view the thread is shown in, when not the inbox. */
export const archiveThread = (accountId: string, threadId: string, messageIds: string[], fromLabel?: string) =>
  executeEmailAction(accountId, fromLabel === undefined ? { type: "archive", threadId, messageIds } : { type: "archive", threadId, messageIds, fromLabel });

export const trashThread = (accountId: string, threadId: string, messageIds: string[]) =>
  executeEmailAction(accountId, { type: "trash", threadId, messageIds });

export const permanentDeleteThread = (accountId: string, threadId: string, messageIds: string[]) =>
  executeEmailAction(accountId, { type: "permanentDelete", threadId, messageIds });

export const markThreadRead = (accountId: string, threadId: string, messageIds: string[], read: boolean) =>
  executeEmailAction(accountId, { type: "markRead", threadId, messageIds, read });

export const starThread = (accountId: string, threadId: string, messageIds: string[], starred: boolean) =>
  executeEmailAction(accountId, { type: "star", threadId, messageIds, starred });

export const spamThread = (accountId: string, threadId: string, messageIds: string[], isSpam: boolean) =>
  executeEmailAction(accountId, { type: "spam", threadId, messageIds, isSpam });

export const moveThread = (accountId: string, threadId: string, messageIds: string[], folderPath: string) =>
  executeEmailAction(accountId, { type: "moveToFolder", threadId, messageIds, folderPath });

export const addThreadLabel = (accountId: string, threadId: string, labelId: string) =>
  executeEmailAction(accountId, { type: "addLabel", threadId, labelId });

export const removeThreadLabel = (accountId: string, threadId: string, labelId: string) =>
  executeEmailAction(accountId, { type: "removeLabel", threadId, labelId });

/**
 * Sends a finished message. After a success (sent or queued) the lists refresh and the account
 * syncs, so the sent copy shows; that sync is not waited for and its failure does not matter here.
 */
export async function sendEmail(accountId: string, rawBase64Url: string, threadId?: string): Promise<EmailActionResult> {
  const result = await executeEmailAction(accountId, { type: "sendMessage", rawBase64Url, threadId });
  if (result.success) {
    fireSyncDone();
    try {
      void triggerSync([accountId]).catch(() => undefined);
    } catch {
      // Same as a rejected sync.
    }
  }
  return result;
}

export const createDraft = (accountId: string, rawBase64Url: string, threadId?: string) =>
  executeEmailAction(accountId, { type: "createDraft", rawBase64Url, threadId });

export const updateDraft = (accountId: string, draftId: string, rawBase64Url: string, threadId?: string) =>
  executeEmailAction(accountId, { type: "updateDraft", draftId, rawBase64Url, threadId });

export const deleteDraft = (accountId: string, draftId: string) => executeEmailAction(accountId, { type: "deleteDraft", draftId });

provideMailActions({ addThreadLabel, removeThreadLabel, markThreadRead, starThread, sendEmail });
