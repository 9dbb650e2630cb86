/**
 * Moving threads from the main window: a drop on a view of the view bar, a pick of the move
 * dialog, or a folder picked directly. Each becomes a manual category move, a folder move, or
 * first a return to the inbox and then a category move. The thread leaves the list before
 * anything is awaited; a move that fails brings it back.
 */
import { useCallback, useMemo, useRef } from "react";
import { addThreadLabel } from "../../actions/emailActions";
import { getAccount } from "../../core/accounts/accounts";
import { undoStack, UndoStepWithdrawn } from "../../core/actions/undoStack";
import { startedInBackground } from "../../core/backgroundWork";
import { unsnoozeThread } from "../../core/snooze/snooze";
import { toastHub } from "../../core/toastHub";
import { renderMessage } from "../../locales";
import { moveThreadToCategory, undoMove } from "../../services/categories/moves";
import { incrementAction } from "../chrome/activityStats";
import type { V2Thread } from "../list/useV2Threads";
import type { V2View } from "../list/useV2Views";
import type { MovePick } from "../pickers/MoveDialog";
import { restoreThreadPlace, snapshotThreadPlace, type ThreadActions, type ThreadPlace } from "../reading/useThreadActions";
import type { V2Message } from "../reading/useThreadMessages";
import { categoryForView } from "../shared/helpers";

export const CATEGORY_TOAST_MS = 3000;
export const FOLDER_TOAST_MS = 4000;
const ERROR_TOAST_MS = 5000;
const INBOX = "inbox";

/** What moving needs of the selection model. */
export interface MoveSelection {
  messagesByThreadId: ReadonlyMap<string, readonly V2Message[]>;
  selectNeighbourOf(id: string): void;
  hide(ids: readonly string[]): void;
  show(ids: readonly string[]): void;
}

export interface MovesInput {
  accountId: string | null;
  activeViewId: string;
  /** Every view of the account, for the folder a dropped-on view stands for. */
  views: readonly V2View[];
  selection: MoveSelection;
  actions: ThreadActions;
  /** The thread as the list shows it, for the sender of a move dialog's pick. */
  threadById(id: string): V2Thread | null;
}

export interface Moves {
  /** The view bar's drop. */
  dropOnView(threadId: string, fromAddress: string, viewId: string): void;
  /** The move dialog's pick for its thread. */
  pick(threadId: string, target: MovePick): void;
  moveToCategory(threadId: string, fromAddress: string, category: string): void;
  moveToFolder(threadId: string, labelId: string, folderName: string): void;
}

const fireSyncDone = () => window.dispatchEvent(new Event("dariv-sync-done"));
const fireCategoriesChanged = () => window.dispatchEvent(new Event("dariv-categories-changed"));
const fireBoth = () => {
  fireSyncDone();
  fireCategoriesChanged();
};

/** How a category is named in the texts: the inbox is what the user calls Primary. */
export const categoryDisplayName = (category: string): string => (category === "Primary" ? "Inbox" : category);

/** Whether threads of the view live outside the inbox, so a category move first brings them back. */
export function viewIsOutsideInbox(viewId: string, view: V2View | null): boolean {
  if (viewId === "all") return true;
  if (view?.kind === "folder" && view.labelId) return true;
  return view?.labelId !== undefined && view.labelId !== "" && view.labelId !== "INBOX";
}

const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));

/** The thread's place before the move, or null when it could not be read. */
function placeOf(accountId: string, threadId: string): Promise<ThreadPlace | null> {
  return snapshotThreadPlace(accountId, threadId).catch((e: unknown) => {
    console.warn("[ui-v2] thread place snapshot failed:", e);
    return null;
  });
}

async function ownAddress(accountId: string): Promise<string | null> {
  try {
    return (await getAccount(accountId))?.email ?? null;
  } catch {
    return null;
  }
}

/** Records the category as the user's own choice and offers its undo; answers whether it held. */
async function applyManualMove(accountId: string, threadId: string, fromAddress: string, category: string): Promise<boolean> {
  try {
    const own = await ownAddress(accountId);
    const record = await moveThreadToCategory(accountId, threadId, fromAddress === "" ? null : fromAddress, category, own);
    toastHub.push({
      kind: "info",
      title: renderMessage("Mv7cTa", { destLabel: categoryDisplayName(category) }),
      body: renderMessage("Mv7cUn"),
      durationMs: CATEGORY_TOAST_MS,
      onClick: () => startedInBackground(undoMove(accountId, record).catch((e: unknown) => console.warn("[undoMove] failed:", e))),
    });
    return true;
  } catch (e) {
    console.error("[applyManualMove] failed:", e);
    toastHub.push({ kind: "error", title: renderMessage("Mv7cNo"), body: errorText(e), durationMs: ERROR_TOAST_MS });
    return false;
  }
}

