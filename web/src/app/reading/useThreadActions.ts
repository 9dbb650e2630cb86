/**
 * The thread actions of the main window for the active account: each turns a thread id into its
 * message ids and runs the matching mail action, which changes the database at once and carries
 * the change to the server or to the offline queue. Callers get "done" (a resolved promise, the
 * queued case included) or an error to undo their optimistic change by.
 */
import { useMemo } from "react";
import {
  archiveThread,
  markThreadRead,
  moveThread,
  starThread,
  trashThread,
  type EmailActionResult,
} from "../../actions/emailActions";
import { executeTogether } from "../../core/data/statements";
import { getMessagesForThread } from "../../core/data/messages";
import { snoozeThread } from "../../core/snooze/snooze";

export { restoreThreadPlace, snapshotThreadPlace, type ThreadPlace } from "./threadPlace";

export interface ThreadActions {
  archive(threadId: string): Promise<void>;
  trash(threadId: string): Promise<void>;
  markRead(threadId: string, read: boolean): Promise<void>;
  toggleStar(threadId: string, starred: boolean): Promise<void>;
  /** `untilMs`: when the thread comes back; seconds are accepted too (below 10^12). */
  snooze(threadId: string, untilMs: number): Promise<void>;
  unsubscribe(
    threadId: string,
    fromAddress: string,
    fromName: string | null,
    rawHeader: string | null,
    postHeader: string | null,
  ): Promise<void>;
  moveToFolder(threadId: string, folder: string): Promise<void>;
}

type ActionName = "archive" | "trash" | "markRead" | "star" | "moveToFolder";

const SYNC_DONE = "dariv-sync-done";
// A sync rewrites a thread's message rows in one go; by the time this has passed the new rows
// are normally there.
const REREAD_DELAY_MS = 300;

const tail = (text: string) => text.slice(-20);
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const fireSyncDone = () => window.dispatchEvent(new Event(SYNC_DONE));
const bulkInProgress = () => window.__darivBulkInProgress === true;

async function messageIdsOf(accountId: string, threadId: string): Promise<string[]> {
  // The rows come in date order already.
  return (await getMessagesForThread(accountId, threadId)).map((m) => m.id);
}

function settle(action: ActionName, result: EmailActionResult): void {
  if (result.success) {
    if (result.queued) console.log(`[ui-v2] ${action} queued for retry`);
    return;
  }
  console.error(`[ui-v2] ${action} failed permanently:`, result.error);
  throw new Error(result.error ?? `${action} failed`);
}

/**
 * Archive and delete of a thread whose rows are momentarily missing: read once more a little
 * later, and failing that take the thread out of the inbox here. Delete also puts the thread
 * into the trash locally, so that it does not end up looking archived.
 */
async function moveOutOfInbox(
  accountId: string,
  threadId: string,
  action: "archive" | "trash",
  run: (accountId: string, threadId: string, messageIds: string[]) => Promise<EmailActionResult>,
  viewFolder?: string,
): Promise<void> {
  let ids = await messageIdsOf(accountId, threadId);
  if (ids.length === 0) {
    await sleep(REREAD_DELAY_MS);
    ids = await messageIdsOf(accountId, threadId);
  }
  if (ids.length === 0) {
    console.warn(`[ui-v2] ${action}: no message IDs after retry — stripping INBOX label locally for ${tail(threadId)}`);
    const strip = {
      sql: "DELETE FROM thread_labels WHERE account_id = $1 AND thread_id = $2 AND label_id = 'INBOX'",
      params: [accountId, threadId],
    };
    const toTrash = {
      sql: "INSERT OR IGNORE INTO thread_labels (account_id, thread_id, label_id) VALUES ($1, $2, 'TRASH')",
      params: [accountId, threadId],
    };
    const stripViewFolder = {
      sql: "DELETE FROM thread_labels WHERE account_id = $1 AND thread_id = $2 AND label_id = $3",
      params: [accountId, threadId, viewFolder],
    };
    await executeTogether(action === "trash" ? [strip, toTrash] : viewFolder === undefined ? [strip] : [strip, stripViewFolder]);
    fireSyncDone();
    return;
  }
  console.log(`[ui-v2] ${action}: thread=${tail(threadId)}, ${ids.length} message(s)`);
  settle(action, await run(accountId, threadId, ids));
}

/** viewFolder: the label of the folder view the threads are shown in; archiving takes it off. */
function actionsFor(accountId: string | null, viewFolder: string | undefined): ThreadActions {
  if (!accountId) {
    const nothing = () => Promise.resolve();
    return { archive: nothing, trash: nothing, markRead: nothing, toggleStar: nothing, snooze: nothing, unsubscribe: nothing, moveToFolder: nothing };
  }
  return {
    archive: (threadId) =>
      moveOutOfInbox(accountId, threadId, "archive", (a, t, ids) => archiveThread(a, t, ids, viewFolder), viewFolder),
    trash: (threadId) => moveOutOfInbox(accountId, threadId, "trash", trashThread),

    async markRead(threadId, read) {
      const ids = await messageIdsOf(accountId, threadId);
      if (ids.length === 0) return;
      settle("markRead", await markThreadRead(accountId, threadId, ids, read));
    },

    async toggleStar(threadId, starred) {
      const ids = await messageIdsOf(accountId, threadId);
      if (ids.length === 0) return;
      settle("star", await starThread(accountId, threadId, ids, starred));
    },

    async snooze(threadId, untilMs) {
      try {
        await snoozeThread(accountId, threadId, untilMs);
        if (!bulkInProgress()) fireSyncDone();
      } catch (e) {
        console.warn("[ui-v2] snooze failed:", e);
      }
    },

    async unsubscribe(threadId, fromAddress, fromName, rawHeader, postHeader) {
      try {
        const { executeUnsubscribe } = await import("../../services/unsubscribe");
        await executeUnsubscribe(accountId, threadId, fromAddress, fromName, rawHeader, postHeader);
        if (!bulkInProgress()) fireSyncDone();
      } catch (e) {
        console.warn("[ui-v2] unsubscribe failed:", e);
      }
    },

    async moveToFolder(threadId, folder) {
      const ids = await messageIdsOf(accountId, threadId);
      if (ids.length === 0) {
        console.warn(`[ui-v2] moveToFolder: no message IDs for thread ${tail(threadId)}`);
        throw new Error("No message IDs found for moveToFolder");
      }
      console.log(`[ui-v2] moveToFolder: thread=${tail(threadId)}, folder=${tail(folder)}, ${ids.length} msg(s)`);
      settle("moveToFolder", await moveThread(accountId, threadId, ids, folder));
    },
  };
}

/**
 * The thread actions of the account; every one does nothing without an account. viewFolder: the
 * label of the user folder whose view lists the threads, absent for every other view.
 */
export function useThreadActions(accountId: string | null, viewFolder?: string): ThreadActions {
  return useMemo(() => actionsFor(accountId, viewFolder), [accountId, viewFolder]);
}