export function useMoves(input: MovesInput): Moves {
  const latest = useRef(input);
  latest.current = input;

  const applyFolderMove = useCallback((threadId: string, labelId: string, folderName: string) => {
    const { accountId, selection, actions } = latest.current;
    if (accountId === null) return;
    selection.hide([threadId]);
    // The place must be read before the move changes the labels.
    const place = placeOf(accountId, threadId);
    const move = place.then(() => actions.moveToFolder(threadId, labelId));
    const ok = move.then(
      () => true,
      () => false,
    );
    let step: number | null = null;
    let offer: string | null = null;
    try {
      step = undoStack.push(renderMessage("Mv7fLb", { folderName }), async () => {
        // An undo pressed while the move is under way waits for it; a move that failed left the
        // thread where it was, and the undo goes on to the change before it.
        if (!(await ok)) throw new UndoStepWithdrawn();
        latest.current.selection.show([threadId]);
        fireSyncDone();
        try {
          const known = await place;
          if (known) await restoreThreadPlace(accountId, known);
          else {
            const added = await addThreadLabel(accountId, threadId, "INBOX");
            if (!added.success) throw new Error(added.error ?? "addLabel failed");
          }
        } catch (e) {
          console.warn("[undo folder move] label restore failed:", e);
        }
      });
      offer = toastHub.push({
        kind: "info",
        title: renderMessage("Mv7fLb", { folderName }),
        body: renderMessage("xGs69b"),
        durationMs: FOLDER_TOAST_MS,
        onClick: () => void undoStack.tryUndo(),
      });
    } catch (e) {
      console.warn("[applyFolderMove] undo setup failed:", e);
    }
    startedInBackground(
      move.then(fireBoth, (e: unknown) => {
        console.error("[applyFolderMove] Graph FAILED:", e);
        latest.current.selection.show([threadId]);
        fireSyncDone();
        if (step !== null) undoStack.remove(step);
        if (offer !== null) toastHub.dismiss(offer);
        toastHub.push({
          kind: "error",
          title: renderMessage("Mv7fNo", { folderName }),
          body: renderMessage("Mv7fIn"),
          durationMs: ERROR_TOAST_MS,
        });
      }),
    );
    void incrementAction("archive");
  }, []);

  const moveToFolder = useCallback(
    (threadId: string, labelId: string, folderName: string) => {
      latest.current.selection.selectNeighbourOf(threadId);
      applyFolderMove(threadId, labelId, folderName);
    },
    [applyFolderMove],
  );

  const moveToCategory = useCallback((threadId: string, fromAddress: string, category: string) => {
    const { accountId, selection } = latest.current;
    if (accountId === null) return;
    selection.selectNeighbourOf(threadId);
    selection.hide([threadId]);
    startedInBackground(
      applyManualMove(accountId, threadId, fromAddress, category).then((held) => {
        // Nothing changed: the thread belongs where it was.
        if (!held) latest.current.selection.show([threadId]);
      }),
    );
  }, []);

  /** Out of the snoozed view (wake first) or from outside the inbox: back to the inbox, then the category. */
  const moveIntoInbox = useCallback((threadId: string, fromAddress: string, category: string, fromSnoozed: boolean) => {
    const { accountId, selection, actions } = latest.current;
    if (accountId === null) return;
    selection.selectNeighbourOf(threadId);
    selection.hide([threadId]);
    const work = (async () => {
      if (fromSnoozed) await unsnoozeThread(accountId, threadId).catch(() => undefined);
      try {
        await actions.moveToFolder(threadId, INBOX);
      } catch {
        latest.current.selection.show([threadId]);
        return;
      }
      // A woken thread lands in Primary by itself; only another category is the user's choice.
      if (!fromSnoozed || category !== "Primary") await applyManualMove(accountId, threadId, fromAddress, category);
      fireBoth();
      toastHub.push({
        kind: "info",
        title: renderMessage("Mv7cTa", { destLabel: categoryDisplayName(category) }),
        body: renderMessage(fromSnoozed ? "Mv7sRm" : "8KC0R9"),
        durationMs: CATEGORY_TOAST_MS,
      });
    })();
    startedInBackground(work);
  }, []);

  const categoryMove = useCallback(
    (threadId: string, fromAddress: string, category: string) => {
      const { accountId, activeViewId, views } = latest.current;
      if (activeViewId === "snoozed" && accountId !== null) moveIntoInbox(threadId, fromAddress, category, true);
      else if (viewIsOutsideInbox(activeViewId, views.find((v) => v.id === activeViewId) ?? null)) {
        moveIntoInbox(threadId, fromAddress, category, false);
      } else moveToCategory(threadId, fromAddress, category);
    },
    [moveIntoInbox, moveToCategory],
  );

  const dropOnView = useCallback(
    (threadId: string, fromAddress: string, viewId: string) => {
      if (viewId.startsWith("folder:")) {
        const view = latest.current.views.find((v) => v.id === viewId);
        if (view?.labelId) moveToFolder(threadId, view.labelId, view.name);
        return;
      }
      const category = categoryForView(viewId);
      if (category === null) return;
      categoryMove(threadId, fromAddress, category);
    },
    [categoryMove, moveToFolder],
  );

  const pick = useCallback(
    (threadId: string, target: MovePick) => {
      if (target.kind === "folder") {
        moveToFolder(threadId, target.folderId, target.folderName);
        return;
      }
      const { selection, threadById, activeViewId, accountId } = latest.current;
      const firstParticipant = threadById(threadId)?.participants[0]?.email ?? "";
      if (activeViewId === "snoozed" && accountId !== null) {
        moveIntoInbox(threadId, firstParticipant, target.category, true);
        return;
      }
      const loaded = selection.messagesByThreadId.get(threadId);
      const sender = loaded?.[loaded.length - 1]?.from.email || firstParticipant;
      categoryMove(threadId, sender, target.category);
    },
    [categoryMove, moveIntoInbox, moveToFolder],
  );

  return useMemo(() => ({ dropOnView, pick, moveToCategory, moveToFolder }), [dropOnView, pick, moveToCategory, moveToFolder]);
}
